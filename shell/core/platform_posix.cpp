#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <httplib.h>

#include <cctype>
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

namespace {
// The kernel sends the parent-death signal when the *thread* that forked the child ends, not the
// process. The startup thread ends after the start, so children are forked by this one thread,
// which lives as long as the process.
class Spawner {
 public:
  static Spawner& instance() {
    static auto* spawner = new Spawner;  // never destroyed: its thread runs until the process ends
    return *spawner;
  }
  template <class F>
  auto run(F&& work) -> decltype(work()) {
    std::packaged_task<decltype(work())()> task(std::forward<F>(work));
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.emplace_back([&task] { task(); });
    }
    wake_.notify_one();
    return result.get();
  }

 private:
  Spawner() {
    std::thread([this] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(mutex_);
          wake_.wait(lock, [this] { return !jobs_.empty(); });
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        job();
      }
    }).detach();
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
};

// The program as the search path resolves it, so the child needs nothing but execve.
std::string resolve_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= dirs.size();) {
    std::size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(at, end - at);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    at = end + 1;
  }
  return {};
}

bool names_utf8(const char* locale) {
  std::string l = locale ? locale : "";
  for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return l.find("utf-8") != std::string::npos || l.find("utf8") != std::string::npos;
}

// The shell's environment for the child, with one change: a runtime started under a locale that
// is not UTF-8 (no LANG at all, as under many service managers) turns every non-ASCII byte of a
// path into '?', and cannot open its own archive in a folder named after a user like 张三. Only the
// character type changes; messages and formats stay the user's.
std::vector<std::string> child_environment() {
  const char* effective = std::getenv("LC_ALL");
  if (!effective || !*effective) effective = std::getenv("LC_CTYPE");
  if (!effective || !*effective) effective = std::getenv("LANG");
  std::vector<std::string> env;
  const bool utf8 = names_utf8(effective);
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    if (!utf8 && (entry.rfind("LC_ALL=", 0) == 0 || entry.rfind("LC_CTYPE=", 0) == 0)) continue;
    env.emplace_back(entry);
  }
  if (!utf8) env.emplace_back("LC_CTYPE=C.UTF-8");
  return env;
}

Spawned fork_tied(const std::string& program, const std::vector<std::string>& args) {
  Spawned s;
  const std::string resolved = resolve_program(program);
  if (resolved.empty()) return s.error = ENOENT, s;
  std::vector<std::string> env = child_environment();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  Pipe out, err, report;
  if (!out.open() || !err.open() || !report.open()) {
    s.error = errno;
    out.close_both(), err.close_both(), report.close_both();
    return s;
  }
  auto argv = argv_of(program, args);
  const pid_t parent = ::getpid();
  // Only async-signal-safe calls between fork and exec: the shell has many threads.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The shell may have died between fork and prctl.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(out.fds[1], STDOUT_FILENO);
    ::dup2(err.fds[1], STDERR_FILENO);
    // The error report on descriptor 3, closed by a successful exec; nothing else is inherited.
    ::dup2(report.fds[1], 3);
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
    ::syscall(SYS_close_range, 4u, ~0u, 0u);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(resolved.c_str(), argv.data(), envp.data());
    int code = errno;
    [[maybe_unused]] auto n = ::write(3, &code, sizeof code);
    ::_exit(127);
  }
  ::close(out.fds[1]);
  ::close(err.fds[1]);
  ::close(report.fds[1]);
  if (pid < 0) {
    s.error = errno;
    ::close(out.fds[0]), ::close(err.fds[0]), ::close(report.fds[0]);
    return s;
  }
  int code = 0;
  ssize_t n;
  do {
    n = ::read(report.fds[0], &code, sizeof code);
  } while (n < 0 && errno == EINTR);
  ::close(report.fds[0]);
  if (n == static_cast<ssize_t>(sizeof code)) {
    ::close(out.fds[0]), ::close(err.fds[0]);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    s.error = code;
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
  Spawned s = Spawner::instance().run([&] { return fork_tied(program, args); });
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
    poll.state = ExitPoll::State::Exited;
    poll.status = WIFSIGNALED(status) ? ExitStatus{true, WTERMSIG(status)}
                                      : ExitStatus{false, WEXITSTATUS(status)};
    poll.text = describe_exit_status(poll.status);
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

std::string open_detached(const std::string& program, const std::vector<std::string>& args) {
  if (spawn_detached(program, args)) return {};
  return "cannot start " + program;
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

std::unique_ptr<InstanceLock> InstanceLock::try_acquire(const std::string& name,
                                                        const std::filesystem::path& dir) {
  const std::string file = (dir / (name + ".lock")).string();
  std::unique_ptr<InstanceLock> lock(new InstanceLock);
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // No lock file can be made (a read-only or foreign directory): run unlocked rather than not at
  // all; the hand-over socket still finds a running shell.
  if (fd < 0) return lock;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  lock->fd_ = fd;
  return lock;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path runtime_dir() {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) return dir;
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : tmp;
}

std::filesystem::path path_from_utf8(const std::string& text) { return text; }
std::string path_to_utf8(const std::filesystem::path& path) { return path.string(); }

std::string last_error_text() { return errno_text(errno); }
std::string socket_error_text(int code) { return errno_text(code); }

}  // namespace korvane::shell::platform
#endif
