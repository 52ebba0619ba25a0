// Java runtime and server archive discovery, the backend process, the port check and the health
// probe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform.h"
#include "splash.h"

namespace korvane::shell {

inline constexpr std::uint16_t BACKEND_PORT = 8899;

// The last lines a backend wrote on either stream, for the report of an unexpected exit.
class OutputTail {
 public:
  static constexpr std::size_t kLines = 12;
  // `streams`: how many copiers feed it; each reports the end of its stream.
  explicit OutputTail(int streams = 0) : open_streams_(streams) {}
  void add(const std::string& line);
  void stream_closed();
  std::vector<std::string> lines() const;
  // The lines once every stream has ended, or after `limit`: a process that has just exited may
  // still have its last lines in the pipes.
  std::vector<std::string> final_lines(std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable closed_;
  std::deque<std::string> lines_;
  int open_streams_;
};

// The running backend process, or nothing; reached only under its mutex.
struct BackendSlot {
  std::mutex mutex;
  std::optional<platform::ProcessHandle> process;
  // Set once the process has been seen to end (and, on POSIX, reaped): its status in words.
  std::optional<std::string> exited;
  std::shared_ptr<OutputTail> tail;
  // Set when the application exits. The startup thread is never joined, so it may still reach
  // `start_backend` after the last shutdown: such a backend is stopped at once instead of
  // outliving the shell and holding its port.
  bool closed = false;
};
extern BackendSlot BACKEND_PROCESS;

// Injectable clock and sleep for the paced loops of the startup thread.
struct Pacing {
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<void(std::chrono::milliseconds)> sleep;  // defaults to a real sleep when empty
  void pause(std::chrono::milliseconds d) const;
};

// What discovery may look at besides the resource directory.
struct DiscoveryEnv {
  std::optional<std::filesystem::path> exe_path;
  std::vector<std::string> installed_runtimes;  // tried in order before the search path
  static DiscoveryEnv current();
};

std::string strip_verbatim_prefix(const std::string& path_text);
std::optional<std::string> newest_server_jar(const std::filesystem::path& dir);

std::optional<std::string> find_java(const std::filesystem::path& resource_dir,
                                     const DiscoveryEnv& env = DiscoveryEnv::current());

struct JarSearch {
  std::optional<std::string> path;
  std::string error;  // set when path is empty
};
JarSearch find_server_jar(const std::filesystem::path& resource_dir,
                          const DiscoveryEnv& env = DiscoveryEnv::current());

// The backend's command line after the program, in order.
std::vector<std::string> backend_arguments(const std::string& jar,
                                           const std::filesystem::path& resource_dir);

// Nothing on success, else the operating system's error text.
std::optional<std::string> start_backend(const std::string& java, const std::string& jar,
                                         const std::filesystem::path& resource_dir);
void copy_backend_output(platform::NativePipe pipe, const std::string& prefix,
                         std::shared_ptr<OutputTail> tail = nullptr);

// The backend in the slot has ended by itself: how, and what it wrote last. Nothing while it runs
// or when there is none. Safe from any thread; cheap enough to poll.
struct BackendExit {
  std::string status;
  std::vector<std::string> last_output;
};
std::optional<BackendExit> backend_exit();
void shutdown_backend();
// The application is exiting: stops the backend and refuses any started from now on.
void close_backend_slot();

struct PortCheck {
  bool free = true;
  std::string process_info;  // the owner when not free
};
PortCheck check_port_free(std::uint16_t port);
std::string find_port_owner(std::uint16_t port);

inline constexpr char kHealthRequest[] =
    "GET /api/v1/health HTTP/1.1\r\nHost: localhost:8899\r\nConnection: close\r\n\r\n";

enum class HealthResult { Ready, TimedOut, Exited };
// `exited` is asked before every attempt; when it reports the backend's end, the wait stops at
// once instead of running into the time limit.
HealthResult wait_for_health(SplashWindow& splash, const Pacing& pacing = {},
                             std::uint16_t port = BACKEND_PORT,
                             const std::function<bool()>& exited = nullptr);
void wait_for_connections_ready(SplashWindow& splash, const Pacing& pacing = {},
                                std::uint16_t port = BACKEND_PORT);

}  // namespace korvane::shell
