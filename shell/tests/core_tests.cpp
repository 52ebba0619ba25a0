// Error renderings, escaping, discovery and the backend process.
#include <cstdio>
#include <cstdlib>

#include <gmock/gmock.h>

#include "support.h"  // first: sockets before windows.h

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

#include "access_token.h"
#include "java_launcher.h"
#include "parsers.h"
#include "platform.h"
#include "startup_error.h"

namespace korvane::shell::testing {
namespace {

using ::testing::HasSubstr;

// One rendering expectation: an error value and the exact text debug_render must give for it.
struct RenderCase {
  StartupError error;
  std::string rendered;
};

TEST(StartupErrorTest, DebugRenderingQuotesAndEscapesPayloads) {
  const RenderCase cases[] = {
      {JavaNotFound{}, "JavaNotFound"},
      {JarNotFound{"Cannot find dravik-server-*.jar in \"C:\\\\Korvane\\\\server\""},
       R"x(JarNotFound("Cannot find dravik-server-*.jar in \"C:\\\\Korvane\\\\server\""))x"},
      {PortInUse{8899, "java.exe (PID: 4242)"},
       R"x(PortInUse { port: 8899, process_info: "java.exe (PID: 4242)" })x"},
      {BackendTimeout{120}, "BackendTimeout { elapsed_secs: 120 }"},
      {SpawnFailed{"bad\tthing\r\nhappened\x01"},
       R"x(SpawnFailed("bad\tthing\r\nhappened\u{1}"))x"},
      {BackendExited{"exit code 1", {"Error: Invalid or corrupt jarfile \"x.jar\"", ""}},
       R"x(BackendExited { status: "exit code 1", last_output: ["Error: Invalid or corrupt jarfile \"x.jar\"", ""] })x"},
      {BackendExited{"killed by signal 9 (SIGKILL)", {}},
       R"x(BackendExited { status: "killed by signal 9 (SIGKILL)", last_output: [] })x"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_render(c.error), c.rendered);
}

// describe_startup_error gives a short message and a multi-line hint. For an ended backend the
// hint lists its last output lines, then a blank line and the log path; with no output only the
// log path line remains.
TEST(StartupErrorTest, DescriptionsGiveMessageAndHint) {
  struct Case {
    StartupError error;
    std::string message;
    std::string hint;
  };
  const Case cases[] = {
      {JavaNotFound{}, "Java environment not found",
       std::string("The bundled JRE is missing. Please reinstall the application.\nIf using system "
                   "Java, install Java 21+:\n") +
           kJavaDownloadUrl},
      {JarNotFound{"Cannot find x"}, "Application file not found: Cannot find x",
       "The server JAR file is missing. Please reinstall the application."},
      {PortInUse{8899, "java.exe (PID: 7)"}, "Port 8899 is already in use",
       "Process occupying the port: java.exe (PID: 7)\n\nPlease close that process and restart, or "
       "run:\n  taskkill /PID <pid> /F"},
      {BackendTimeout{120}, "Backend service failed to start (120s timeout)",
       "The Java backend did not respond in time.\nPlease check the application log for "
       "details:\nC:\\Korvane\\korvane-desktop-startup.log"},
      {SpawnFailed{"No such file"}, "Failed to start Java process",
       "Error: No such file\nPlease check if the JRE is intact."},
      {BackendExited{"exit code 1", {"Error: Invalid or corrupt jarfile x.jar", "second"}},
       "Backend service stopped during startup (exit code 1)",
       "Last output of the backend:\nError: Invalid or corrupt jarfile x.jar\nsecond\n\nThe full "
       "log is in:\nC:\\Korvane\\korvane-desktop-startup.log"},
      {BackendExited{"killed by signal 9 (SIGKILL)", {}},
       "Backend service stopped during startup (killed by signal 9 (SIGKILL))",
       "The full log is in:\nC:\\Korvane\\korvane-desktop-startup.log"},
  };
  for (const auto& c : cases) {
    // The log path is passed in and must appear verbatim in every hint that points to the log.
    auto d = describe_startup_error(c.error, "C:\\Korvane\\korvane-desktop-startup.log");
    EXPECT_EQ(d.message, c.message);
    EXPECT_EQ(d.hint, c.hint);
  }
}

