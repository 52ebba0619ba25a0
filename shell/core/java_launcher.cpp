/*
 * Finds a Java runtime and the newest `dravik-server-*.jar`, each through a fixed order of places,
 * and starts the backend with a fixed command line. Two detached threads copy the backend's
 * standard output and error into the startup log and into an `OutputTail` shared with the global
 * slot. The slot holds the process handle, its exit status once seen, that tail and a `closed`
 * flag, and is read and written only under its mutex. `close_backend_slot` sets `closed` before
 * stopping the process, so a `start_backend` that reaches the slot later stops its own child at
 * once. The port check binds both loopback families, and the health and connections probes poll
 * the backend's port until it answers or a time limit passes.
 */
#include "java_launcher.h"

#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "parsers.h"
#include "startup_error.h"
#include "startup_log.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using SocketFd = SOCKET;
constexpr SocketFd kNoSocket = INVALID_SOCKET;
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
using SocketFd = int;
// Marks a failed `socket()` call; `Connected::fd` holds it whenever no connection was made.
constexpr SocketFd kNoSocket = -1;
#endif

namespace korvane::shell {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Shared by `start_backend`, `backend_exit`, `shutdown_backend` and `close_backend_slot`, each of
// which takes its mutex before touching any field.
BackendSlot BACKEND_PROCESS;

// A supplied sleep replaces the real one, so loops whose time comes from a supplied `now` advance
// without really waiting.
void Pacing::pause(milliseconds d) const {
  if (sleep)
    sleep(d);
  else
    std::this_thread::sleep_for(d);
}

// `exe_path` may be empty; discovery then skips the places beside the executable.
DiscoveryEnv DiscoveryEnv::current() {
  return DiscoveryEnv{platform::executable_path(), platform::installed_java_candidates()};
}

// ---------------------------------------------------------------------------------------------
// Discovery

std::string strip_verbatim_prefix(const std::string& path_text) {
  // The size test guarantees four characters before comparing: `\\?\C:\app\jre` becomes
  // `C:\app\jre`, while shorter or unprefixed text is returned unchanged.
  if (path_text.size() > 3 && path_text.compare(0, 4, "\\\\?\\") == 0) return path_text.substr(4);
  return path_text;
}

namespace {
// The error_code overload reports an unreadable or inaccessible path as missing instead of
// throwing.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// For example `dir` = /opt/app and `jre` = "jre" give /opt/app/jre/bin/ followed by the platform's
// java executable name.
fs::path java_in(const fs::path& dir, const char* jre) {
  return dir / jre / "bin" / platform::java_executable_name();
}

// Nothing when the executable's path is unknown or has no parent; callers then skip every
// exe-relative lookup.
std::optional<fs::path> exe_dir(const DiscoveryEnv& env) {
  if (!env.exe_path || !env.exe_path->has_parent_path()) return std::nullopt;
  return env.exe_path->parent_path();
}
}  // namespace

// Order: resource_dir/jre, jre beside the executable, resource_dir/jre-x64, each installed runtime
// in the given order, then `java` on the search path. The first three return the path text without
// a verbatim prefix, installed runtimes return the candidate text unchanged, and the search path
// returns the bare word "java". When all of them fail, the places searched go to standard error
// and the result is empty.
std::optional<std::string> find_java(const fs::path& resource_dir, const DiscoveryEnv& env) {
  const fs::path bundled = java_in(resource_dir, "jre");
  bool exists = path_exists(bundled);
  log_startup("Checking bundled JRE at: " + debug_quote(platform::path_to_utf8(bundled)) +
              " exists=" + (exists ? "true" : "false"));
  if (exists) {
    std::string result = strip_verbatim_prefix(platform::path_to_utf8(bundled));
    log_startup("Using bundled JRE (Resources): " + result);
    return result;
  }

  if (auto dir = exe_dir(env)) {
    const fs::path beside = java_in(*dir, "jre");
    exists = path_exists(beside);
    log_startup("Checking exe-relative JRE at: " + debug_quote(platform::path_to_utf8(beside)) +
                " exists=" + (exists ? "true" : "false"));
    if (exists) {
      std::string result = strip_verbatim_prefix(platform::path_to_utf8(beside));
      log_startup("Using bundled JRE (exe-relative): " + result);
      return result;
    }
  }

  const fs::path alternative = java_in(resource_dir, "jre-x64");
  if (path_exists(alternative)) return strip_verbatim_prefix(platform::path_to_utf8(alternative));

  for (const auto& candidate : env.installed_runtimes) {
    if (path_exists(platform::path_from_utf8(candidate))) {
      std::cout << "[java-launcher] Using system Java: " << candidate << std::endl;
      return candidate;
    }
  }

  // A runtime of any version on the search path; its banner goes to standard error and some
  // launchers exit non-zero for -version, so either signal counts.
  if (auto run = platform::run_capture("java", {"-version"});
      run && (run->exit_code == 0 || !run->err.empty())) {
    std::string banner = lossy_utf8(run->err);
    // Only the banner's first line is logged; a CRLF banner leaves a trailing '\r', which is
    // dropped next.
    std::string first = banner.substr(0, banner.find('\n'));
    if (!first.empty() && first.back() == '\r') first.pop_back();
    std::cout << "[java-launcher] Using system Java: " << first << std::endl;
    return std::string("java");
  }

  std::cerr << "[java-launcher] No Java found! Searched:\n"
            << "  - " << debug_quote(platform::path_to_utf8(bundled)) << "\n"
            << "  - " << debug_quote(platform::path_to_utf8(alternative)) << "\n";
  for (const auto& candidate : env.installed_runtimes) std::cerr << "  - " << candidate << "\n";
  std::cerr << "  - system PATH" << std::endl;
  return std::nullopt;
}

// Nothing when the directory cannot be opened or holds no match; an error while iterating ends the
// scan but keeps the jars already found.
std::optional<std::string> newest_server_jar(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> kept;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    const std::string name = platform::path_to_utf8(p.filename());
    // Both the extension and the name prefix must match: dravik-server-2.0.jar is kept, while
    // dravik-server-2.0.jar.part (extension .part) and server-2.0.jar are not.
    if (p.extension() != ".jar" || name.rfind("dravik-server-", 0) != 0) continue;
    kept.push_back(strip_verbatim_prefix(platform::path_to_utf8(p)));
  }
  if (kept.empty()) return std::nullopt;
  // Byte-wise, as the installer names them: 1.9.0 sorts after 1.10.0.
  std::sort(kept.begin(), kept.end());
  // Every entry shares the same directory prefix, so sorting the full paths orders them by file
  // name and the last is the greatest name.
  return kept.back();
}

