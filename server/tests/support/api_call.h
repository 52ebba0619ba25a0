#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "server_process.h"

namespace dravik::test {

// A server answer as the tests read it: the status, the envelope and its raw text.
struct Answer {
  int status = 0;
  nlohmann::json body;
  std::string raw;
  bool ok() const { return status == 200 && body.is_object() && body.value("success", false); }
  const nlohmann::json& data() const { return body["data"]; }
  std::string message() const {
    return body.is_object() && body.contains("message") && body["message"].is_string()
               ? body["message"].get<std::string>()
               : std::string();
  }
};

// Sends one request the way the workbench does (GET, DELETE, PUT, anything else as a POST of a
// JSON text), naming the connection in X-Connection-Id when one is given. A request that got no
// answer has status 0.
Answer api_call(const ServerProcess& server, const std::string& method, const std::string& path,
                const std::string& body = "", const std::string& connection = "");

}  // namespace dravik::test