#ifndef _WIN32
// Runs the escaped text as a script string literal in a real JavaScript engine and returns what
// the page would receive. (The escaping is the same code on Windows; there is no engine there.)
std::string round_trip_through_js(const std::string& text) {
  // The engine's standard error is merged into out, so a missing engine or a syntax error in the
  // escaped literal makes the comparison fail instead of passing unnoticed.
  TempDir dir;
  auto script = dir.touch("t.js", "process.stdout.write('" + escape_js(text) + "');");
  std::string out;
  FILE* p = ::popen(("node " + script.string() + " 2>&1").c_str(), "r");
  if (!p) return "<no node>";
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Each text must come back byte for byte after escape_js and evaluation inside a single-quoted
// literal: quotes, backslashes, line feeds, carriage returns, the two separator characters,
// control characters and multi-byte text.
TEST(EscapeTest, EveryTextReachesThePageExactly) {
  const std::string cases[] = {
      "it's",
      "line one\nline two",
      "C:\\Program Files\\Korvane\\server",
      "carriage\rreturn",
      "separators\xE2\x80\xA8 and \xE2\x80\xA9 here",
      std::string("control \x01\x07\x1b\x7f and tab\t", 24),
      "trailing backslash \\",
      "\\' already escaped looking",
      "unicode 中文 ✓",
  };
  for (const auto& text : cases) EXPECT_EQ(round_trip_through_js(text), text) << text;
}
#endif

// Backslashes must be escaped before quotes and line feeds, or the backslash put in front of the
// quote would itself be doubled. Example: a\b'c, a line feed and d become a\\b\'c\nd.
TEST(EscapeTest, ProtocolEscapesInOrder) { EXPECT_EQ(escape_js("a\\b'c\nd"), "a\\\\b\\'c\\nd"); }

// A step call has two arguments without a detail text and three with one. show_error escapes both
// strings, turning the two backslashes of its message into four and its quote and line feed into
// \' and \n, while double quotes pass unchanged inside single quotes.
TEST(SplashCallsTest, ScriptsOfTheProtocol) {
  RecordingSplash splash;
  update_step(splash, 0, "done");
  update_step(splash, 2, "active", "Waiting for backend service... (3s)");
  show_error(splash, "Application file not found: \"C:\\\\x\"", "it's\nbroken");
  EXPECT_EQ(
      splash.scripts(),
      (std::vector<std::string>{
          "updateStep(0, 'done')", "updateStep(2, 'active', 'Waiting for backend service... (3s)')",
          "showError('Application file not found: \"C:\\\\\\\\x\"', 'it\\'s\\nbroken')"}));
}

// A failed evaluation, here against a window that is gone, writes one line to standard error and
// returns normally.
TEST(SplashCallsTest, FailedEvaluationIsReportedAndIgnored) {
  RecordingSplash splash;
  splash.set_gone(true);
  ::testing::internal::CaptureStderr();
  eval_splash(splash, "allDone()");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[splash] Failed to eval JS: window not found\n");
}

// Only the complete four-character prefix is removed, and the prefix alone becomes empty; three of
// its characters, ordinary paths and the empty string come back unchanged.
TEST(DiscoveryTest, StripVerbatimPrefix) {
  const std::pair<std::string, std::string> cases[] = {
      {"\\\\?\\C:\\Korvane", "C:\\Korvane"},
      {"\\\\?\\", ""},
      {"\\\\?", "\\\\?"},
      {"C:\\Korvane", "C:\\Korvane"},
      {"/opt/korvane", "/opt/korvane"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_verbatim_prefix(in), out) << in;
}

// Names are compared as bytes, so 1.9.0 beats 1.10.0 because '9' sorts after '1'. Names with other
// letter case, another prefix, and a directory named like a jar are not candidates; a missing
// directory and one without jars give nothing.
TEST(DiscoveryTest, NewestServerJarByByteOrderAndExactNames) {
  TempDir dir;
  dir.touch("server/dravik-server-1.9.0.jar");
  dir.touch("server/dravik-server-1.10.0.jar");
  dir.touch("server/Dravik-server-2.0.jar");
  dir.touch("server/dravik-server-2.0.JAR");
  dir.touch("server/other-3.0.jar");
  fs::create_directories(dir.path() / "server/dravik-server-9.jar.d");
  EXPECT_EQ(newest_server_jar(dir.path() / "server"),
            utf8(dir.path() / "server/dravik-server-1.9.0.jar"));
  EXPECT_EQ(newest_server_jar(dir.path() / "missing"), std::nullopt);
  dir.touch("empty/readme.txt");
  EXPECT_EQ(newest_server_jar(dir.path() / "empty"), std::nullopt);
}

class FindServerJarTest : public LogFixture {};

// With the jar only beside the executable it is found there and logged as exe-relative; once the
// same file exists under the resources, that copy wins.
TEST_F(FindServerJarTest, ResourcesFirstThenBesideTheExecutable) {
  TempDir res, exe;
  auto in_exe = exe.touch("server/dravik-server-1.2.2.jar");
  DiscoveryEnv env{exe.path() / "korvane-desktop", {}};
  auto found = find_server_jar(res.path(), env);
  EXPECT_EQ(found.path, utf8(in_exe));
  EXPECT_TRUE(contains_line(log(), "Found JAR (exe-relative): " + utf8(in_exe)));

  auto in_res = res.touch("server/dravik-server-1.2.2.jar");
  EXPECT_EQ(find_server_jar(res.path(), env).path, utf8(in_res));
  EXPECT_TRUE(contains_line(log(), "Found JAR: " + utf8(in_res)));
}

// The error names the server directory under the resources, quoted by debug_quote.
TEST_F(FindServerJarTest, MissingEverywhereGivesTheQuotedDirectory) {
  TempDir res;
  auto found = find_server_jar(res.path(), DiscoveryEnv{std::nullopt, {}});
  EXPECT_FALSE(found.path);
  EXPECT_EQ(found.error,
            "Cannot find dravik-server-*.jar in " + debug_quote(utf8(res.path() / "server")));
}

// Points PATH at one directory for the duration of a test.
class PathOverride : EnvOverride {
 public:
  explicit PathOverride(const fs::path& dir) : EnvOverride("PATH", utf8(dir)) {}
};

// The runtime's place inside a Java home.
const std::string kJavaInHome = std::string("bin/") + platform::java_executable_name();

class FindJavaTest : public LogFixture {};

// A runtime in jre under the resources wins even with no executable path and no installed
// candidates; the log records the probe with exists=true and then the choice.
TEST_F(FindJavaTest, BundledRuntimeWins) {
  TempDir res;
  auto java = res.touch("jre/" + kJavaInHome);
  EXPECT_EQ(find_java(res.path(), DiscoveryEnv{std::nullopt, {}}), utf8(java));
  auto lines = log();
  EXPECT_TRUE(
      contains_line(lines, "Checking bundled JRE at: " + debug_quote(utf8(java)) + " exists=true"));
  EXPECT_TRUE(contains_line(lines, "Using bundled JRE (Resources): " + utf8(java)));
}

// The executable sits in the resource directory, so the bundled and exe-relative probes name the
// same missing path and both log exists=false. The first installed candidate does not exist, so
// the second is taken and announced on standard output.
TEST_F(FindJavaTest, SameDirectoryChecksTwiceThenFallsBack) {
  TempDir res, installed;
  auto system_java = installed.touch(kJavaInHome);
  DiscoveryEnv env{res.path() / "korvane-desktop", {"/nonexistent/java", utf8(system_java)}};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(find_java(res.path(), env), utf8(system_java));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[java-launcher] Using system Java: " + utf8(system_java) + "\n");
  auto lines = log();
  const std::string candidate =
      debug_quote(utf8(res.path() / ("jre/" + kJavaInHome))) + " exists=false";
  EXPECT_TRUE(contains_line(lines, "Checking bundled JRE at: " + candidate));
  EXPECT_TRUE(contains_line(lines, "Checking exe-relative JRE at: " + candidate));
}

// With an executable path the runtime beside it is used; without one, a runtime in jre-x64 under
// the resources is found.
TEST_F(FindJavaTest, ExeRelativeAndAlternativeFolders) {
  TempDir res, exe;
  auto beside = exe.touch("jre/" + kJavaInHome);
  EXPECT_EQ(find_java(res.path(), DiscoveryEnv{exe.path() / "korvane-desktop", {}}), utf8(beside));
  EXPECT_TRUE(contains_line(log(), "Using bundled JRE (exe-relative): " + utf8(beside)));

  auto alt = res.touch("jre-x64/" + kJavaInHome);
  EXPECT_EQ(find_java(res.path(), DiscoveryEnv{std::nullopt, {}}), utf8(alt));
}

TEST_F(FindJavaTest, JavaOnPathExitingNonZeroWithBannerIsAccepted) {
  TempDir res, bin;
  bin.stand_in("java", "err openjdk version \"21.0.2\" 2024-01-16\\r\\n\nerr second\\n\nexit 1\n");
  PathOverride path(bin.path());
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(find_java(res.path(), DiscoveryEnv{std::nullopt, {}}), "java");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[java-launcher] Using system Java: openjdk version \"21.0.2\" 2024-01-16\n");
}

// A runtime on PATH that prints nothing and exits 3 is rejected. The error lists every place tried
// in order: both bundled folders, each installed candidate, then the search path. There is no
// exe-relative line because no executable path was given.
TEST_F(FindJavaTest, SilentFailingJavaOnPathIsRejectedAndEveryPlaceListed) {
  TempDir res, bin;
  bin.stand_in("java", "exit 3\n");
  PathOverride path(bin.path());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(find_java(res.path(), DiscoveryEnv{std::nullopt, {"/opt/a/java", "/opt/b/java"}}),
            std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[java-launcher] No Java found! Searched:\n  - " +
                debug_quote(utf8(res.path() / ("jre/" + kJavaInHome))) + "\n  - " +
                debug_quote(utf8(res.path() / ("jre-x64/" + kJavaInHome))) +
                "\n  - /opt/a/java\n  - /opt/b/java\n  - system PATH\n");
}

// With an empty directory as PATH no runtime is found, and the list still ends with the search
// path.
TEST_F(FindJavaTest, NoJavaOnPathAtAll) {
  TempDir res, empty;
  PathOverride path(empty.path());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(find_java(res.path(), DiscoveryEnv{std::nullopt, {}}), std::nullopt);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("  - system PATH\n"));
}