// Looks in resource_dir/server first, then in server beside the executable; the error text names
// only the first directory.
JarSearch find_server_jar(const fs::path& resource_dir, const DiscoveryEnv& env) {
  const fs::path d1 = resource_dir / "server";
  if (auto jar = newest_server_jar(d1)) {
    log_startup("Found JAR: " + *jar);
    return {jar, {}};
  }
  if (auto dir = exe_dir(env)) {
    if (auto jar = newest_server_jar(*dir / "server")) {
      log_startup("Found JAR (exe-relative): " + *jar);
      return {jar, {}};
    }
  }
  return {std::nullopt,
          "Cannot find dravik-server-*.jar in " + debug_quote(platform::path_to_utf8(d1))};
}

// ---------------------------------------------------------------------------------------------
// Backend process

namespace {
// Forced termination, then up to about 5 s of polling for the exit; the lines go to the standard
// streams only. A process already seen to have ended (and reaped) is only reported.
void stop_process(platform::ProcessHandle process,
                  const std::optional<std::string>& already_exited = std::nullopt) {
  std::cout << "[java-launcher] Shutting down backend (PID: " << process.pid << ")..." << std::endl;
  if (already_exited) {
    std::cout << "[java-launcher] Backend exited: " << *already_exited << std::endl;
    // A process already seen to end gets no termination request; only its handle is released.
    platform::close_process(process);
    return;
  }
  platform::terminate_forced(process);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto poll = platform::poll_exit(process);
    if (poll.state == platform::ExitPoll::State::Error) {
      std::cerr << "[java-launcher] Error waiting for backend: " << poll.text << std::endl;
      break;
    }
    if (poll.state == platform::ExitPoll::State::Exited) {
      std::cout << "[java-launcher] Backend exited: " << poll.text << std::endl;
      break;
    }
    auto whole_secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    // duration_cast truncates, so 4.9 s counts as 4 and the loop ends at the first poll after five
    // whole seconds, about fifty 100 ms rounds.
    if (whole_secs.count() > 4) {
      std::cout << "[java-launcher] Backend did not exit in time, force killed" << std::endl;
      break;
    }
    std::this_thread::sleep_for(milliseconds(100));
  }
  // Reached after every break, so the handle is released whether the process exited, the wait
  // failed or the time ran out.
  platform::close_process(process);
}
}  // namespace

