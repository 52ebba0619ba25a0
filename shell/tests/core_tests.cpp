// Error renderings, escaping, discovery and the backend process.
#include <cstdio>
#include <cstdlib>

#include <gmock/gmock.h>

#include "java_launcher.h"
#include "parsers.h"
#include "startup_error.h"
#include "support.h"

namespace korvane::shell::testing {
namespace {

using ::testing::HasSubstr;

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
  };
  for (const auto& c : cases) EXPECT_EQ(debug_render(c.error), c.rendered);
}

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
       "The Java backend did not respond in time.\nPlease check the application logs for details."},
      {SpawnFailed{"No such file"}, "Failed to start Java process",
       "Error: No such file\nPlease check if the JRE is intact."},
  };
  for (const auto& c : cases) {
    auto d = describe_startup_error(c.error);
    EXPECT_EQ(d.message, c.message);
    EXPECT_EQ(d.hint, c.hint);
  }
}

// Runs the escaped text as a script string literal in a real JavaScript engine and returns what
// the page would receive.
std::string round_trip_through_js(const std::string& text) {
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

TEST(EscapeTest, ProtocolEscapesInOrder) { EXPECT_EQ(escape_js("a\\b'c\nd"), "a\\\\b\\'c\\nd"); }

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

TEST(SplashCallsTest, FailedEvaluationIsReportedAndIgnored) {
  RecordingSplash splash;
  splash.set_gone(true);
  ::testing::internal::CaptureStderr();
  eval_splash(splash, "allDone()");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[splash] Failed to eval JS: window not found\n");
}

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

TEST(DiscoveryTest, NewestServerJarByByteOrderAndExactNames) {
  TempDir dir;
  dir.touch("server/dravik-server-1.9.0.jar");
  dir.touch("server/dravik-server-1.10.0.jar");
  dir.touch("server/Dravik-server-2.0.jar");
  dir.touch("server/dravik-server-2.0.JAR");
  dir.touch("server/other-3.0.jar");
  fs::create_directories(dir.path() / "server/dravik-server-9.jar.d");
  EXPECT_EQ(newest_server_jar(dir.path() / "server"),
            (dir.path() / "server/dravik-server-1.9.0.jar").string());
  EXPECT_EQ(newest_server_jar(dir.path() / "missing"), std::nullopt);
  dir.touch("empty/readme.txt");
  EXPECT_EQ(newest_server_jar(dir.path() / "empty"), std::nullopt);
}

class FindServerJarTest : public LogFixture {};

TEST_F(FindServerJarTest, ResourcesFirstThenBesideTheExecutable) {
  TempDir res, exe;
  auto in_exe = exe.touch("server/dravik-server-1.2.2.jar");
  DiscoveryEnv env{exe.path() / "korvane-desktop", {}};
  auto found = find_server_jar(res.path(), env);
  EXPECT_EQ(found.path, in_exe.string());
  EXPECT_TRUE(contains_line(log(), "Found JAR (exe-relative): " + in_exe.string()));

  auto in_res = res.touch("server/dravik-server-1.2.2.jar");
  EXPECT_EQ(find_server_jar(res.path(), env).path, in_res.string());
  EXPECT_TRUE(contains_line(log(), "Found JAR: " + in_res.string()));
}

TEST_F(FindServerJarTest, MissingEverywhereGivesTheQuotedDirectory) {
  TempDir res;
  auto found = find_server_jar(res.path(), DiscoveryEnv{std::nullopt, {}});
  EXPECT_FALSE(found.path);
  EXPECT_EQ(found.error,
            "Cannot find dravik-server-*.jar in \"" + (res.path() / "server").string() + "\"");
}

// Points PATH at one directory for the duration of a test.
class PathOverride {
 public:
  explicit PathOverride(const fs::path& dir) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", dir.c_str(), 1);
  }
  ~PathOverride() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

class FindJavaTest : public LogFixture {};

TEST_F(FindJavaTest, BundledRuntimeWins) {
  TempDir res;
  auto java = res.touch("jre/bin/java");
  EXPECT_EQ(find_java(res.path(), DiscoveryEnv{std::nullopt, {}}), java.string());
  auto lines = log();
  EXPECT_TRUE(
      contains_line(lines, "Checking bundled JRE at: \"" + java.string() + "\" exists=true"));
  EXPECT_TRUE(contains_line(lines, "Using bundled JRE (Resources): " + java.string()));
}

TEST_F(FindJavaTest, SameDirectoryChecksTwiceThenFallsBack) {
  TempDir res, installed;
  auto system_java = installed.touch("bin/java");
  DiscoveryEnv env{res.path() / "korvane-desktop", {"/nonexistent/java", system_java.string()}};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(find_java(res.path(), env), system_java.string());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[java-launcher] Using system Java: " + system_java.string() + "\n");
  auto lines = log();
  const std::string candidate = "\"" + (res.path() / "jre/bin/java").string() + "\" exists=false";
  EXPECT_TRUE(contains_line(lines, "Checking bundled JRE at: " + candidate));
  EXPECT_TRUE(contains_line(lines, "Checking exe-relative JRE at: " + candidate));
}

TEST_F(FindJavaTest, ExeRelativeAndAlternativeFolders) {
  TempDir res, exe;
  auto beside = exe.touch("jre/bin/java");
  EXPECT_EQ(find_java(res.path(), DiscoveryEnv{exe.path() / "korvane-desktop", {}}),
            beside.string());
  EXPECT_TRUE(contains_line(log(), "Using bundled JRE (exe-relative): " + beside.string()));

  auto alt = res.touch("jre-x64/bin/java");
  EXPECT_EQ(find_java(res.path(), DiscoveryEnv{std::nullopt, {}}), alt.string());
}

TEST_F(FindJavaTest, JavaOnPathExitingNonZeroWithBannerIsAccepted) {
  TempDir res, bin;
  bin.script("java", "echo 'openjdk version \"21.0.2\" 2024-01-16' >&2\necho second >&2\nexit 1\n");
  PathOverride path(bin.path());
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(find_java(res.path(), DiscoveryEnv{std::nullopt, {}}), "java");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[java-launcher] Using system Java: openjdk version \"21.0.2\" 2024-01-16\n");
}

