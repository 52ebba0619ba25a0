// The POSIX form of running a program: posix_spawn into a process group of its own, output
// through pipes read with poll.
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/process.h"

// The server's own environment, passed unchanged to posix_spawn below.
extern char** environ;

namespace dravik::platform {

namespace fs = std::filesystem;

namespace {

// Owns both ends of a pipe so every early return closes them; close_end sets an end to -1 so the
// destructor does not close it a second time.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
};

// A normal exit gives its code (0 to 255), a death by signal the negated signal number (SIGTERM 15
// gives -15), and any other status -1.
int decode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

}  // namespace

// stat follows symbolic links, so a link to an executable regular file passes.
bool is_executable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<fs::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::string all(path);
  std::size_t start = 0;
  // The test uses <= so the entry after the last colon is visited: for "/bin:/usr/bin" (13
  // characters), the entries are 0 to 4, then 5 to 13, then start becomes 14 and the loop ends.
  while (start <= all.size()) {
    std::size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string dir = all.substr(start, end - start);
    // An empty entry means the current directory, which a server must never search.
    if (!dir.empty() && dir.front() == '/') {
      fs::path candidate = fs::path(dir) / name;
      if (is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

Result<ProcessOutput> run_process(const fs::path& program, const std::vector<std::string>& args,
                                  const ProcessLimits& limits) {
  const std::string shown = path_to_utf8(program);
  if (auto runnable = check_runnable(program, args); !runnable) return runnable.error();
  Pipe out, err;
  // Close-on-exec keeps these ends out of every child; the dup2 copies on 1 and 2 do not carry the
  // flag, so the child keeps only those.
  if (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0)
    return internal_error(std::string("cannot make pipes: ") + std::strerror(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With /dev/null as input, a read gets end of file at once.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that a time-out ends whatever it started as well.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  // The child gets default SIGPIPE handling and an empty signal mask, whatever the server's own
  // settings are.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // argv_text owns the strings so the pointers in argv stay valid through posix_spawn; argv ends
  // with nullptr.
  std::vector<std::string> argv_text;
  argv_text.push_back(program.string());
  for (const auto& a : args) argv_text.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number rather than setting errno.
  if (rc != 0) {
    if (rc == ENOENT || rc == EACCES || rc == ENOEXEC)
      return Error{404, "Cannot run " + shown + ": " + std::strerror(rc)};
    return internal_error("Cannot run " + shown + ": " + std::strerror(rc));
  }
  // Without this, the server's own write ends would keep the pipes open and the reads would never
  // see end of file.
  out.close_end(1);
  err.close_end(1);

  ProcessOutput result;
  const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
  std::array<char, 8192> buf{};
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    pollfd fds[2];
    int n = 0;
    if (out_open) fds[n++] = {out.fd[0], POLLIN, 0};
    if (err_open) fds[n++] = {err.fd[0], POLLIN, 0};
    // poll waits only for the time left; a 0 result leads to the time-out branch on the next pass.
    int ready = ::poll(fds, n, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      // A hang-up makes the read return 0, which marks that stream closed.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // The stream is found by descriptor because fds holds only the streams still open.
      const bool is_out = fds[i].fd == out.fd[0];
      ssize_t got = ::read(fds[i].fd, buf.data(), buf.size());
      if (got <= 0) {
        if (got < 0 && errno == EINTR) continue;
        (is_out ? out_open : err_open) = false;
        continue;
      }
      std::string& into = is_out ? result.out : result.err;
      into.append(buf.data(), static_cast<std::size_t>(got));
      // The cap holds for each stream: with a 1 MiB cap, 1048000 bytes plus 8192 read are cut to
      // 1048576.
      if (into.size() > limits.output_cap) {
        into.resize(limits.output_cap);
        result.too_large = true;
      }
    }
    if (result.too_large) break;
  }
  const bool killed = result.timed_out || result.too_large;
  // -pid reaches the whole process group set at spawn.
  if (killed) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  // Reaps the child so it does not stay a zombie.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = killed ? kKilledExitCode : decode(status);
  return result;
}

}  // namespace dravik::platform
#endif