// The JVM options come before `-jar`, because everything after the jar path is passed to the
// application. The CDS archive option is added only when resource_dir/server/app-cds.jsa exists.
std::vector<std::string> backend_arguments(const std::string& jar, const fs::path& resource_dir) {
  std::vector<std::string> args = {
      "-XX:TieredStopAtLevel=1",
      "-Dspring.jmx.enabled=false",
      "--add-opens",
      "java.base/java.nio=org.apache.arrow.memory.core,ALL-UNNAMED",
      "--add-opens",
      "java.base/java.lang=ALL-UNNAMED",
      "--add-opens",
      "java.base/java.util=ALL-UNNAMED",
      "-Ddravik.app.resources=" + strip_verbatim_prefix(platform::path_to_utf8(resource_dir)),
  };
  const fs::path cds = resource_dir / "server" / "app-cds.jsa";
  if (path_exists(cds))
    args.push_back("-XX:SharedArchiveFile=" + strip_verbatim_prefix(platform::path_to_utf8(cds)));
  // The port here is the same 8899 as `BACKEND_PORT`, the port the probes use by default.
  args.insert(args.end(), {"-jar", jar, "--server.port=8899", "--spring.profiles.active=prod"});
  return args;
}

std::optional<std::string> start_backend(const std::string& java, const std::string& jar,
                                         const fs::path& resource_dir) {
  const auto args = backend_arguments(jar, resource_dir);
  for (const auto& a : args)
    if (a.rfind("-XX:SharedArchiveFile=", 0) == 0) log_startup("Using CDS archive: " + a);
  std::string line = "Starting: " + java;
  for (const auto& a : args) line += " " + a;
  log_startup(line);

  // On failure the error text is both logged and returned, and the slot stays as it was.
  auto result = platform::spawn_with_pipes(java, args);
  if (!result.spawned) {
    log_startup("Failed to spawn Java: " + result.error);
    return result.error;
  }
  auto spawned = *result.spawned;
  log_startup("Java process spawned, PID: " + std::to_string(spawned.process.pid));

  // Two streams feed this tail, so `final_lines` waits for both copiers to report the end of their
  // stream.
  auto tail = std::make_shared<OutputTail>(2);
  // Each detached copier holds its own shared_ptr to the tail, which keeps the tail alive even
  // after a later start replaces it in the slot.
  std::thread(copy_backend_output, spawned.stdout_pipe, std::string("[backend-stdout]"), tail)
      .detach();
  std::thread(copy_backend_output, spawned.stderr_pipe, std::string("[backend-stderr]"), tail)
      .detach();

  // The child already runs when the slot is locked, so `closed` is checked here and a late start
  // is undone by stopping the child.
  std::unique_lock lock(BACKEND_PROCESS.mutex);
  if (BACKEND_PROCESS.closed) {
    // The lock is released before `stop_process`, which can poll for about five seconds, so other
    // users of the slot are not kept waiting.
    lock.unlock();
    stop_process(spawned.process);
    return std::string("the application is exiting");
  }
  // A handle not yet seen to end is closed before being overwritten; the exit status and tail are
  // then reset, so the slot describes only the new process.
  if (BACKEND_PROCESS.process && !BACKEND_PROCESS.exited)
    platform::close_process(*BACKEND_PROCESS.process);
  BACKEND_PROCESS.process = spawned.process;
  BACKEND_PROCESS.exited.reset();
  BACKEND_PROCESS.tail = tail;
  return std::nullopt;
}

