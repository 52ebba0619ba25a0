/*
 * Starts the server executable, or the Java shell jar, as a child process whose stdout and stderr
 * go to files in a private temporary directory. wait_started then polls the stdout file for the
 * listening line to learn the port, and reads the access token from the data directory. The exit
 * status is reaped by wait_exit and cached in exit_status_, which stop and the destructor check so
 * that a reaped child is not waited for again. Clients built by client() use the learned port and
 * token, so they are useful only after wait_started returned true. run_server_command is a
 * one-shot variant that runs the executable to completion under a timeout.
 */
#include "server_process.h"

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

namespace fs = std::filesystem;

// Reads the whole file as bytes. A file that cannot be read yields an empty string, which
// wait_started treats as "no port logged yet".
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

// In the child, stdout and stderr go to the two files (truncated, mode 0600) and stdin comes from
// /dev/null. The child optionally switches to uid, then runs argv[0] as a path, since execv does
// no PATH search. Exit codes 126 (identity change failed) and 127 (exec failed) set these failures
// apart from the server's own codes.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err,
            std::optional<uid_t> uid = std::nullopt) {
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    // The group is set before the user because a process that has left root can no longer change
    // its group. The group number reused here is the uid.
    if (uid && (setgid(*uid) != 0 || setuid(*uid) != 0)) _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Folds a wait status into one int: an exit code as is, a death by signal as the negative signal
// number (SIGKILL gives -9), and anything else -1000.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1000;
}

}  // namespace

ServerProcess::ServerProcess(Launch launch) : temp_(std::make_unique<TempDir>()) {
  data_dir_ = launch.data_dir ? *launch.data_dir : temp_->path() / "data";
  out_file_ = temp_->path() / "stdout.log";
  err_file_ = temp_->path() / "stderr.log";
  std::vector<std::string> argv;
  if (launch.through_java) {
    // The desktop shell's own command line, with a free port instead of the fixed one.
    argv = {DRAVIK_JAVA_EXE,
            "-XX:TieredStopAtLevel=1",
            "-Dspring.jmx.enabled=false",
            "--add-opens",
            "java.base/java.nio=org.apache.arrow.memory.core,ALL-UNNAMED",
            "--add-opens",
            "java.base/java.lang=ALL-UNNAMED",
            "--add-opens",
            "java.base/java.util=ALL-UNNAMED",
            "-Ddravik.app.resources=" + temp_->path().string(),
            "-jar",
            DRAVIK_STAGED_JAR,
            "--server.port=0",
            "--spring.profiles.active=prod",
            "--data-dir=" + data_dir_.string()};
  } else {
    argv = {DRAVIK_SERVER_EXE, "--server.port=0", "--data-dir=" + data_dir_.string()};
  }
  // Sample data is off unless asked for, because the server's own default turns it on.
  if (!launch.sample_data) argv.push_back("--no-sample-data");
  for (auto& a : launch.extra_args) argv.push_back(a);
  if (launch.run_as_uid) {
    // The other account must be able to reach its data directory and write its logs.
    fs::create_directories(data_dir_);
    // Both the temporary directory and the data directory are handed to the other account before
    // it starts.
    for (const auto& p : {temp_->path(), data_dir_})
      if (::chown(p.c_str(), *launch.run_as_uid, *launch.run_as_uid) != 0) std::perror("chown");
    // The log files are created empty first so that they exist and can be given to that account
    // too.
    std::ofstream(out_file_).flush();
    std::ofstream(err_file_).flush();
    for (const auto& p : {out_file_, err_file_})
      if (::chown(p.c_str(), *launch.run_as_uid, *launch.run_as_uid) != 0) std::perror("chown");
  }
  pid_ = spawn(argv, out_file_, err_file_, launch.run_as_uid);
}

ServerProcess::~ServerProcess() {
  // Only a child that has not been reaped is killed. SIGKILL is used because teardown needs no
  // orderly shutdown.
  if (pid_ > 0 && !exit_status_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

bool ServerProcess::wait_started(int seconds) {
  static const std::regex port_re(R"(listening on .*\(port (\d+)\))");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    std::smatch m;
    std::string out = stdout_text();
    if (std::regex_search(out, m, port_re)) {
      port_ = std::stoi(m[1].str());
      // Written before the server listens; read as the desktop shell reads it.
      token_ = read_file(data_dir_ / "access-token");
      return true;
    }
    // A zero-second wait_exit makes one non-blocking check, so a server that dies before logging
    // its port returns false at once instead of running out the deadline.
    if (wait_exit(0)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::optional<int> ServerProcess::wait_exit(int seconds) {
  if (exit_status_) return exit_status_;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The do-while loop polls at least once even for zero seconds. The sleep is skipped in that
  // case.
  do {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_status_ = decode_status(status);
      return exit_status_;
    }
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

int ServerProcess::stop() {
  if (exit_status_) return *exit_status_;
  // The server first gets SIGTERM with a 20-second grace period, then SIGKILL with 5 more seconds.
  // If it still has not been reaped, the result is -1000.
  kill(pid_, SIGTERM);
  if (auto s = wait_exit(20)) return *s;
  kill(pid_, SIGKILL);
  return wait_exit(5).value_or(-1000);
}

std::string ServerProcess::stdout_text() const { return read_file(out_file_); }
std::string ServerProcess::stderr_text() const { return read_file(err_file_); }

httplib::Client ServerProcess::client() const {
  httplib::Client c = client_without_token();
  // Putting the token in the default headers makes every request from this client carry it.
  c.set_default_headers({{"X-Korvane-Token", token_}});
  return c;
}

httplib::Client ServerProcess::client_without_token() const {
  httplib::Client c("localhost", port_);
  c.set_connection_timeout(5);
  c.set_read_timeout(30);
  return c;
}

// The temporary directory is removed on return, so both logs are read before that. On timeout the
// child is killed and reaped, but the result stays -1000.
RunResult run_server_command(const std::vector<std::string>& args, int timeout_seconds) {
  TempDir temp;
  std::vector<std::string> argv = {DRAVIK_SERVER_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = temp.path() / "out", err = temp.path() / "err";
  pid_t pid = spawn(argv, out, err);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  int status = 0;
  int result = -1000;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      result = decode_status(status);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {result, read_file(out), read_file(err)};
}

}  // namespace dravik::test