// Without a CDS archive there are 13 arguments, and the resource property loses the verbatim
// prefix. With server/app-cds.jsa present, the SharedArchiveFile option goes in at index 9, after
// the resources property and before -jar, giving 14.
TEST(BackendCommandLineTest, ThirteenOrFourteenArguments) {
  TempDir res;
  auto args = backend_arguments("/r/server/dravik-server-1.2.2.jar", "\\\\?\\C:\\Korvane");
  const std::vector<std::string> expected = {
      "-XX:TieredStopAtLevel=1",
      "-Dspring.jmx.enabled=false",
      "--add-opens",
      "java.base/java.nio=org.apache.arrow.memory.core,ALL-UNNAMED",
      "--add-opens",
      "java.base/java.lang=ALL-UNNAMED",
      "--add-opens",
      "java.base/java.util=ALL-UNNAMED",
      "-Ddravik.app.resources=C:\\Korvane",
      "-jar",
      "/r/server/dravik-server-1.2.2.jar",
      "--server.port=8899",
      "--spring.profiles.active=prod"};
  EXPECT_EQ(args, expected);

  auto cds = res.touch("server/app-cds.jsa");
  args = backend_arguments("x.jar", res.path());
  ASSERT_EQ(args.size(), 14u);
  EXPECT_EQ(args[8], "-Ddravik.app.resources=" + utf8(res.path()));
  EXPECT_EQ(args[9], "-XX:SharedArchiveFile=" + utf8(cds));
  EXPECT_EQ(args[10], "-jar");
}

// Backend tests share the process-wide backend slot and the log, so each test stops its backend
// and waits for its output to settle before the next one starts.
class BackendProcessTest : public LogFixture {
 protected:
  // Shutdown messages on standard output are captured and dropped to keep the test report clean.
  void TearDown() override {
    ::testing::internal::CaptureStdout();
    shutdown_backend();
    ::testing::internal::GetCapturedStdout();
    // The output copiers write into the current log until their streams end: the next test's log
    // must not get their last lines.
    std::shared_ptr<OutputTail> tail;
    {
      // The tail is moved out under the mutex, so the wait below runs without holding the lock.
      std::lock_guard lock(BACKEND_PROCESS.mutex);
      tail = std::move(BACKEND_PROCESS.tail);
    }
    if (tail) tail->final_lines(std::chrono::seconds(10));
    // Two stream ends per backend started in this test: standard output and standard error.
    wait_for_stream_ends(started_);
  }
  std::optional<std::string> start(const fs::path& java, const fs::path& res) {
    // Counted so TearDown knows how many stream ends to wait for.
    ++started_;
    return start_backend(utf8(java), "the.jar", res);
  }
  // Until every started backend's two streams have ended.
  void wait_for_stream_ends(int backends) const {
    auto ended = [&] {
      int n = 0;
      for (const auto& l : log())
        if (l.size() > 13 && l.compare(l.size() - 13, 13, " Stream ended") == 0) ++n;
      return n >= 2 * backends;
    };
    eventually(ended, std::chrono::seconds(10));
  }
  int started_ = 0;
};