TEST_F(FindJavaTest, SilentFailingJavaOnPathIsRejectedAndEveryPlaceListed) {
  TempDir res, bin;
  bin.script("java", "exit 3\n");
  PathOverride path(bin.path());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(find_java(res.path(), DiscoveryEnv{std::nullopt, {"/opt/a/java", "/opt/b/java"}}),
            std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[java-launcher] No Java found! Searched:\n  - \"" +
                (res.path() / "jre/bin/java").string() + "\"\n  - \"" +
                (res.path() / "jre-x64/bin/java").string() +
                "\"\n  - /opt/a/java\n  - /opt/b/java\n  - system PATH\n");
}

TEST_F(FindJavaTest, NoJavaOnPathAtAll) {
  TempDir res, empty;
  PathOverride path(empty.path());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(find_java(res.path(), DiscoveryEnv{std::nullopt, {}}), std::nullopt);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("  - system PATH\n"));
}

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
  EXPECT_EQ(args[8], "-Ddravik.app.resources=" + res.path().string());
  EXPECT_EQ(args[9], "-XX:SharedArchiveFile=" + cds.string());
  EXPECT_EQ(args[10], "-jar");
}

class BackendProcessTest : public LogFixture {
 protected:
  void TearDown() override {
    ::testing::internal::CaptureStdout();
    shutdown_backend();
    ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(BackendProcessTest, StartLogsInOrderCopiesOutputAndStopsOnce) {
  TempDir res;
  res.touch("server/app-cds.jsa");
  // A stand-in runtime that echoes its arguments, writes a CRLF line, a blank line and a line on
  // standard error, then keeps running until it is killed.
  auto java = res.script("fake-java",
                         "printf 'args %s\\r\\n' \"$#\"\nprintf '\\n'\necho 'oops' >&2\n"
                         "exec sleep 60\n");
  ASSERT_EQ(start_backend(java.string(), "the.jar", res.path()), std::nullopt);
  ASSERT_TRUE(wait_for_log("[backend-stdout] args 14"));
  ASSERT_TRUE(wait_for_log("[backend-stderr] oops"));
  auto lines = log();
  auto cds = index_of_prefix(lines, "Using CDS archive: -XX:SharedArchiveFile=");
  auto starting =
      index_of_prefix(lines, "Starting: " + java.string() + " -XX:TieredStopAtLevel=1 ");
  auto spawned = index_of_prefix(lines, "Java process spawned, PID: ");
  ASSERT_GE(cds, 0);
  EXPECT_LT(cds, starting);
  EXPECT_LT(starting, spawned);
  EXPECT_TRUE(contains_line(lines, "[backend-stdout] "));
  EXPECT_EQ(lines[static_cast<std::size_t>(starting)],
            "Starting: " + java.string() +
                " -XX:TieredStopAtLevel=1 -Dspring.jmx.enabled=false --add-opens "
                "java.base/java.nio=org.apache.arrow.memory.core,ALL-UNNAMED --add-opens "
                "java.base/java.lang=ALL-UNNAMED --add-opens java.base/java.util=ALL-UNNAMED "
                "-Ddravik.app.resources=" +
                res.path().string() +
                " -XX:SharedArchiveFile=" + (res.path() / "server/app-cds.jsa").string() +
                " -jar the.jar --server.port=8899 --spring.profiles.active=prod");

  std::uint32_t pid;
  {
    std::lock_guard lock(BACKEND_PROCESS.mutex);
    ASSERT_TRUE(BACKEND_PROCESS.process);
    pid = BACKEND_PROCESS.process->pid;
  }
  ::testing::internal::CaptureStdout();
  shutdown_backend();
  shutdown_backend();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[java-launcher] Shutting down backend (PID: " + std::to_string(pid) +
                     ")...\n[java-launcher] Backend exited: ExitStatus(ExitStatus(9))\n");
  EXPECT_TRUE(wait_for_log("[backend-stdout] Stream ended"));
  EXPECT_TRUE(wait_for_log("[backend-stderr] Stream ended"));
  EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0);  // gone and reaped
}

TEST_F(BackendProcessTest, BackendThatEndsByItselfIsReportedAtShutdown) {
  TempDir res;
  auto java = res.script("fake-java", "echo bye\nexit 3\n");
  ASSERT_EQ(start_backend(java.string(), "the.jar", res.path()), std::nullopt);
  ASSERT_TRUE(wait_for_log("[backend-stdout] Stream ended"));
  EXPECT_EQ(index_of_prefix(log(), "Using CDS archive"), -1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::testing::internal::CaptureStdout();
  shutdown_backend();
  EXPECT_THAT(::testing::internal::GetCapturedStdout(),
              HasSubstr("[java-launcher] Backend exited: ExitStatus(ExitStatus(768))\n"));
}

// The startup thread is never joined: a backend it starts after the application began exiting
// must not outlive the shell.
TEST_F(BackendProcessTest, AfterTheExitNoBackendSurvives) {
  TempDir res;
  auto java = res.script("fake-java", "exec sleep 60\n");
  ASSERT_EQ(start_backend(java.string(), "the.jar", res.path()), std::nullopt);
  std::uint32_t running;
  {
    std::lock_guard lock(BACKEND_PROCESS.mutex);
    ASSERT_TRUE(BACKEND_PROCESS.process);
    running = BACKEND_PROCESS.process->pid;
  }
  ::testing::internal::CaptureStdout();
  close_backend_slot();
  auto late = start_backend(java.string(), "the.jar", res.path());
  std::string out = ::testing::internal::GetCapturedStdout();
  {
    std::lock_guard lock(BACKEND_PROCESS.mutex);
    EXPECT_FALSE(BACKEND_PROCESS.process);
    BACKEND_PROCESS.closed = false;  // the slot is process-wide; later tests start afresh
  }
  EXPECT_EQ(late, std::optional<std::string>("the application is exiting"));
  EXPECT_NE(::kill(static_cast<pid_t>(running), 0), 0);
  // The last spawn line is the late one's.
  std::string late_pid;
  for (const auto& l : log())
    if (l.rfind("Java process spawned, PID: ", 0) == 0) late_pid = l.substr(27);
  ASSERT_FALSE(late_pid.empty());
  ASSERT_NE(late_pid, std::to_string(running));
  EXPECT_NE(::kill(std::stoi(late_pid), 0), 0) << "the late backend is still running";
  EXPECT_EQ(out, "[java-launcher] Shutting down backend (PID: " + std::to_string(running) +
                     ")...\n[java-launcher] Backend exited: ExitStatus(ExitStatus(9))\n"
                     "[java-launcher] Shutting down backend (PID: " +
                     late_pid +
                     ")...\n[java-launcher] Backend exited: ExitStatus(ExitStatus(9))\n");
}

TEST_F(BackendProcessTest, SpawnFailureReturnsTheSystemError) {
  TempDir res;
  auto error = start_backend((res.path() / "no-such-java").string(), "the.jar", res.path());
  ASSERT_TRUE(error);
  EXPECT_THAT(*error, HasSubstr("No such file or directory"));
  EXPECT_TRUE(contains_line(log(), "Failed to spawn Java: " + *error));
  std::lock_guard lock(BACKEND_PROCESS.mutex);
  EXPECT_FALSE(BACKEND_PROCESS.process);
}

class CopyOutputTest : public LogFixture {};

TEST_F(CopyOutputTest, LinesAreTrimmedAndInvalidUtf8EndsTheStream) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string bytes = "first\r\n\nsecond\n\xff\xfe bad\nnever\n";
  ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // The writer stays open: the copier must stop on the bad line alone.
  std::thread copier(copy_backend_output, fds[0], std::string("[backend-stdout]"));
  copier.join();
  auto lines = log();
  EXPECT_EQ(lines,
            (std::vector<std::string>{"[backend-stdout] first", "[backend-stdout] ",
                                      "[backend-stdout] second", "[backend-stdout] Stream ended"}));
  ::close(fds[1]);
}

TEST_F(CopyOutputTest, LastLineWithoutLineFeedAndLongLines) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string long_line(20000, 'x');
  std::thread writer([&] {
    std::string bytes = long_line + "\n中文\ntail";
    [[maybe_unused]] auto n = ::write(fds[1], bytes.data(), bytes.size());
    ::close(fds[1]);
  });
  copy_backend_output(fds[0], "[backend-stderr]");
  writer.join();
  EXPECT_EQ(log(),
            (std::vector<std::string>{"[backend-stderr] " + long_line, "[backend-stderr] 中文",
                                      "[backend-stderr] tail", "[backend-stderr] Stream ended"}));
}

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
  ASSERT_GE(raw.size(), 15u);
  EXPECT_EQ(raw[0], '[');
  EXPECT_EQ(raw[3], ':');
  EXPECT_EQ(raw[9], '.');
  EXPECT_EQ(raw.substr(13, 2), "] ");

  set_startup_log_path(dir.path() / "missing" / "dir" / kStartupLogName);
  create_startup_log();
  log_startup("goes nowhere");
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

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

TEST(ParserTest, Tasklist) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"\"java.exe\",\"4242\",\"Console\",\"1\",\"312,456 K\"\r\n", "java.exe"},
      {"INFO: No tasks are running which match the specified criteria.\r\n",
       "INFO: No tasks are running which match the specified criteria."},
      {"", std::nullopt},
  };
  for (const auto& [out, name] : cases) EXPECT_EQ(parse_tasklist_name(out), name) << out;
}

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

}  // namespace
}  // namespace korvane::shell::testing