// Keeps the newest `kLines` (12) lines: the 13th line pushes out the first.
void OutputTail::add(const std::string& line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(line);
  if (lines_.size() > kLines) lines_.pop_front();
}

// The count never drops below zero, even when more ends are reported than streams were declared.
// Waiters are notified after the lock is released.
void OutputTail::stream_closed() {
  {
    std::lock_guard lock(mutex_);
    if (open_streams_ > 0) --open_streams_;
  }
  closed_.notify_all();
}

// Returns whatever was collected, whether every stream ended or `limit` passed first.
std::vector<std::string> OutputTail::final_lines(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  closed_.wait_for(lock, limit, [this] { return open_streams_ == 0; });
  return {lines_.begin(), lines_.end()};
}

std::vector<std::string> OutputTail::lines() const {
  std::lock_guard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

// The process is polled only until an exit is seen. The status is then stored in the slot, so
// later calls and `shutdown_backend` reuse it instead of polling a process that may already be
// reaped.
std::optional<BackendExit> backend_exit() {
  std::shared_ptr<OutputTail> tail;
  BackendExit exit;
  {
    std::lock_guard lock(BACKEND_PROCESS.mutex);
    if (!BACKEND_PROCESS.process) return std::nullopt;
    if (!BACKEND_PROCESS.exited) {
      auto poll = platform::poll_exit(*BACKEND_PROCESS.process);
      if (poll.state != platform::ExitPoll::State::Exited) return std::nullopt;
      BACKEND_PROCESS.exited = poll.text;
    }
    exit.status = *BACKEND_PROCESS.exited;
    // The tail is copied out so the wait of up to one second below runs without the slot's mutex.
    tail = BACKEND_PROCESS.tail;
  }
  // The copiers may not have read the last lines yet; a child the backend left behind can keep
  // the pipes open, so the wait is short.
  if (tail) exit.last_output = tail->final_lines(std::chrono::seconds(1));
  return exit;
}

// Reads in 8 KiB chunks, emits one line per newline and emits the last unterminated piece at end
// of stream. A read error discards any partial line, and copying stops at the first line that is
// not valid UTF-8; the pipe is closed in every case.
void copy_backend_output(platform::NativePipe pipe, const std::string& prefix,
                         std::shared_ptr<OutputTail> tail) {
  // Declared first, so it is destroyed last: `stream_closed` runs only after the pipe is closed
  // and "Stream ended" logged, on every path out of the function.
  struct EndOfStream {
    OutputTail* tail;
    ~EndOfStream() {
      if (tail) tail->stream_closed();
    }
  } end_of_stream{tail.get()};
  constexpr std::size_t kBuffer = 8192;
  std::string pending;
  std::vector<char> chunk(kBuffer);
  bool eof = false;
  for (;;) {
    std::size_t nl = pending.find('\n');
    while (nl == std::string::npos && !eof) {
      std::string error;
      long n = platform::read_pipe(pipe, chunk.data(), chunk.size(), error);
      if (n < 0) {
        pending.clear();
        eof = true;
        break;
      }
      if (n == 0) {
        eof = true;
        break;
      }
      pending.append(chunk.data(), static_cast<std::size_t>(n));
      nl = pending.find('\n');
    }
    std::string line;
    if (nl != std::string::npos) {
      // With pending "abc\r\nde", the line is "abc\r\n", which is trimmed to "abc" below; "de"
      // waits for more data or is emitted at end of stream.
      line = pending.substr(0, nl + 1);
      pending.erase(0, nl + 1);
    } else if (!pending.empty()) {
      line.swap(pending);
    } else {
      break;
    }
    if (!is_valid_utf8(line)) break;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    log_startup(prefix + " " + line);
    if (tail) tail->add(line);
  }
  platform::close_pipe(pipe);
  log_startup(prefix + " Stream ended");
}

// The slot is emptied before stopping, so `backend_exit` reports nothing afterwards. An already
// recorded status is passed on, so a process already seen to end is only reported, never
// terminated again.
void shutdown_backend() {
  std::lock_guard lock(BACKEND_PROCESS.mutex);
  if (!BACKEND_PROCESS.process) return;
  platform::ProcessHandle process = *BACKEND_PROCESS.process;
  auto exited = std::move(BACKEND_PROCESS.exited);
  BACKEND_PROCESS.process.reset();
  BACKEND_PROCESS.exited.reset();
  stop_process(process, exited);
}

// `closed` is set first, so a `start_backend` that takes the mutex after this stops its own child
// instead of filling the slot.
void close_backend_slot() {
  {
    std::lock_guard lock(BACKEND_PROCESS.mutex);
    BACKEND_PROCESS.closed = true;
  }
  shutdown_backend();
}

// ---------------------------------------------------------------------------------------------
// Port check and health probe

namespace {
#ifdef _WIN32
// Held by a function-local static in `ensure_sockets`, so WSAStartup runs once, on the first
// socket use by any thread.
struct WinsockInit {
  WinsockInit() {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  }
};
void ensure_sockets() { static WinsockInit init; }
int socket_errno() { return WSAGetLastError(); }
void close_socket(SocketFd s) { closesocket(s); }
#else
void ensure_sockets() {}
int socket_errno() { return errno; }
void close_socket(SocketFd s) { ::close(s); }
#endif

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

struct Connected {
  SocketFd fd = kNoSocket;
  std::string error;
};

// Connects without blocking, waits at most `timeout`, then restores blocking mode so that later
// send and recv are bounded by `set_io_timeouts` instead. The result holds either a connected
// socket or `kNoSocket` with an error text.
Connected connect_with_timeout(std::uint16_t port, milliseconds timeout) {
  ensure_sockets();
  Connected c;
  SocketFd fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // The comma expression stores the error text and then returns `c` with `fd` still `kNoSocket`.
  if (fd == kNoSocket) return c.error = platform::socket_error_text(socket_errno()), c;
  sockaddr_in addr = loopback(port);
#ifdef _WIN32
  u_long nb = 1;
  ioctlsocket(fd, FIONBIO, &nb);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
    // select, not WSAPoll: older Windows versions never report a refused connect to WSAPoll,
    // which would turn every refused probe into a full timeout. A failed connect is reported in
    // the exception set.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(fd, &writable);
    FD_SET(fd, &failed);
    // For example, 300 ms gives {0 s, 300000 µs}.
    timeval tv{static_cast<long>(timeout.count() / 1000),
               static_cast<long>((timeout.count() % 1000) * 1000)};
    int ready = ::select(0, nullptr, &writable, &failed, &tv);
    int err = 0;
    int len = sizeof err;
    if (ready == 0) {
      c.error = platform::socket_error_text(WSAETIMEDOUT);
    } else if (ready < 0) {
      c.error = platform::socket_error_text(WSAGetLastError());
    } else if (FD_ISSET(fd, &failed) ||
               getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0 ||
               err != 0) {
      getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
      c.error = platform::socket_error_text(err ? err : WSAECONNREFUSED);
    } else {
      rc = 0;
    }
  } else if (rc != 0) {
    c.error = platform::socket_error_text(WSAGetLastError());
  }
  nb = 0;
  ioctlsocket(fd, FIONBIO, &nb);
#else
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // The poll is retried when a signal interrupts it; a zero result means nothing became writable
  // within `timeout`.
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    int err = 0;
    socklen_t len = sizeof err;
    if (ready == 0) {
      c.error = "connection timed out";
    } else if (ready < 0) {
      c.error = platform::socket_error_text(errno);
    } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      c.error = platform::socket_error_text(err ? err : errno);
    } else {
      rc = 0;
    }
  } else if (rc != 0) {
    c.error = platform::socket_error_text(errno);
  }
  // Restores the flags read before the connect.
  fcntl(fd, F_SETFL, flags);