TEST_F(BackendProcessTest, StartLogsInOrderCopiesOutputAndStopsOnce) {
  TempDir res;
  res.touch("server/app-cds.jsa");
  // A stand-in runtime that echoes its arguments, writes a CRLF line, a blank line and a line on
  // standard error, then keeps running until it is killed.
  auto java =
      res.stand_in("fake-java", "out args {argc}\\r\\n\nout \\n\nerr oops\\n\nsleep 60000\n");
  ASSERT_EQ(start(java, res.path()), std::nullopt);
  ASSERT_TRUE(wait_for_log("[backend-stdout] args 14"));
  ASSERT_TRUE(wait_for_log("[backend-stderr] oops"));
  auto lines = log();
  auto cds = index_of_prefix(lines, "Using CDS archive: -XX:SharedArchiveFile=");
  auto starting = index_of_prefix(lines, "Starting: " + utf8(java) + " -XX:TieredStopAtLevel=1 ");
  auto spawned = index_of_prefix(lines, "Java process spawned, PID: ");
  ASSERT_GE(cds, 0);
  EXPECT_LT(cds, starting);
  EXPECT_LT(starting, spawned);
  EXPECT_TRUE(contains_line(lines, "[backend-stdout] "));
  // The command line is logged as the runtime path followed by each argument, separated by single
  // spaces and not quoted.
  EXPECT_EQ(lines[static_cast<std::size_t>(starting)],
            "Starting: " + utf8(java) +
                " -XX:TieredStopAtLevel=1 -Dspring.jmx.enabled=false --add-opens "
                "java.base/java.nio=org.apache.arrow.memory.core,ALL-UNNAMED --add-opens "
                "java.base/java.lang=ALL-UNNAMED --add-opens java.base/java.util=ALL-UNNAMED "
                "-Ddravik.app.resources=" +
                utf8(res.path()) +
                " -XX:SharedArchiveFile=" + utf8(res.path() / "server/app-cds.jsa") +
                " -jar the.jar --server.port=8899 --spring.profiles.active=prod");

  std::uint32_t pid;
  {
    // The slot is read under its mutex, as every other access to it here is.
    std::lock_guard lock(BACKEND_PROCESS.mutex);
    ASSERT_TRUE(BACKEND_PROCESS.process);
    pid = BACKEND_PROCESS.process->pid;
  }
  ::testing::internal::CaptureStdout();
  // Called twice on purpose: the expected output holds a single shutdown report, so the second
  // call must do nothing visible.
  shutdown_backend();
  shutdown_backend();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[java-launcher] Shutting down backend (PID: " + std::to_string(pid) +
                     ")...\n[java-launcher] Backend exited: " + kForcedStopStatus + "\n");
  EXPECT_TRUE(wait_for_log("[backend-stdout] Stream ended"));
  EXPECT_TRUE(wait_for_log("[backend-stderr] Stream ended"));
  EXPECT_FALSE(process_running(pid));  // gone (and on POSIX reaped)
}

// A backend that exits 3 by itself has that status reported at shutdown rather than a forced stop;
// without app-cds.jsa no CDS line is logged.
TEST_F(BackendProcessTest, BackendThatEndsByItselfIsReportedAtShutdown) {
  TempDir res;
  auto java = res.stand_in("fake-java", "out bye\\n\nexit 3\n");
  ASSERT_EQ(start(java, res.path()), std::nullopt);
  ASSERT_TRUE(wait_for_log("[backend-stdout] Stream ended"));
  EXPECT_EQ(index_of_prefix(log(), "Using CDS archive"), -1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::testing::internal::CaptureStdout();
  shutdown_backend();
  EXPECT_THAT(::testing::internal::GetCapturedStdout(),
              HasSubstr("[java-launcher] Backend exited: exit code 3\n"));
}

// The startup thread is never joined: a backend it starts after the application began exiting
// must not outlive the shell.
TEST_F(BackendProcessTest, AfterTheExitNoBackendSurvives) {
  // close_backend_slot stops the running backend and marks the slot closed. A start after that
  // still logs a spawn, but returns that the application is exiting, and that late process is
  // stopped too, as the two shutdown reports show.
  TempDir res;
  auto java = res.stand_in("fake-java", "sleep 60000\n");
  ASSERT_EQ(start(java, res.path()), std::nullopt);
  std::uint32_t running;
  {
    std::lock_guard lock(BACKEND_PROCESS.mutex);
    ASSERT_TRUE(BACKEND_PROCESS.process);
    running = BACKEND_PROCESS.process->pid;
  }
  ::testing::internal::CaptureStdout();
  close_backend_slot();
  auto late = start(java, res.path());
  std::string out = ::testing::internal::GetCapturedStdout();
  {
    std::lock_guard lock(BACKEND_PROCESS.mutex);
    EXPECT_FALSE(BACKEND_PROCESS.process);
    // Reset by hand, because closed otherwise stays set for the rest of the test process.
    BACKEND_PROCESS.closed = false;  // the slot is process-wide; later tests start afresh
  }
  EXPECT_EQ(late, std::optional<std::string>("the application is exiting"));
  EXPECT_FALSE(process_running(running));
  // The last spawn line is the late one's.
  std::string late_pid;
  // 27 is the length of "Java process spawned, PID: ", so the rest of the line is the process id.
  for (const auto& l : log())
    if (l.rfind("Java process spawned, PID: ", 0) == 0) late_pid = l.substr(27);
  ASSERT_FALSE(late_pid.empty());
  ASSERT_NE(late_pid, std::to_string(running));
  EXPECT_FALSE(process_running(static_cast<std::uint32_t>(std::stoul(late_pid))))
      << "the late backend is still running";
  EXPECT_EQ(out, "[java-launcher] Shutting down backend (PID: " + std::to_string(running) +
                     ")...\n[java-launcher] Backend exited: " + kForcedStopStatus +
                     "\n[java-launcher] Shutting down backend (PID: " + late_pid +
                     ")...\n[java-launcher] Backend exited: " + kForcedStopStatus + "\n");
}

// A missing runtime makes the spawn fail with the system's error text. That text is returned,
// logged after "Failed to spawn Java: ", and the slot stays empty.
TEST_F(BackendProcessTest, SpawnFailureReturnsTheSystemError) {
  TempDir res;
  auto error = start_backend(utf8(res.path() / "no-such-java"), "the.jar", res.path());
  ASSERT_TRUE(error);
#ifdef _WIN32
  EXPECT_THAT(*error, HasSubstr("(os error 2)"));  // ERROR_FILE_NOT_FOUND, with its text
#else
  EXPECT_THAT(*error, HasSubstr("No such file or directory"));
#endif
  EXPECT_TRUE(contains_line(log(), "Failed to spawn Java: " + *error));
  std::lock_guard lock(BACKEND_PROCESS.mutex);
  EXPECT_FALSE(BACKEND_PROCESS.process);
}

class CopyOutputTest : public LogFixture {};

// Lines lose a trailing CR, and a blank line is still logged with empty text. The first line that
// is not valid UTF-8 ends the copy even though the writer is still open, so "never" is not logged.
TEST_F(CopyOutputTest, LinesAreTrimmedAndInvalidUtf8EndsTheStream) {
  TestPipe pipe;
  ASSERT_TRUE(pipe.ok());
  ASSERT_TRUE(pipe.write("first\r\n\nsecond\n\xff\xfe bad\nnever\n"));
  // The writer stays open: the copier must stop on the bad line alone.
  std::thread copier(copy_backend_output, pipe.read_end(), std::string("[backend-stdout]"),
                     nullptr);
  // The join returns only because the copier stopped by itself.
  copier.join();
  auto lines = log();
  EXPECT_EQ(lines,
            (std::vector<std::string>{"[backend-stdout] first", "[backend-stdout] ",
                                      "[backend-stdout] second", "[backend-stdout] Stream ended"}));
}

// A 20000-byte line is logged whole, multi-byte text passes unchanged, and a last line with no
// line feed is still logged before the stream end. The writer runs on its own thread so the copier
// can drain the pipe while the write is in progress.
TEST_F(CopyOutputTest, LastLineWithoutLineFeedAndLongLines) {
  TestPipe pipe;
  ASSERT_TRUE(pipe.ok());
  const std::string long_line(20000, 'x');
  std::thread writer([&] {
    pipe.write(long_line + "\n中文\ntail");
    pipe.close_write();
  });
  copy_backend_output(pipe.read_end(), "[backend-stderr]");
  writer.join();
  EXPECT_EQ(log(),
            (std::vector<std::string>{"[backend-stderr] " + long_line, "[backend-stderr] 中文",
                                      "[backend-stderr] tail", "[backend-stderr] Stream ended"}));
}

// create_startup_log starts the file afresh with a header line, dropping text logged before it.
// Each later line carries a timestamp prefix.
TEST(StartupLogTest, HeaderTruncatesAndUnwritableDirectoryIsIgnored) {
  TempDir dir;
  auto path = dir.path() / kStartupLogName;
  set_startup_log_path(path);
  log_startup("old");
  create_startup_log();
  log_startup("new line");
  auto text = read_file(path);
  EXPECT_EQ(text.rfind("=== Korvane startup log ", 0), 0u);
  EXPECT_EQ(text.find("old"), std::string::npos);
  auto lines = log_texts(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "new line");
  // "[HH:MM:SS.mmm] "
  std::string raw = text.substr(text.find('\n') + 1);
  // Positions in "[HH:MM:SS.mmm] ": bracket at 0, colon at 3, dot at 9, and "] " at 13 and 14, 15
  // characters in all.
  ASSERT_GE(raw.size(), 15u);
  EXPECT_EQ(raw[0], '[');
  EXPECT_EQ(raw[3], ':');
  EXPECT_EQ(raw[9], '.');
  EXPECT_EQ(raw.substr(13, 2), "] ");

  // A log directory that does not exist is not created, and writing to it fails without an error
  // reaching the caller.
  set_startup_log_path(dir.path() / "missing" / "dir" / kStartupLogName);
  create_startup_log();
  log_startup("goes nowhere");
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

// Only a LISTENING row whose local port is exactly 8899 counts. The ESTABLISHED row is skipped,
// and the first listening row, the IPv4 one, wins over the IPv6 row.
TEST(ParserTest, Netstat) {
  const std::string output =
      "\r\nActive Connections\r\n\r\n  Proto  Local Address          Foreign Address        State "
      "          PID\r\n"
      "  TCP    127.0.0.1:8899         127.0.0.1:51000        ESTABLISHED     1111\r\n"
      "  TCP    0.0.0.0:8899           0.0.0.0:0              LISTENING       4242\r\n"
      "  TCP    [::]:8899              [::]:0                 LISTENING       5353\r\n";
  EXPECT_EQ(parse_netstat_pid(output, 8899), "4242");
  EXPECT_EQ(parse_netstat_pid(output, 8080), std::nullopt);
  EXPECT_EQ(parse_netstat_pid("", 8899), std::nullopt);
}

// The first quoted CSV field is the image name. A line that is not CSV comes back whole without
// its CR LF, and empty output gives nothing.
TEST(ParserTest, Tasklist) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"\"java.exe\",\"4242\",\"Console\",\"1\",\"312,456 K\"\r\n", "java.exe"},
      {"INFO: No tasks are running which match the specified criteria.\r\n",
       "INFO: No tasks are running which match the specified criteria."},
      {"", std::nullopt},
  };
  for (const auto& [out, name] : cases) EXPECT_EQ(parse_tasklist_name(out), name) << out;
}

