// Small fixtures shared by the shell's core tests.
#pragma once

#include <gtest/gtest.h>

#include "platform.h"  // first on Windows: sockets before windows.h

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "java_launcher.h"
#include "splash.h"
#include "startup_log.h"

namespace korvane::shell::testing {

namespace fs = std::filesystem;

#ifdef _WIN32
inline constexpr char kExeSuffix[] = ".exe";
#else
inline constexpr char kExeSuffix[] = "";
#endif

// A helper program built beside the test executable.
inline fs::path helper_program(const std::string& name) {
  return platform::executable_path().value_or(fs::path()).parent_path() / (name + kExeSuffix);
}

class TempDir {
 public:
  TempDir() {
    std::random_device random;
    for (;;) {
      path_ = fs::temp_directory_path() / ("korvane-shell-" + std::to_string(random()));
      if (fs::create_directory(path_)) break;
    }
    // The platform's own separators, as the code under test writes them.
    path_.make_preferred();
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path touch(const fs::path& rel, const std::string& content = "") const {
    fs::path p = (path_ / rel).make_preferred();
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
#ifndef _WIN32
  fs::path script(const fs::path& rel, const std::string& body) const {
    fs::path p = touch(rel, "#!/bin/sh\n" + body);
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
    return p;
  }
#endif
  // The stand-in runtime (stand_in_java.cpp) copied to `rel` (plus ".exe" on Windows) with the
  // commands it runs.
  fs::path stand_in(const fs::path& rel, const std::string& script) const {
    fs::path p = (path_ / rel).make_preferred();
    p += kExeSuffix;
    fs::create_directories(p.parent_path());
    fs::copy_file(helper_program("shell_stand_in_java"), p, fs::copy_options::overwrite_existing);
    std::ofstream(fs::path(p) += ".script", std::ios::binary) << script;
    return p;
  }

 private:
  fs::path path_;
};

// The UTF-8 text of a path, as the shell logs and passes it, with the platform's separators.
inline std::string utf8(fs::path p) { return platform::path_to_utf8(p.make_preferred()); }

// The path separator in the texts the shell writes.
#ifdef _WIN32
inline constexpr char kSep[] = "\\";
#else
inline constexpr char kSep[] = "/";
#endif

// Sets (or with nothing, removes) an environment variable for the life of the object. On Windows
// through the wide environment, so a Chinese or accented value reaches the child processes intact.
class EnvOverride {
 public:
  EnvOverride(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
#ifdef _WIN32
    if (const wchar_t* old = ::_wgetenv(wide(name_).c_str())) old_ = narrow(old);
#else
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
#endif
    set(value);
  }
  ~EnvOverride() { set(old_); }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
#ifdef _WIN32
  static std::wstring wide(const std::string& s) { return platform::path_from_utf8(s).wstring(); }
  static std::string narrow(const std::wstring& s) { return platform::path_to_utf8(s); }
#endif
  void set(const std::optional<std::string>& value) {
#ifdef _WIN32
    // An empty value removes the variable.
    ::_wputenv_s(wide(name_).c_str(), value ? wide(*value).c_str() : L"");
#else
    value ? ::setenv(name_.c_str(), value->c_str(), 1) : ::unsetenv(name_.c_str());
#endif
  }
  std::string name_;
  std::optional<std::string> old_;
};

// An anonymous pipe whose read end goes to the code under test.
class TestPipe {
 public:
  TestPipe() {
#ifdef _WIN32
    ok_ = ::CreatePipe(&read_, &write_, nullptr, 0);
#else
    int fds[2];
    ok_ = ::pipe(fds) == 0;
    if (ok_) read_ = fds[0], write_ = fds[1];
#endif
  }
  ~TestPipe() { close_write(); }
  bool ok() const { return ok_; }
  platform::NativePipe read_end() const { return read_; }
  bool write(const std::string& bytes) {
#ifdef _WIN32
    DWORD n = 0;
    return ::WriteFile(write_, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) &&
           n == bytes.size();
#else
    return ::write(write_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
#endif
  }
  void close_write() {
    if (write_ != platform::kInvalidPipe) platform::close_pipe(write_);
    write_ = platform::kInvalidPipe;
  }

 private:
  bool ok_ = false;
  platform::NativePipe read_ = platform::kInvalidPipe;
  platform::NativePipe write_ = platform::kInvalidPipe;
};

// Whether a process with this id still runs (a zombie or an ended process does not).
inline bool process_running(std::uint32_t pid) {
#ifdef _WIN32
  HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
  if (!h) return false;
  const bool running = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  ::CloseHandle(h);
  return running;
#else
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return !stat.empty() && stat.find(") Z ") == std::string::npos;
#endif
}

inline bool process_gone(std::uint32_t pid, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (!process_running(pid)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// How the platform reports a backend ended by the shell's forced stop.
#ifdef _WIN32
inline constexpr char kForcedStopStatus[] = "exit code 1";
#else
inline constexpr char kForcedStopStatus[] = "killed by signal 9 (SIGKILL)";
#endif

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The log's lines without their time stamps.
inline std::vector<std::string> log_texts(const fs::path& p) {
  std::vector<std::string> out;
  std::istringstream in(read_file(p));
  std::string line;
  while (std::getline(in, line)) {
    auto close = line.find("] ");
    out.push_back(line.rfind("[", 0) == 0 && close != std::string::npos ? line.substr(close + 2)
                                                                        : line);
  }
  return out;
}

inline bool contains_line(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines)
    if (l == text) return true;
  return false;
}

inline std::ptrdiff_t index_of_prefix(const std::vector<std::string>& lines,
                                      const std::string& prefix) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind(prefix, 0) == 0) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

// Each test gets its own startup log in its own directory.
class LogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    log_path_ = dir_.path() / kStartupLogName;
    set_startup_log_path(log_path_);
  }
  std::vector<std::string> log() const { return log_texts(log_path_); }
  bool wait_for_log(const std::string& text,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (contains_line(log(), text)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  TempDir dir_;
  fs::path log_path_;
};

class RecordingSplash : public SplashWindow {
 public:
  std::optional<std::string> eval(const std::string& script) override {
    std::lock_guard lock(mutex_);
    scripts_.push_back(script);
    if (gone_) return std::string("window not found");
    return std::nullopt;
  }
  void close() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  std::vector<std::string> scripts() {
    std::lock_guard lock(mutex_);
    return scripts_;
  }
  bool closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  void set_gone(bool gone) {
    std::lock_guard lock(mutex_);
    gone_ = gone;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> scripts_;
  bool closed_ = false;
  bool gone_ = false;
};

// A clock that moves only when the code under test pauses: each pause jumps to the next time of
// the schedule (in milliseconds since the start), or by the pause itself once the schedule is
// used up.
struct ScriptedClock {
  std::vector<long long> schedule;
  std::size_t next = 0;
  long long now_ms = 0;
  std::vector<long long> pauses;

  Pacing pacing() {
    Pacing p;
    auto base = std::chrono::steady_clock::time_point{};
    p.now = [this, base] { return base + std::chrono::milliseconds(now_ms); };
    p.sleep = [this](std::chrono::milliseconds d) {
      pauses.push_back(d.count());
      now_ms = next < schedule.size() ? schedule[next++] : now_ms + d.count();
    };
    return p;
  }
};

// Sockets the same way on every platform.
#ifdef _WIN32
using SocketFd = SOCKET;
inline constexpr SocketFd kNoSocket = INVALID_SOCKET;
inline void close_socket(SocketFd fd) { ::closesocket(fd); }
inline void ensure_sockets() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
#else
using SocketFd = int;
inline constexpr SocketFd kNoSocket = -1;
inline void close_socket(SocketFd fd) { ::close(fd); }
inline void ensure_sockets() {}
#endif

inline std::uint16_t bound_port(SocketFd fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// A loopback port nothing listens on right now.
inline std::uint16_t free_port() {
  ensure_sockets();
  SocketFd fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const std::uint16_t port = bound_port(fd);
  close_socket(fd);
  return port;
}

inline std::string read_request(SocketFd fd) {
  std::string req;
  char buf[256];
  while (req.find("\r\n\r\n") == std::string::npos) {
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    req.append(buf, static_cast<std::size_t>(n));
  }
  return req;
}

inline void send_text(SocketFd fd, const std::string& text) {
#ifdef _WIN32
  ::send(fd, text.data(), static_cast<int>(text.size()), 0);
#else
  [[maybe_unused]] auto n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
#endif
}

// A listener on a free loopback port whose connections are handled one at a time by `serve`.
class RawServer {
 public:
  explicit RawServer(std::function<void(SocketFd fd)> serve) : serve_(std::move(serve)) {
    ensure_sockets();
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    port_ = bound_port(fd_);
    thread_ = std::thread([this] {
      while (!stop_) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd_, &readable);
        timeval tv{0, 50000};
        if (::select(static_cast<int>(fd_) + 1, &readable, nullptr, nullptr, &tv) <= 0) continue;
        SocketFd c = ::accept(fd_, nullptr, nullptr);
        if (c == kNoSocket) continue;
        ++accepted_;
        serve_(c);
        close_socket(c);
      }
    });
  }
  ~RawServer() {
    stop_ = true;
    thread_.join();
    close_socket(fd_);
  }
  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  std::function<void(SocketFd)> serve_;
  SocketFd fd_ = kNoSocket;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// Polls a condition every 100 ms until it holds or the limit has passed.
template <class F>
bool eventually(F&& condition, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

}  // namespace korvane::shell::testing
