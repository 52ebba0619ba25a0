// The startup sequence over fake windows and fake stage work: order, pacing, texts and failures.
#include <gmock/gmock.h>

#include "startup_error.h"
#include "startup_flow.h"
#include "support.h"

namespace korvane::shell::testing {
namespace {

// A StartupHost whose resource lookup can be made to fail and whose main-window calls are recorded
// in `calls` as "show" and "focus". Tests use it to check whether, and in what order, the flow
// reveals the main window.
class FakeHost : public StartupHost {
 public:
  ResourceDir resource_dir() override {
    // With fail_resources set, no path is returned, only the message. The flow then stops before
    // any splash step or check runs.
    if (fail_resources) return {std::nullopt, "no resource dir"};
    return {fs::path("C:\\Korvane"), {}};
  }
  std::optional<fs::path> exe_path() override { return fs::path("C:\\Korvane\\k.exe"); }
  // When has_main is false, the flow skips show and focus, and it also drops the pause it takes
  // before them.
  bool has_main_window() override { return has_main; }
  void show_main_window() override { calls.push_back("show"); }
  void focus_main_window() override { calls.push_back("focus"); }

  bool fail_resources = false;
  bool has_main = true;
  std::vector<std::string> calls;
};

// Each field picks the result of one fake stage check. A default-constructed Outcomes passes every
// stage, so a failure case uses a designated initializer to set only the one field that should
// fail.
struct Outcomes {
  bool java = true;
  // Governs every find_java call after the first. The flow looks Java up again in stage 1, so this
  // field fails that stage while stage 0 still passes.
  bool java_second = true;
  bool jar = true;
  bool port_free = true;
  std::optional<std::string> spawn_error;
  // healthy wins over exited: while it is true, wait_for_health returns Ready whatever exited
  // says.
  bool healthy = true;
  bool exited = false;  // with healthy false: the backend ended during the health wait
};

// Every check records its name, with the port or the arguments it got, in `calls`, and answers
// from its copy of `o`. `calls` is captured by reference, so it must outlive the returned checks
// for the whole flow run.
StartupChecks fake_checks(const Outcomes& o, std::vector<std::string>& calls) {
  StartupChecks c;
  // The lambda is not mutable, so the count lives behind a shared_ptr. The first call reads
  // o.java, and each later call reads o.java_second.
  auto java_calls = std::make_shared<int>(0);
  c.find_java = [o, java_calls, &calls](const fs::path&) -> std::optional<std::string> {
    calls.push_back("find_java");
    bool ok = (*java_calls)++ == 0 ? o.java : o.java_second;
    return ok ? std::optional<std::string>("java") : std::nullopt;
  };
  // The failing message holds a backslash and an apostrophe. The failure cases use it to check the
  // escaping in the error panel and in the log line.
  c.find_server_jar = [o, &calls](const fs::path&) {
    calls.push_back("find_server_jar");
    return o.jar ? JarSearch{"C:\\Korvane\\server\\dravik-server-1.2.2.jar", {}}
                 : JarSearch{std::nullopt, "Cannot find dravik-server-*.jar in \"C:\\\\it's\""};
  };
  c.check_port_free = [o, &calls](std::uint16_t port) {
    calls.push_back("check_port_free " + std::to_string(port));
    // An occupied port names a fixed owner, and the port failure panel quotes it in its hint.
    return o.port_free ? PortCheck{} : PortCheck{false, "java.exe (PID: 4242)"};
  };
  c.start_backend = [o, &calls](const std::string& java, const std::string& jar, const fs::path&) {
    calls.push_back("start_backend " + java + " " + jar);
    // A set spawn_error is the failure text; nullopt means the backend started.
    return o.spawn_error;
  };
  c.wait_for_health = [o, &calls](SplashWindow&) {
    calls.push_back("wait_for_health");
    return o.healthy  ? HealthResult::Ready
           : o.exited ? HealthResult::Exited
                      : HealthResult::TimedOut;
  };
  // This check is not recorded in calls. Its fixed status and single output line are what the
  // Exited failure case expects in the panel and in the log.
  c.backend_exit = [] {
    return std::optional<BackendExit>(
        BackendExit{"exit code 1", {"Error: Invalid or corrupt jarfile x.jar"}});
  };
  // This check returns nothing, so the connections stage cannot fail here; it only records that it
  // ran.
  c.wait_for_connections_ready = [&calls](SplashWindow&) {
    calls.push_back("wait_for_connections_ready");
  };
  return c;
}

class StartupFlowTest : public LogFixture {
 protected:
  void run(const Outcomes& outcomes) {
    // clock_.pacing() hands the flow the scripted clock, so each pause the flow takes lands in
    // clock_.pauses, where the tests compare it.
    run_startup_flow(host_, splash_, clock_.pacing(), fake_checks(outcomes, calls_));
  }
  FakeHost host_;
  RecordingSplash splash_;
  ScriptedClock clock_;
  std::vector<std::string> calls_;
};

TEST_F(StartupFlowTest, HealthyStartRunsEveryStageWithItsPauses) {
  run({});
  // Stage 0 shows two active texts, first Java and then the port, before it is marked done. Step 4
  // is never marked done; allDone() follows it instead.
  EXPECT_EQ(splash_.scripts(), (std::vector<std::string>{
                                   "updateStep(0, 'active', 'Checking Java environment...')",
                                   "updateStep(0, 'active', 'Checking port availability...')",
                                   "updateStep(0, 'done')",
                                   "updateStep(1, 'active', 'Starting Java backend service...')",
                                   "updateStep(1, 'done')",
                                   "updateStep(2, 'active', 'Waiting for backend service...')",
                                   "updateStep(2, 'done')",
                                   "updateStep(3, 'active', 'Loading saved connections...')",
                                   "updateStep(3, 'done')",
                                   "updateStep(4, 'active', 'Loading application...')",
                                   "allDone()",
                               }));
  // The 100 ms entry is the pause before showing the main window. Without a main window the list
  // loses exactly that entry, as the next test expects.
  EXPECT_EQ(clock_.pauses, (std::vector<long long>{500, 300, 300, 300, 100, 800}));
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"show", "focus"}));
  EXPECT_TRUE(splash_.closed());
  // find_java and find_server_jar run a second time in stage 1, after the port check and before
  // start_backend gets the Java name and the jar path.
  EXPECT_EQ(calls_, (std::vector<std::string>{
                        "find_java", "find_server_jar", "check_port_free 8899", "find_java",
                        "find_server_jar",
                        "start_backend java C:\\Korvane\\server\\dravik-server-1.2.2.jar",
                        "wait_for_health", "wait_for_connections_ready"}));
  auto lines = log();
  ASSERT_FALSE(lines.empty());
  // Only the prefix of the header line is checked; every later line is compared exactly.
  EXPECT_EQ(lines[0].rfind("=== Korvane startup log ", 0), 0u);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            (std::vector<std::string>{
                "=== Startup flow begins ===",
                "Resource path: \"C:\\\\Korvane\"",
                "Exe path: \"C:\\\\Korvane\\\\k.exe\"",
                "Stage 0 done: environment OK",
                "Stage 1 done: backend process started",
                "Stage 2 done: backend ready",
                "Stage 3 done: connections loaded",
                "All startup stages complete, showing main window",
            }));
}