// Port 88990 must not match 8899, and the ESTAB row is skipped. For a listening line with two
// processes the first is taken; a line without a users field gives an empty pid; an unused port
// gives nothing.
TEST(ParserTest, SocketTable) {
  const std::string output =
      "LISTEN 0      4096       127.0.0.1:88990      0.0.0.0:*    users:((\"other\",pid=1,fd=3))\n"
      "ESTAB  0      0          127.0.0.1:8899       127.0.0.1:5 users:((\"x\",pid=2,fd=3))\n"
      "LISTEN 0      4096       127.0.0.1:8899       0.0.0.0:*    "
      "users:((\"java\",pid=4242,fd=12),(\"java\",pid=4243,fd=12))\n"
      "LISTEN 0      4096           [::1]:8899          [::]:*    users:((\"java\",pid=5,fd=13))\n";
  auto owner = parse_ss_owner(output, 8899);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->name, "java");
  EXPECT_EQ(owner->pid, "4242");
  auto bare = parse_ss_owner("LISTEN 0 10 *:8899 *:*\n", 8899);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->pid, "");
  EXPECT_EQ(parse_ss_owner(output, 9000), std::nullopt);
}

// An invalid byte and a truncated sequence are each replaced by one three-byte sequence. Overlong
// forms and encoded surrogates are invalid, while a well-formed four-byte sequence is valid.
TEST(ParserTest, LossyUtf8) {
  EXPECT_EQ(lossy_utf8("ok 中文"), "ok 中文");
  EXPECT_EQ(lossy_utf8("a\xff"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(lossy_utf8("\xE4\xB8"), "\xEF\xBF\xBD");
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a lone surrogate
  EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));
}

