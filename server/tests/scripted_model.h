#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>

#include "temp_dir.h"

namespace dravik::test {

// The project's scripted chat-completions service (ui/test/scriptedModel.mjs) in a process of
// its own on a free loopback port: rules in, recorded requests out.
class ScriptedModel {
 public:
  ScriptedModel();
  ~ScriptedModel();
  ScriptedModel(const ScriptedModel&) = delete;
  ScriptedModel& operator=(const ScriptedModel&) = delete;

  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  // The base URL a user would configure: http://127.0.0.1:{port}/v1/
  std::string base_url() const;
  void set_rules(const nlohmann::json& rules);
  nlohmann::json requests();

 private:
  httplib::Client control() const;
  TempDir temp_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace dravik::test