#endif
  // Any failure closes the socket here, so the caller owns a socket only when `fd` is set.
  if (rc != 0) {
    close_socket(fd);
    return c;
  }
  c.fd = fd;
  return c;
}

// Windows takes milliseconds as a DWORD and POSIX takes a timeval: 500 ms gives {0 s, 500000 µs}.
void set_io_timeouts(SocketFd fd, milliseconds timeout) {
#ifdef _WIN32
  DWORD ms = static_cast<DWORD>(timeout.count());
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
#else
  timeval tv{static_cast<time_t>(timeout.count() / 1000),
             static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
#endif
}

// Loops over partial sends until every byte is written. On POSIX, MSG_NOSIGNAL turns a peer that
// closed into an error return instead of SIGPIPE, an interrupted send is retried, and a zero
// result counts as failure.
bool write_all(SocketFd fd, const char* data, std::size_t size) {
  while (size > 0) {
#ifdef _WIN32
    int n = ::send(fd, data, static_cast<int>(size), 0);
    if (n == SOCKET_ERROR) return false;
#else
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
#endif
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// One recv: a positive count, 0 when the peer closed, or -1 with `error` set. Only on POSIX is an
// interrupted call retried.
long read_once(SocketFd fd, char* buf, std::size_t size, std::string& error) {
  for (;;) {
#ifdef _WIN32
    int n = ::recv(fd, buf, static_cast<int>(size), 0);
    if (n == SOCKET_ERROR) {
      error = platform::socket_error_text(WSAGetLastError());
      return -1;
    }
    return n;
#else
    ssize_t n = ::recv(fd, buf, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = platform::socket_error_text(errno);
    return static_cast<long>(n);
#endif
  }
}

// Cuts a UTF-8 text to at most `bytes` bytes without splitting a character.
std::string cut_at_boundary(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Uses the injected clock, so a test clock moves the time limits.
long long elapsed_ms(const Pacing& pacing, std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(pacing.now() - start).count();
}
}  // namespace

namespace {
// `NoAddress` arises only for IPv6, where the system has no ::1 to bind.
enum class Bind { Free, Busy, NoAddress };

// Tries to listen on the loopback address of one family. The workbench calls `localhost`, which
// resolves to ::1 first, so a stranger on [::1]:port would answer the workbench's requests even
// with 127.0.0.1 free; where the system has no IPv6 loopback there is nothing to take.
Bind try_bind(int family, std::uint16_t port) {
  SocketFd fd = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
  // A failed socket() counts as busy for IPv4 but as no address for IPv6, so a system without IPv6
  // sockets does not block start-up.
  if (fd == kNoSocket) return family == AF_INET ? Bind::Busy : Bind::NoAddress;
  int one = 1;
#ifndef _WIN32
  // A socket of an earlier backend lingering in TIME_WAIT does not make the port busy.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
  int rc;
  if (family == AF_INET) {
    sockaddr_in addr = loopback(port);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } else {
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(port);
    addr.sin6_addr = in6addr_loopback;
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  Bind result = Bind::Free;
  if (rc != 0) {
    const int err = socket_errno();
#ifdef _WIN32
    const bool no_address = err == WSAEADDRNOTAVAIL || err == WSAEAFNOSUPPORT;
#else
    const bool no_address = err == EADDRNOTAVAIL || err == EAFNOSUPPORT;
#endif
    // A bind error counts as busy, except an address or family error on IPv6, which counts as no
    // address.
    result = family == AF_INET6 && no_address ? Bind::NoAddress : Bind::Busy;
  } else if (::listen(fd, 1) != 0) {
    result = Bind::Busy;
  }
  // The probe socket is closed on every path, so the port is released at once for the backend.
  close_socket(fd);
  return result;
}
}  // namespace

// IPv4 is tried first and IPv6 only when IPv4 is not busy; `NoAddress` counts as free. The owner
// is looked up only when a family is busy.
PortCheck check_port_free(std::uint16_t port) {
  ensure_sockets();
  PortCheck check;
  if (try_bind(AF_INET, port) == Bind::Busy || try_bind(AF_INET6, port) == Bind::Busy) {
    check.free = false;
    check.process_info = find_port_owner(port);
  }
  return check;
}

std::string find_port_owner(std::uint16_t port) { return platform::find_port_owner(port); }

// Each round checks the 120 s limit and the exit callback, updates splash step 2, then connects
// with a 300 ms limit. A connected probe sends the health request and reads once, with 500 ms I/O
// limits, and the backend is ready when the text holds "200". A failed connect pauses 100 ms
// during the first 10 s and 500 ms after that; a connected probe without "200" pauses 500 ms.
HealthResult wait_for_health(SplashWindow& splash, const Pacing& pacing, std::uint16_t port,
                             const std::function<bool()>& exited) {
  const auto start = pacing.now();
  const std::string port_text = std::to_string(port);
  long long logged_window = -1;
  log_startup("Starting health check polling...");
  for (;;) {
    const long long ms = elapsed_ms(pacing, start);
    if (ms >= 120000) {
      log_startup("Health check timed out after 120s");
      return HealthResult::TimedOut;
    }
    // A backend that died (a corrupt archive ends it within milliseconds) will never answer.
    if (exited && exited()) {
      log_startup("Backend process exited before answering the health check");
      return HealthResult::Exited;
    }
    const long long s = ms / 1000;
    update_step(splash, 2, "active", "Waiting for backend service... (" + std::to_string(s) + "s)");

    Connected conn = connect_with_timeout(port, milliseconds(300));
    if (conn.fd == kNoSocket) {
      // One line per five seconds at most, however often the probe runs.
      if (s / 5 != logged_window) {
        logged_window = s / 5;
        log_startup("[" + std::to_string(s) + "s] TCP connect to " + port_text +
                    " failed: " + conn.error);
      }
      // Not listening yet: the backend usually opens its port within a second or two, and every
      // pause here is start-up time the user waits through, so look again soon while it is young.
      pacing.pause(milliseconds(ms < 10000 ? 100 : 500));
      continue;
    }
    log_startup("[" + std::to_string(s) + "s] TCP connected to " + port_text);
    set_io_timeouts(conn.fd, milliseconds(500));
    // `sizeof - 1` leaves out the array's terminating NUL.
    if (!write_all(conn.fd, kHealthRequest, sizeof kHealthRequest - 1)) {
      log_startup("Health check: write_all failed");
    } else {
      char buf[1024] = {};
      std::string error;
      // Only what the first read returns, at most 1024 bytes, is examined; the status line comes
      // first in the response.
      long n = read_once(conn.fd, buf, sizeof buf, error);
      if (n < 0) {
        log_startup("Health check read error: " + error);
      } else if (n == 0) {
        log_startup("Health check: empty response (0 bytes)");
      } else {
        std::string text = lossy_utf8(std::string_view(buf, static_cast<std::size_t>(n)));
        // A plain substring search: "200" anywhere in those bytes, not only in the status code,
        // counts as ready.
        if (text.find("200") != std::string::npos) {
          close_socket(conn.fd);
          log_startup("Backend ready after " + std::to_string(ms) + "ms");
          return HealthResult::Ready;
        }
        log_startup("Health response (no 200): " + cut_at_boundary(text, 200));
      }
    }
    close_socket(conn.fd);
    pacing.pause(milliseconds(500));
  }
}

// Polls while the whole seconds are at most 29, each GET limited to 5 s with a 500 ms pause after
// each failed round. An attempt started at 29.9 s still runs, so the wait can reach about 35.4 s.
// Whether the flag is seen or not, the function returns and start-up goes on.
void wait_for_connections_ready(SplashWindow& splash, const Pacing& pacing, std::uint16_t port) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/v1/connections/ready";
  const auto start = pacing.now();
  auto whole_secs = [&] {
    return std::chrono::duration_cast<std::chrono::seconds>(pacing.now() - start).count();
  };
  for (long long s = whole_secs(); s <= 29; s = whole_secs()) {
    update_step(splash, 3, "active", "Loading saved connections... (" + std::to_string(s) + "s)");
    auto got = platform::http_get(url, std::chrono::seconds(5));
    if (!got.response) {
      log_startup("Poll connections/ready failed: " + got.error);
    } else {
      // The status is not examined: a ready flag counts even inside an error answer.
      auto body = nlohmann::json::parse(got.response->body, nullptr, false);
      if (body.is_object() && body.contains("data") && body["data"].is_object() &&
          body["data"].contains("ready") && body["data"]["ready"].is_boolean() &&
          body["data"]["ready"].get<bool>()) {
        log_startup("Backend connections loaded successfully (" + std::to_string(s) + "s)");
        return;
      }
    }
    pacing.pause(milliseconds(500));
  }
  log_startup("Timeout waiting for connections to load (30s), proceeding anyway");
}

}  // namespace korvane::shell
