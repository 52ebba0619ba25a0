// What the import suites share: one server for the whole suite with a local connection to the
// project "lab", uploads, and queries read back as the workbench runs them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "api_call.h"
#include "server_process.h"
#include "temp_dir.h"

namespace dravik::test {

// `Suite` is the test suite itself, so each suite has a server and data directory of its own.
template <class Suite>
class ImportSuite : public ::testing::Test {
 protected:
  using Json = nlohmann::json;

  // Starts the suite's server and adds the connection `name` (endpoint local://name).
  static void start_server(const std::string& name) {
    server_ = new ServerProcess(ServerProcess::Launch{{}, data_dir_.path(), false, false});
    ASSERT_TRUE(server_->wait_started());
    auto a = call("POST", "/api/v1/connections",
                  {{"name", name},
                   {"endpoint", "local://" + name},
                   {"project", "lab"},
                   {"accessKeyId", "k"},
                   {"accessKeySecret", "s"}});
    ASSERT_TRUE(a.ok()) << a.raw;
    conn_ = a.data()["id"];
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  static Answer call(const std::string& method, const std::string& path,
                     const Json& body = nullptr) {
    return api_call(*server_, method, path, body.is_null() ? "" : body.dump());
  }

  // The uploaded file's id, or an empty text when the upload failed.
  static std::string upload(const std::string& name, const std::string& bytes,
                            const std::string& mime_type) {
    httplib::MultipartFormDataItems items = {{"file", bytes, name, mime_type}};
    auto r = server_->client().Post("/api/v1/import/upload", items);
    if (!r || r->status != 200) return "";
    return Json::parse(r->body)["data"]["fileId"];
  }

  // The rows of a query, through the query API as the workbench runs it.
  static Json query(const std::string& sql) {
    using namespace std::chrono_literals;
    auto s =
        api_call(*server_, "POST", "/api/v1/queries/execute", Json{{"sql", sql}}.dump(), conn_);
    if (!s.ok()) return s.body;
    std::string id = s.data()["instanceId"];
    for (int i = 0; i < 2000; ++i) {
      auto st = call("GET", "/api/v1/queries/" + id + "/status");
      if (st.data()["status"] == "TERMINATED") break;
      std::this_thread::sleep_for(10ms);
    }
    return call("GET", "/api/v1/queries/" + id + "/result").body;
  }

  inline static TempDir data_dir_;
  inline static ServerProcess* server_ = nullptr;
  inline static std::string conn_;
};

}  // namespace dravik::test