TEST_F(StartupFlowTest, WithoutMainWindowTheShowIsSkipped) {
  host_.has_main = false;
  run({});
  EXPECT_TRUE(host_.calls.empty());
  // The same list as the healthy run minus the 100 ms pause. The splash still closes.
  EXPECT_EQ(clock_.pauses, (std::vector<long long>{500, 300, 300, 300, 800}));
  EXPECT_TRUE(splash_.closed());
}

struct FailureCase {
  const char* name;
  Outcomes outcomes;
  std::vector<std::string> last_scripts;  // the error step and the error panel
  // The expected last line of the startup log.
  std::string logged;
};

TEST_F(StartupFlowTest, EachFailureShowsItsPanelAndKeepsMainHidden) {
  // The "\\n" pairs are a backslash and an n as they appear inside the JS string of the panel
  // script, not real line breaks.
  const std::string port_hint =
      "Process occupying the port: java.exe (PID: 4242)\\n\\nPlease close that process and "
      "restart, or run:\\n  taskkill /PID <pid> /F";
  const FailureCase cases[] = {
      {"java",
       {.java = false},
       {"updateStep(0, 'error', 'Java not found')",
        std::string("showError('Java environment not found', 'The bundled JRE is missing. Please "
                    "reinstall the application.\\nIf using system Java, install Java 21+:\\n") +
            kJavaDownloadUrl + "')"},
       "Startup failed: JavaNotFound"},
      {"jar",
       {.jar = false},
       {"updateStep(0, 'error', 'JAR file missing')",
        "showError('Application file not found: Cannot find dravik-server-*.jar in "
        "\"C:\\\\\\\\it\\'s\"', 'The server JAR file is missing. Please reinstall the "
        "application.')"},
       "Startup failed: JarNotFound(\"Cannot find dravik-server-*.jar in "
       "\\\"C:\\\\\\\\it's\\\"\")"},
      {"port",
       {.port_free = false},
       {"updateStep(0, 'error', 'Port 8899 in use')",
        "showError('Port 8899 is already in use', '" + port_hint + "')"},
       "Startup failed: PortInUse { port: 8899, process_info: \"java.exe (PID: 4242)\" }"},
      {"java in stage 1",
       {.java_second = false},
       {"updateStep(1, 'error', 'Failed to start backend')",
        std::string("showError('Java environment not found', 'The bundled JRE is missing. Please "
                    "reinstall the application.\\nIf using system Java, install Java 21+:\\n") +
            kJavaDownloadUrl + "')"},
       "Startup failed: JavaNotFound"},
      {"spawn",
       {.spawn_error = "Permission denied (os error 13)"},
       {"updateStep(1, 'error', 'Failed to start backend')",
        "showError('Failed to start Java process', 'Error: Permission denied (os error "
        "13)\\nPlease check if the JRE is intact.')"},
       "Startup failed: SpawnFailed(\"Permission denied (os error 13)\")"},
      {"health",
       {.healthy = false},
       {"updateStep(2, 'error', 'Backend timeout')",
        "showError('Backend service failed to start (120s timeout)', 'The Java backend did not "
        "respond in time.\\nPlease check the application log for details:\\n" +
            escape_js(log_path_.string()) + "')"},
       "Startup failed: BackendTimeout { elapsed_secs: 120 }"},
      {"backend ended during the health wait",
       {.healthy = false, .exited = true},
       {"updateStep(2, 'error', 'Backend stopped')",
        "showError('Backend service stopped during startup (exit code 1)', 'Last output of the "
        "backend:\\nError: Invalid or corrupt jarfile x.jar\\n\\nThe full log is in:\\n" +
            escape_js(log_path_.string()) + "')"},
       "Startup failed: BackendExited { status: \"exit code 1\", last_output: [\"Error: Invalid "
       "or corrupt jarfile x.jar\"] }"},
  };
  // Each case gets a fresh host, splash, clock and call list. The log file stays the fixture's, so
  // lines.back() is the line this case wrote last.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    RecordingSplash splash;
    ScriptedClock clock;
    std::vector<std::string> calls;
    run_startup_flow(host, splash, clock.pacing(), fake_checks(c.outcomes, calls));
    auto scripts = splash.scripts();
    ASSERT_GE(scripts.size(), 2u);
    // Only the tail is compared: the error step and then the showError panel.
    EXPECT_EQ(std::vector<std::string>(scripts.end() - 2, scripts.end()), c.last_scripts);
    auto lines = log();
    EXPECT_EQ(lines.back(), c.logged);
    EXPECT_TRUE(host.calls.empty());
    // On failure the splash stays open on its panel, and show and focus are never called.
    EXPECT_FALSE(splash.closed());
    // Cases that fail in stage 1 must first have finished stage 0. That means its done log line
    // exists and the third script, after the two active texts, is its done step.
    if (c.last_scripts[0].rfind("updateStep(1", 0) == 0) {
      EXPECT_TRUE(contains_line(lines, "Stage 0 done: environment OK"));
      EXPECT_EQ(scripts[2], "updateStep(0, 'done')");
    }
  }
}

