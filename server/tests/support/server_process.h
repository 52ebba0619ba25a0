#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace dravik::test {

// A real server process on a free loopback port with its own data directory.
class ServerProcess {
 public:
  struct Launch {
    std::vector<std::string> extra_args;            // after the port and data-dir options
    std::optional<std::filesystem::path> data_dir;  // default: a fresh temporary directory
    bool through_java = false;  // start as the desktop shell does: java … -jar dravik-server-*.jar
    bool sample_data = false;
    // Runs the server as this user (the test runs as root): what another account, or the
    // server under an account that may not write its files, experiences.
    std::optional<uid_t> run_as_uid;
  };

  explicit ServerProcess(Launch launch);
  ServerProcess() : ServerProcess(Launch{}) {}
  ~ServerProcess();

  // Waits until the server logs its port (true) or exits (false).
  bool wait_started(int seconds = 30);
  // Sends SIGTERM and answers the exit status (-signal when killed by a signal).
  int stop();
  // Waits for the process to end by itself; answers its status or nullopt on timeout.
  std::optional<int> wait_exit(int seconds);

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::string stdout_text() const;
  std::string stderr_text() const;

  // A client that addresses the server as the workbench does, with the access token.
  httplib::Client client() const;
  // The same without the token (what any other local account could send).
  httplib::Client client_without_token() const;
  // The access token the server made in its data directory (read once it started).
  const std::string& token() const { return token_; }

 private:
  std::unique_ptr<TempDir> temp_;
  std::filesystem::path data_dir_;
  std::filesystem::path out_file_, err_file_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
  std::optional<int> exit_status_;
};

// Runs the server executable with arguments to completion (for command-line errors).
struct RunResult {
  int status;
  std::string out, err;
};
RunResult run_server_command(const std::vector<std::string>& args, int timeout_seconds = 20);

std::string read_file(const std::filesystem::path& p);

}  // namespace dravik::test
