#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "parsers.h"
#include "platform.h"

extern char** environ;

namespace korvane::shell::platform {

namespace {
std::string errno_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

struct Pipe {
  int fds[2] = {-1, -1};
  bool open() { return ::pipe2(fds, O_CLOEXEC) == 0; }
  void close_both() {
    for (int& fd : fds)
      if (fd >= 0) ::close(fd), fd = -1;
  }
};

// posix_spawnp reports a missing program through the child's exit (127) on some libcs; glibc
// reports it directly, which is what callers rely on for a clear error text.
struct Spawned {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  int error = 0;
};

Spawned spawn_piped(const std::string& program, const std::vector<std::string>& args,
                    bool silence_stdin) {
  Spawned s;
  Pipe out, err;
  if (!out.open()) return s.error = errno, s;
  if (!err.open()) {
    s.error = errno;
    out.close_both();
    return s;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.fds[1], STDERR_FILENO);
  // The child gets its three standard streams and nothing else of the shell's descriptors.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (silence_stdin)
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  auto argv = argv_of(program, args);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out.fds[1]);
  ::close(err.fds[1]);
  if (rc != 0) {
    ::close(out.fds[0]);
    ::close(err.fds[0]);
    s.error = rc;
    return s;
  }
  s.pid = pid;
  s.out = out.fds[0];
  s.err = err.fds[0];
  return s;
}
}  // namespace

SpawnResult spawn_with_pipes(const std::string& program, const std::vector<std::string>& args) {
  SpawnResult result;
  Spawned s = spawn_piped(program, args, false);
  if (s.pid < 0) {
    result.error = errno_text(s.error);
    return result;
  }
  SpawnedProcess p;
  p.process.pid = static_cast<std::uint32_t>(s.pid);
  p.stdout_pipe = s.out;
  p.stderr_pipe = s.err;
  result.spawned = p;
  return result;
}

void terminate_forced(const ProcessHandle& process) {
  if (process.pid > 0) ::kill(static_cast<pid_t>(process.pid), SIGKILL);
}

ExitPoll poll_exit(ProcessHandle& process) {
  ExitPoll poll;
  int status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(static_cast<pid_t>(process.pid), &status, WNOHANG);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    poll.state = ExitPoll::State::Error;
    poll.text = errno_text(errno);
  } else if (rc == 0) {
    poll.state = ExitPoll::State::Running;
  } else {
    // The raw wait status, as the system reports it (9 for a process ended by SIGKILL).
    poll.state = ExitPoll::State::Exited;
    poll.text = "ExitStatus(ExitStatus(" + std::to_string(status) + "))";
  }
  return poll;
}

void close_process(ProcessHandle& process) { process.pid = 0; }

long read_pipe(NativePipe pipe, char* buffer, std::size_t size, std::string& error) {
  for (;;) {
    ssize_t n = ::read(pipe, buffer, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    error = errno_text(errno);
    return -1;
  }
}

void close_pipe(NativePipe pipe) {
  if (pipe >= 0) ::close(pipe);
}

std::optional<Captured> run_capture(const std::string& program,
                                    const std::vector<std::string>& args) {
  Spawned s = spawn_piped(program, args, true);
  if (s.pid < 0) return std::nullopt;
  Captured c;
  pollfd fds[2] = {{s.out, POLLIN, 0}, {s.err, POLLIN, 0}};
  int open_count = 2;
  char buf[4096];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      } else {
        (i == 0 ? c.out : c.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  while (::waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
  }
  c.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return c;
}

bool spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the standard streams: a descriptor of this process's web engine held open by the new
  // one would keep this process's helper processes waiting for its end.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A clean signal state (an ignored signal would otherwise stay ignored across exec) and its own
  // session, so it does not end with this process's terminal.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  auto argv = argv_of(program, args);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0;
}

HttpGet http_get(const std::string& url, std::chrono::milliseconds timeout) {
  HttpGet result;
  // "http://host:port" is the client's address, the rest the request's path.
  const std::size_t path_at = url.find('/', url.find("://") + 3);
  httplib::Client client(url.substr(0, path_at));
  const auto secs = static_cast<time_t>(timeout.count() / 1000);
  const auto usecs = static_cast<time_t>((timeout.count() % 1000) * 1000);
  client.set_connection_timeout(secs, usecs);
  client.set_read_timeout(secs, usecs);
  client.set_write_timeout(secs, usecs);
  auto res = client.Get(path_at == std::string::npos ? "/" : url.substr(path_at));
  if (!res) {
    result.error = httplib::to_string(res.error());
    return result;
  }
  result.response = HttpResponse{res->status, res->body};
  return result;
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

const char* java_executable_name() { return "java"; }

std::vector<std::string> installed_java_candidates() {
  std::vector<std::string> out;
  if (const char* home = std::getenv("JAVA_HOME"); home && *home)
    out.push_back((std::filesystem::path(home) / "bin" / "java").string());
  out.push_back("/usr/lib/jvm/default-java/bin/java");
  return out;
}

std::string find_port_owner(std::uint16_t port) {
  auto ss = run_capture("ss", {"-Htlnp"});
  if (!ss) return "Unknown process";
  auto owner = parse_ss_owner(lossy_utf8(ss->out), port);
  if (!owner || owner->pid.empty()) return "Unknown process";
  std::string name = owner->name;
  if (name.empty()) {
    // ss names the process from /proc; read it ourselves when its table left it out.
    std::ifstream comm("/proc/" + owner->pid + "/comm");
    std::getline(comm, name);
  }
  if (name.empty()) name = "Unknown";
  return name + " (PID: " + owner->pid + ")";
}

std::string last_error_text() { return errno_text(errno); }
std::string socket_error_text(int code) { return errno_text(code); }

}  // namespace korvane::shell::platform
#endif
