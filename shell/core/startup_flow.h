// The startup sequence: five stages from nothing running to a visible main window, reported to
// the splash page and the startup log.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "java_launcher.h"
#include "splash.h"

namespace korvane::shell {

// What the sequence needs of the application; every call must be safe from the startup thread.
class StartupHost {
 public:
  virtual ~StartupHost() = default;
  struct ResourceDir {
    std::optional<std::filesystem::path> path;
    std::string error;
  };
  virtual ResourceDir resource_dir() = 0;
  virtual std::optional<std::filesystem::path> exe_path() = 0;
  virtual bool has_main_window() = 0;
  virtual void show_main_window() = 0;   // errors ignored
  virtual void focus_main_window() = 0;  // errors ignored
  // The backend has answered its health check (its access token exists from now on).
  virtual void backend_ready() {}
};

// The stage work, replaceable so the sequence can be exercised without Java or a server.
struct StartupChecks {
  std::function<std::optional<std::string>(const std::filesystem::path&)> find_java;
  std::function<JarSearch(const std::filesystem::path&)> find_server_jar;
  std::function<PortCheck(std::uint16_t)> check_port_free;
  std::function<std::optional<std::string>(const std::string&, const std::string&,
                                           const std::filesystem::path&)>
      start_backend;
  std::function<HealthResult(SplashWindow&)> wait_for_health;
  std::function<void(SplashWindow&)> wait_for_connections_ready;
  // How the started backend ended, once it has (asked when the health wait reports its end).
  std::function<std::optional<BackendExit>()> backend_exit;

  static StartupChecks real(const Pacing& pacing);
};

void run_startup_flow(StartupHost& host, SplashWindow& splash, const Pacing& pacing,
                      const StartupChecks& checks);
void run_startup_flow(StartupHost& host, SplashWindow& splash);

}  // namespace korvane::shell