// Signals with known names are named and others only numbered. Large status codes are printed in
// hex, and only one of the two expected here gets words after it.
TEST(ExitStatusTest, InWords) {
  const std::pair<platform::ExitStatus, std::string> cases[] = {
      {{false, 0}, "exit code 0"},
      {{false, 3}, "exit code 3"},
      {{true, 9}, "killed by signal 9 (SIGKILL)"},
      {{true, 15}, "killed by signal 15 (SIGTERM)"},
      {{true, 40}, "killed by signal 40"},
      {{false, static_cast<int>(0xC0000005u)}, "exit code 0xC0000005 (access violation)"},
      {{false, static_cast<int>(0xC0000409u)}, "exit code 0xC0000409"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(platform::describe_exit_status(status), text);
}

// A backend that ends by itself (a corrupt archive ends the runtime within milliseconds) is seen
// with its last lines, and the shutdown later reports it without trying to stop it again.
TEST_F(BackendProcessTest, AnEndedBackendIsSeenWithItsLastLines) {
  TempDir res;
  std::string script;
  for (int i = 1; i <= 15; ++i) script += "out line" + std::to_string(i) + "\\n\n";
  script += "out Error: Invalid or corrupt jarfile the.jar\\n\nexit 1\n";
  auto java = res.stand_in("fake-java", script);
  ASSERT_EQ(start(java, res.path()), std::nullopt);
  std::optional<BackendExit> exit;
  // Polls up to 100 times at 50 ms intervals, about five seconds, for the exit to be seen.
  for (int i = 0; i < 100 && !exit; ++i) {
    exit = backend_exit();
    if (!exit) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(exit) << "the ended backend was not seen";
  EXPECT_EQ(exit->status, "exit code 1");
  // Both streams' copiers have to finish before every line is in.
  ASSERT_TRUE(wait_for_log("[backend-stdout] Stream ended"));
  ASSERT_TRUE(wait_for_log("[backend-stderr] Stream ended"));
  // Read again once both streams have ended, since lines may still arrive after the exit is first
  // seen.
  exit = backend_exit();
  ASSERT_TRUE(exit);
  ASSERT_EQ(exit->last_output.size(), OutputTail::kLines);
  EXPECT_EQ(exit->last_output.back(), "Error: Invalid or corrupt jarfile the.jar");
  EXPECT_EQ(exit->last_output.front(), "line5");
  ::testing::internal::CaptureStdout();
  shutdown_backend();
  EXPECT_THAT(::testing::internal::GetCapturedStdout(),
              HasSubstr("[java-launcher] Backend exited: exit code 1\n"));
  // After shutdown has reported it, no exit is returned any more.
  EXPECT_FALSE(backend_exit());
}

TEST_F(BackendProcessTest, ARunningBackendHasNoExit) {
  TempDir res;
  auto java = res.stand_in("fake-java", "sleep 60000\n");
  ASSERT_EQ(start(java, res.path()), std::nullopt);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(backend_exit());
}

// The tie helper (tied_child_helper.cpp) started as the shell would be, its standard output read
// for the id of the backend it started; killed from outside as a crash would end it.
class TieHelper {
 public:
  explicit TieHelper(const fs::path& backend) {
#ifdef _WIN32
    // Inheritable handles, so the pipe's write end can become the helper's standard output.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out_w = nullptr;
    // The read end is then made non-inheritable, so only the write end reaches the helper.
    if (!::CreatePipe(&out_, &out_w, &sa, 0)) return;
    ::SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out_w;
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    std::wstring cmd = L"\"" + helper_program("shell_tied_child_helper").wstring() + L"\" \"" +
                       backend.wstring() + L"\"";
    PROCESS_INFORMATION pi{};
    if (::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                         nullptr, &si, &pi)) {
      ::CloseHandle(pi.hThread);
      helper_ = pi.hProcess;
    }
    ::CloseHandle(out_w);
#else
    int fds[2];
    // O_CLOEXEC keeps both ends out of the helper. The dup2 action below copies the write end to
    // descriptor 1, and a descriptor made by dup2 lacks the close-on-exec flag, so only that copy
    // survives the exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    const std::string helper = helper_program("shell_tied_child_helper").string();
    const std::string program = backend.string();
    char* argv[] = {const_cast<char*>(helper.c_str()), const_cast<char*>(program.c_str()), nullptr};
    // posix_spawn reports failure through its return value; helper_ is then set to -1 so started()
    // says no.
    if (posix_spawn(&helper_, argv[0], &actions, nullptr, argv, environ) != 0) helper_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent's write end is closed above, so reads see end of file once no process holds the
    // write end any more.
    out_ = fds[0];
#endif
  }
  // The helper is killed before the pipe is closed, so none is left running after the test.
  ~TieHelper() {
    kill();
    platform::close_pipe(out_);
  }
  bool started() const {
#ifdef _WIN32
    return helper_ != nullptr;
#else
    return helper_ > 0;
#endif
  }
  // The first line the helper writes.
  std::string first_line() {
    // Reads one byte at a time, so nothing after the first line is consumed. A failed or ended
    // read returns what was gathered so far, possibly empty.
    std::string text;
    char c;
    std::string error;
    while (platform::read_pipe(out_, &c, 1, error) == 1 && c != '\n') text += c;
    return text;
  }
  // Kills the helper abruptly, as a crash would, then waits for it: reaped on POSIX, handle closed
  // on Windows. A second call does nothing.
  void kill() {
#ifdef _WIN32
    if (!helper_) return;
    ::TerminateProcess(helper_, 9);
    ::WaitForSingleObject(helper_, 5000);
    ::CloseHandle(helper_);
    helper_ = nullptr;
#else
    if (helper_ <= 0) return;
    ::kill(helper_, SIGKILL);
    ::waitpid(helper_, nullptr, 0);
    helper_ = -1;
#endif
  }

 private:
#ifdef _WIN32
  HANDLE helper_ = nullptr;
#else
  pid_t helper_ = -1;
#endif
  platform::NativePipe out_ = platform::kInvalidPipe;
};

// Cleanup after the checks, so a child that did survive does not keep running.
void kill_leftover(std::uint32_t pid) {
#ifdef _WIN32
  if (HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
    ::TerminateProcess(h, 9);
    ::CloseHandle(h);
  }
#else
  ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

// A shell killed from outside must not leave its backend running on the port: the child dies with
// it (a parent-death signal on Linux, the job object on Windows), even though the thread that
// started it ended long before.
TEST(TiedChildTest, TheBackendDiesWithAKilledShell) {
  // The helper prints the id of the backend it started. That backend must still run 300 ms later,
  // after the starting thread has ended, and be gone within five seconds of the helper's death.
  TempDir dir;
  TieHelper helper(dir.stand_in("backend", "sleep 60000\n"));
  ASSERT_TRUE(helper.started());
  const std::string text = helper.first_line();
  ASSERT_FALSE(text.empty());
  const auto child = static_cast<std::uint32_t>(std::stoul(text));
  ASSERT_GT(child, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(process_running(child)) << "the child did not outlive the thread that started it";
  helper.kill();
  EXPECT_TRUE(process_gone(child, std::chrono::seconds(5)));
  kill_leftover(child);
}

// A second holder of the same name is refused, another name is independent, and releasing the
// first holder frees the name.
TEST(InstanceLockTest, OneHolderAtATimeAndFreedWithTheHolder) {
  TempDir dir;
  auto first = platform::InstanceLock::try_acquire("korvane-test", dir.path());
  ASSERT_TRUE(first);
#ifndef _WIN32
  EXPECT_TRUE(fs::exists(dir.path() / "korvane-test.lock"));
#endif
  EXPECT_FALSE(platform::InstanceLock::try_acquire("korvane-test", dir.path()));
  EXPECT_TRUE(platform::InstanceLock::try_acquire("korvane-other", dir.path()));
  first.reset();
  // The lock returned here is a temporary released at the end of the statement, so the next line
  // can acquire the same name again over whatever file it left behind.
  EXPECT_TRUE(platform::InstanceLock::try_acquire("korvane-test", dir.path()));
  // A lock file left behind by an ended holder is no obstacle.
  EXPECT_TRUE(platform::InstanceLock::try_acquire("korvane-test", dir.path()));
}

// The file's content is trimmed of surrounding whitespace. Inner spaces, non-ASCII bytes, 600
// characters or nothing but line feeds give an empty token rather than an error.
TEST(AccessTokenTest, ReadFromTheBackendsDataDirectory) {
  TempDir dir;
  EXPECT_EQ(read_access_token(dir.path()), "");  // no file yet: empty, never an error
  const std::pair<std::string, std::string> cases[] = {
      {"3f9a0c1b2d4e5f60718293a4b5c6d7e8f9a0b1c2d3e4f5061728394a5b6c7d8e",
       "3f9a0c1b2d4e5f60718293a4b5c6d7e8f9a0b1c2d3e4f5061728394a5b6c7d8e"},
      {"  tok-EN_123\r\n", "tok-EN_123"},
      {"two words", ""},
      {"t\xC3\xB6ken", ""},
      {std::string(600, 'a'), ""},
      {"\n\n", ""},
  };
  for (const auto& [content, token] : cases) {
    dir.touch(kAccessTokenFile, content);
    EXPECT_EQ(read_access_token(dir.path()), token) << content;
  }
}

#ifdef _WIN32
// The directory sits under APPDATA with its non-ASCII name unchanged; without APPDATA only the
// relative folder name remains.
TEST(AccessTokenTest, DataDirectoryFollowsAppData) {
  {
    EnvOverride appdata("APPDATA", "C:\\Users\\\xE5\xBC\xA0\xE4\xB8\x89\\AppData\\Roaming");
    EXPECT_EQ(utf8(backend_data_dir()),
              "C:\\Users\\\xE5\xBC\xA0\xE4\xB8\x89\\AppData\\Roaming\\Korvane Desktop");
  }
  EnvOverride none("APPDATA", std::nullopt);
  EXPECT_EQ(utf8(backend_data_dir()), "Korvane Desktop");
}
#else
// XDG_DATA_HOME is used when set; otherwise HOME/.local/share is.
TEST(AccessTokenTest, DataDirectoryFollowsXdgDataHome) {
  EnvOverride home("HOME", "/home/u");
  {
    EnvOverride data("XDG_DATA_HOME", "/x/data");
    EXPECT_EQ(backend_data_dir(), fs::path("/x/data/korvane-desktop"));
  }
  EnvOverride no_data("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(backend_data_dir(), fs::path("/home/u/.local/share/korvane-desktop"));
}
#endif

// Install and user directories with Chinese and accented names: discovery, the command line, the
// log and the started process see the names unchanged.
TEST_F(BackendProcessTest, NonAsciiInstallAndDataDirectories) {
  // dir_ comes from the fixture; the resource directory is two non-ASCII levels deep.
  const fs::path res = dir_.path() /
                       platform::path_from_utf8("\xE5\xBC\xA0\xE4\xB8\x89 Caf\xC3\xA9") /
                       platform::path_from_utf8("Programme \xC3\xBC");
  fs::create_directories(res / "server");
  dir_.touch(res / "server" / "dravik-server-1.2.2.jar");
  const fs::path data = res / platform::path_from_utf8(
                                  "donn\xC3\xA9"
                                  "es \xE6\x95\xB0\xE6\x8D\xAE");
  fs::create_directories(data);
  std::ofstream(data / kAccessTokenFile) << "abc123\n";
  EXPECT_EQ(read_access_token(data), "abc123");
  const std::string res_text = utf8(res);
  ASSERT_NE(res_text.find("\xE5\xBC\xA0\xE4\xB8\x89 Caf\xC3\xA9"), std::string::npos);
  const std::string jar_text = res_text + kSep + "server" + kSep + "dravik-server-1.2.2.jar";

  set_startup_log_path(res / kStartupLogName);
  create_startup_log();
  auto jar = find_server_jar(res, DiscoveryEnv{});
  ASSERT_TRUE(jar.path) << jar.error;
  EXPECT_EQ(*jar.path, jar_text);
  // The runtime reports its locale, its arguments one per line, and keeps running.
  dir_.stand_in(res / "jre" / "bin" / "java",
                "out ctype={env:LC_CTYPE} all={env:LC_ALL}\\n\nargs\nsleep 60000\n");
  auto found = find_java(res, DiscoveryEnv{});
  ASSERT_TRUE(found);
  EXPECT_EQ(*found,
            res_text + kSep + "jre" + kSep + "bin" + kSep + platform::java_executable_name());
  // Started from a locale that is not UTF-8 (LANG=C, as under many service managers), the runtime
  // still gets UTF-8 character handling, or it could not open its own archive here.
  EnvOverride lang("LANG", "C"), all("LC_ALL", "POSIX"), ctype("LC_CTYPE", std::nullopt);
  // The locale overrides are in place before the start, so the runtime inherits LANG=C,
  // LC_ALL=POSIX and no LC_CTYPE.
  ASSERT_EQ(start_backend(*found, *jar.path, res), std::nullopt);
  const auto log_lines = [&] { return log_texts(res / kStartupLogName); };
  // The stand-in prints its arguments one line at a time: wait for both lines, not the first.
  const auto both_args = [&](const std::vector<std::string>& lines) {
    return contains_line(lines, "[backend-stdout] -Ddravik.app.resources=" + res_text) &&
           contains_line(lines, "[backend-stdout] " + jar_text);
  };
  // Polls the log file every 20 ms for up to ten seconds, then checks each line once more so a
  // miss is reported line by line.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!both_args(log_lines()) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto lines = log_lines();
  EXPECT_TRUE(contains_line(lines, "[backend-stdout] -Ddravik.app.resources=" + res_text));
  EXPECT_TRUE(contains_line(lines, "[backend-stdout] " + jar_text));
  EXPECT_TRUE(contains_line(lines, "Found JAR: " + jar_text));
#ifndef _WIN32
  EXPECT_TRUE(contains_line(lines, "[backend-stdout] ctype=C.UTF-8 all="));
#endif
  ::testing::internal::CaptureStdout();
  shutdown_backend();
  ::testing::internal::GetCapturedStdout();
}

#ifdef _WIN32
// The Windows process layer for real: the runtimes under Program Files are tried before the search
// path, a verbatim (\\?\) resource directory is written without its prefix everywhere, and the
// backend runs without a console window of its own.
TEST_F(BackendProcessTest, ProgramFilesRuntimeVerbatimPathsAndNoConsoleWindow) {
  const fs::path program_files = dir_.path() / platform::path_from_utf8("Programme (x86) \xC3\xA9");
  EnvOverride pf("ProgramFiles", utf8(program_files));
  // Four candidates built from ProgramFiles; only the fourth is made to exist.
  const auto candidates = platform::installed_java_candidates();
  ASSERT_EQ(candidates.size(), 4u);
  EXPECT_EQ(candidates[0], utf8(program_files) + "\\Eclipse Adoptium\\jdk-21\\bin\\java.exe");
  EXPECT_EQ(candidates[3], utf8(program_files) + "\\Temurin\\jdk-17\\bin\\java.exe");
  dir_.stand_in(program_files / "Temurin" / "jdk-17" / "bin" / "java",
                "out console={console}\\n\nargs\nsleep 60000\n");

  const fs::path res = dir_.path() / platform::path_from_utf8("\xE5\xAE\x89\xE8\xA3\x85");
  const fs::path verbatim = platform::path_from_utf8("\\\\?\\" + utf8(res));
  fs::create_directories(res / "server");
  dir_.touch(res / "server" / "dravik-server-1.2.2.jar");
  const DiscoveryEnv env{std::nullopt, candidates};
  // With nothing bundled, the verbatim resource path leads to the fourth candidate. The jar path
  // and the resources property come back without the prefix.
  auto java = find_java(verbatim, env);
  ASSERT_TRUE(java);
  EXPECT_EQ(*java, candidates[3]);
  auto jar = find_server_jar(verbatim, env);
  ASSERT_TRUE(jar.path) << jar.error;
  EXPECT_EQ(*jar.path, utf8(res) + "\\server\\dravik-server-1.2.2.jar");
  const auto args = backend_arguments(*jar.path, verbatim);
  EXPECT_EQ(args[8], "-Ddravik.app.resources=" + utf8(res));

  ASSERT_EQ(start_backend(*java, *jar.path, verbatim), std::nullopt);
  ASSERT_TRUE(wait_for_log("[backend-stdout] " + utf8(res) + "\\server\\dravik-server-1.2.2.jar"));
  const auto lines = log();
  EXPECT_FALSE(contains_line(lines, "[backend-stdout] console=visible"));
  EXPECT_TRUE(contains_line(lines, "[backend-stdout] console=none") ||
              contains_line(lines, "[backend-stdout] console=hidden"));
  ::testing::internal::CaptureStdout();
  shutdown_backend();
  EXPECT_THAT(::testing::internal::GetCapturedStdout(),
              HasSubstr(std::string("Backend exited: ") + kForcedStopStatus));
}

// The executable's identity as Explorer shows it, read by the system from the version resource
// linked into the Windows build (korvane.rc).
TEST(VersionResourceTest, ProductCompanyAndNumericVersion) {
  const std::wstring file =
      helper_program("libkorvane_shell_core_windows").replace_extension(".dll");
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version resource in " << utf8(file);
  std::vector<char> info(size);
  ASSERT_TRUE(::GetFileVersionInfoW(file.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  EXPECT_EQ(fixed->dwFileVersionMS, (1u << 16) | 2u);
  EXPECT_EQ(fixed->dwFileVersionLS, 2u << 16);
  EXPECT_EQ(fixed->dwProductVersionMS, (1u << 16) | 2u);
  const auto text = [&](const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT n = 0;
    std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!::VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &n) || !n)
      return std::string();
    // n counts the terminating null character, which is dropped here.
    return platform::path_to_utf8(std::wstring(value, n - 1));
  };
  EXPECT_EQ(text(L"ProductName"), "Korvane");
  EXPECT_EQ(text(L"FileDescription"), "Korvane");
  EXPECT_EQ(text(L"CompanyName"), "korvane");
  EXPECT_EQ(text(L"ProductVersion"), "1.2.2.0");
}

// Helper programs run through the search path with both streams captured and no window.
TEST(RunCaptureTest, BothStreamsAndTheExitCode) {
  // run_capture must return exit code 7 with the two streams kept apart. Standard output keeps its
  // CR LF, no console window is visible, and a program that cannot be found gives nothing.
  TempDir bin;
  bin.stand_in("helper",
               "out to out\\r\\n\nerr to err \xE4\xB8\xAD\\n\nout console={console}\nexit 7\n");
  PathOverride path(bin.path());
  auto run = platform::run_capture("helper", {"a b", "\xC3\xA9"});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 7);
  EXPECT_EQ(run->err, "to err \xE4\xB8\xAD\n");
  EXPECT_THAT(run->out, HasSubstr("to out\r\n"));
  EXPECT_THAT(run->out, ::testing::Not(HasSubstr("console=visible")));
  EXPECT_FALSE(platform::run_capture("no-such-helper", {}));
}
#endif

}  // namespace
}  // namespace korvane::shell::testing
