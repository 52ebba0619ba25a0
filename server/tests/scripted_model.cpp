/*
 * Runs the scripted model script under the node executable as a child process, with its output
 * redirected to a log inside the object's temp dir. The parent learns the port by polling that log
 * for the listening line. Once the port is known, `base_url` and `control` address it on loopback:
 * rules go in by PUT and recorded requests come out by GET. The destructor kills and reaps the
 * child.
 */
#include "scripted_model.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace dravik::test {

ScriptedModel::ScriptedModel() {
  auto out = temp_.path() / "model.log";
  // In the child, stdout and stderr both go to the log so the parent can read the port line. If
  // exec fails the child exits 127, no port line appears, `port_` stays 0 and `started()` is
  // false.
  pid_ = fork();
  if (pid_ == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(o, 2);
    execl(KORVANE_NODE_EXE, KORVANE_NODE_EXE, KORVANE_SCRIPTED_MODEL, static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::regex port_line("listening on port (\\d+)");
  // Polls at most 200 times with 50 ms sleeps, about ten seconds. Each pass rereads the whole log
  // from the start, since the line may not be written yet.
  for (int i = 0; i < 200 && port_ == 0; ++i) {
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    std::smatch m;
    std::string text = s.str();
    if (std::regex_search(text, m, port_line))
      port_ = std::stoi(m[1]);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

ScriptedModel::~ScriptedModel() {
  // `pid_` stays -1 if fork failed, so only a real child is killed. `waitpid` then reaps it so no
  // zombie remains.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string ScriptedModel::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/v1/";
}

httplib::Client ScriptedModel::control() const {
  httplib::Client c("127.0.0.1", port_);
  // Allows ten seconds for a control reply.
  c.set_read_timeout(10, 0);
  return c;
}

void ScriptedModel::set_rules(const nlohmann::json& rules) {
  control().Put("/__rules", rules.dump(), "application/json");
}

nlohmann::json ScriptedModel::requests() {
  auto r = control().Get("/__requests");
  // Parsing with exceptions off turns malformed bodies into a discarded value instead of throwing;
  // no response at all yields a null JSON.
  return r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
}

}  // namespace dravik::test
