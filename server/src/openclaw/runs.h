#pragma once

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "util/result.h"

namespace dravik {
struct AppContext;
namespace agent {
class Runtime;
class SessionStore;
}  // namespace agent
}  // namespace dravik

namespace dravik::openclaw {

using Json = nlohmann::json;

inline constexpr const char* kRunPrefix = "openclaw-run-";

// Whether a session was started by the external agent tool.
bool is_external_run(const Json& session);
// The run record of a session (what the plugin polls and the assistant applies).
Json run_record(const Json& session);
// The external side's coarse state for the runtime's run state.
std::string normalized_state(const std::string& run_state);

// Runs that the external agent tool asks for, as agent sessions of the workbench. The tool can
// only start a run and read it; every answer, approval and confirmation comes from the page.
class ExternalRuns {
 public:
  ExternalRuns(AppContext& ctx, std::shared_ptr<agent::SessionStore> store,
               std::shared_ptr<agent::Runtime> runtime);
  ~ExternalRuns();
  ExternalRuns(const ExternalRuns&) = delete;
  ExternalRuns& operator=(const ExternalRuns&) = delete;

  struct CreateRequest {
    std::string task;
    std::string title;
    std::string connection;  // a connection's id or name; empty: the run asks the user
    std::string channel;     // where the request came from in the tool, for the record
    int local_port = 0;
  };
  Result<Json> create(const CreateRequest& req);
  // The run record of an external run (404 for any other session).
  Result<Json> get(const std::string& id) const;

  // The page's answers.
  Result<Json> input(const std::string& id, const Json& body, int local_port);
  Result<Json> cancel(const std::string& id);
  Result<Json> continue_run(const std::string& id, const std::string& prompt,
                            const Json& selected_domains, int local_port);

 private:
  Result<Json> session(const std::string& id) const;
  Result<Json> start(const std::string& id, const std::string& goal, const Json& domains,
                     int local_port);
  void watch();

  AppContext& ctx_;
  std::shared_ptr<agent::SessionStore> store_;
  std::shared_ptr<agent::Runtime> runtime_;
  std::atomic<bool> stop_{false};
  std::thread watcher_;
};

}  // namespace dravik::openclaw
