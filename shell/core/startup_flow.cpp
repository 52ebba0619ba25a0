/*
 * Runs the startup sequence behind the splash page. Stage 0 checks Java, the server JAR and the
 * backend port; stage 1 starts the backend; stage 2 waits for its health endpoint; stage 3 waits
 * for saved connections; stage 4 shows the main window and closes the splash. Each check and
 * action goes through StartupChecks, a set of function objects that real fills with the shell's
 * implementations, while Pacing supplies the pauses between steps. Any failure ends the flow
 * through fail, which marks the stage as failed, shows the described error and logs its rendering.
 */
#include "startup_flow.h"

#include <iostream>

#include "platform.h"
#include "startup_error.h"
#include "startup_log.h"

namespace korvane::shell {

using std::chrono::milliseconds;

StartupChecks StartupChecks::real(const Pacing& pacing) {
  StartupChecks c;
  c.find_java = [](const std::filesystem::path& dir) { return shell::find_java(dir); };
  c.find_server_jar = [](const std::filesystem::path& dir) { return shell::find_server_jar(dir); };
  c.check_port_free = [](std::uint16_t port) { return shell::check_port_free(port); };
  c.start_backend = [](const std::string& java, const std::string& jar,
                       const std::filesystem::path& dir) {
    return shell::start_backend(java, jar, dir);
  };
  // The lambda holds its own copy of pacing. The health wait is also told to stop early once a
  // backend exit has been recorded.
  c.wait_for_health = [pacing](SplashWindow& s) {
    return shell::wait_for_health(s, pacing, BACKEND_PORT,
                                  [] { return shell::backend_exit().has_value(); });
  };
  c.backend_exit = [] { return shell::backend_exit(); };
  c.wait_for_connections_ready = [pacing](SplashWindow& s) {
    shell::wait_for_connections_ready(s, pacing);
  };
  return c;
}

namespace {
// In order: the step is marked as failed, the panel is shown with hints that name the startup
// log's path, and then the rendering is logged.
void fail(SplashWindow& splash, int stage, const char* step_text, const StartupError& error) {
  update_step(splash, stage, "error", step_text);
  auto description = describe_startup_error(error, platform::path_to_utf8(startup_log_path()));
  show_error(splash, description.message, description.hint);
  log_startup("Startup failed: " + debug_render(error));
}
}  // namespace

void run_startup_flow(StartupHost& host, SplashWindow& splash, const Pacing& pacing,
                      const StartupChecks& checks) {
  // The log must exist before the first log_startup call.
  create_startup_log();
  log_startup("=== Startup flow begins ===");
  pacing.pause(milliseconds(500));

  auto resources = host.resource_dir();
  // This failure is only reported on standard error, and the page is not updated.
  if (!resources.path) {
    std::cerr << "Failed to get resource directory: " << resources.error << std::endl;
    return;
  }
  const std::filesystem::path resource_dir = *resources.path;
  log_startup("Resource path: " + debug_quote(platform::path_to_utf8(resource_dir)));
  if (auto exe = host.exe_path())
    log_startup("Exe path: " + debug_quote(platform::path_to_utf8(*exe)));

  // Stage 0: check everything before starting anything.
  update_step(splash, 0, "active", "Checking Java environment...");
  pacing.pause(milliseconds(300));
  // Stage 0 only tests for presence and discards the results.
  if (!checks.find_java(resource_dir)) return fail(splash, 0, "Java not found", JavaNotFound{});
  if (auto jar = checks.find_server_jar(resource_dir); !jar.path)
    return fail(splash, 0, "JAR file missing", JarNotFound{jar.error});
  update_step(splash, 0, "active", "Checking port availability...");
  pacing.pause(milliseconds(300));
  if (auto port = checks.check_port_free(BACKEND_PORT); !port.free)
    return fail(splash, 0, "Port 8899 in use", PortInUse{BACKEND_PORT, port.process_info});
  update_step(splash, 0, "done");
  log_startup("Stage 0 done: environment OK");
  update_step(splash, 1, "active", "Starting Java backend service...");

  // Stage 1: search again for the paths actually used, then start the backend.
  auto java = checks.find_java(resource_dir);
  if (!java) return fail(splash, 1, "Failed to start backend", JavaNotFound{});
  auto jar = checks.find_server_jar(resource_dir);
  if (!jar.path) return fail(splash, 1, "Failed to start backend", JarNotFound{jar.error});
  // An empty result means the backend started, and any text is the error.
  if (auto error = checks.start_backend(*java, *jar.path, resource_dir))
    return fail(splash, 1, "Failed to start backend", SpawnFailed{*error});
  log_startup("Stage 1 done: backend process started");
  update_step(splash, 1, "done");
  update_step(splash, 2, "active", "Waiting for backend service...");

  // Stage 2: the backend answers its health endpoint. On timeout it stays running and is stopped
  // when the application exits.
  switch (checks.wait_for_health(splash)) {
    case HealthResult::TimedOut:
      return fail(splash, 2, "Backend timeout", BackendTimeout{120});
    case HealthResult::Exited: {
      // A custom check set may leave backend_exit empty, so it is tested first. Without a recorded
      // exit, the status falls back to "unknown status" with no output lines.
      auto exit = checks.backend_exit ? checks.backend_exit() : std::nullopt;
      if (!exit) exit = BackendExit{"unknown status", {}};
      return fail(splash, 2, "Backend stopped", BackendExited{exit->status, exit->last_output});
    }
    case HealthResult::Ready:
      break;
  }
  update_step(splash, 2, "done");
  log_startup("Stage 2 done: backend ready");
  host.backend_ready();
  update_step(splash, 3, "active", "Loading saved connections...");

  // Stage 3 never fails: after its limit the workbench shows and keeps polling on its own.
  checks.wait_for_connections_ready(splash);
  update_step(splash, 3, "done");
  log_startup("Stage 3 done: connections loaded");
  update_step(splash, 4, "active", "Loading application...");
  pacing.pause(milliseconds(300));

  // The main window is shown before allDone is sent, and the splash is closed last, after the
  // final pause.
  if (host.has_main_window()) {
    pacing.pause(milliseconds(100));
    host.show_main_window();
    host.focus_main_window();
  }

  eval_splash(splash, "allDone()");
  log_startup("All startup stages complete, showing main window");
  pacing.pause(milliseconds(800));
  splash.close();
}

// Uses the real checks with default pacing; the same Pacing object drives this flow and is copied
// into both wait lambdas.
void run_startup_flow(StartupHost& host, SplashWindow& splash) {
  Pacing pacing;
  run_startup_flow(host, splash, pacing, StartupChecks::real(pacing));
}

}  // namespace korvane::shell