TEST_F(StartupFlowTest, MissingResourceDirectoryStopsBeforeAnyStep) {
  host_.fail_resources = true;
  ::testing::internal::CaptureStderr();
  run({});
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::HasSubstr("Failed to get resource directory"));
  // No step script and no check ran. The log ends at the begin line, before the resource path
  // would be written.
  EXPECT_TRUE(splash_.scripts().empty());
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(log().back(), "=== Startup flow begins ===");
}

TEST_F(StartupFlowTest, UnwritableLogChangesNothing) {
  run({});
  auto with_log = splash_.scripts();
  // The log path now sits under directories that do not exist, so log writes fail. The second run
  // must still give the same scripts, check calls and host calls as the first run.
  set_startup_log_path(dir_.path() / "no" / "such" / kStartupLogName);
  FakeHost host;
  RecordingSplash splash;
  ScriptedClock clock;
  std::vector<std::string> calls;
  run_startup_flow(host, splash, clock.pacing(), fake_checks({}, calls));
  EXPECT_EQ(splash.scripts(), with_log);
  EXPECT_EQ(calls, calls_);
  EXPECT_EQ(host.calls, host_.calls);
  EXPECT_TRUE(splash.closed());
}

TEST_F(StartupFlowTest, ClosedSplashDoesNotStopTheSequence) {
  // A gone splash makes every eval fail. The flow reports each failure to stderr and still goes on
  // to show the main window and log completion.
  splash_.set_gone(true);
  ::testing::internal::CaptureStderr();
  run({});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::HasSubstr("[splash] Failed to eval JS: window not found\n"));
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"show", "focus"}));
  EXPECT_EQ(log().back(), "All startup stages complete, showing main window");
}

}  // namespace
}  // namespace korvane::shell::testing
