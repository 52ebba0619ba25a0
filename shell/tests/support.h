// Small fixtures shared by the shell's core tests.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "splash.h"
#include "startup_log.h"

namespace korvane::shell::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "korvane-shell-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path touch(const fs::path& rel, const std::string& content = "") const {
    fs::path p = path_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
    return p;
  }
  fs::path script(const fs::path& rel, const std::string& body) const {
    fs::path p = touch(rel, "#!/bin/sh\n" + body);
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
    return p;
  }

 private:
  fs::path path_;
};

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

// A loopback port nothing listens on right now.
inline std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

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
