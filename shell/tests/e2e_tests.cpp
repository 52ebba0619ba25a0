// The real shell under a virtual display, with the real Java runtime and the real server: page
// state is read through the web engine's remote debugging port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <httplib.h>

#include <sys/stat.h>

#include "access_token.h"
#include "devtools.h"
#include "java_launcher.h"
#include "shell_launch.h"
#include "support.h"

extern char** environ;

namespace korvane::shell::testing {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;
using nlohmann::json;

// One virtual display for the whole test program.
struct Display {
  static const std::string& name() {
    static VirtualDisplay display("1920x1080x24");
    return display.name();
  }
};

// The staged application copied into a temporary directory: the shell executable and, unless
// asked otherwise, the server folder. Its startup log is written there.
template <class F>
std::vector<pid_t> processes_where(F&& matches) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (matches(entry.path())) out.push_back(std::stoi(name));
  }
  return out;
}

class ShellApp {
 public:
  explicit ShellApp(bool with_server, const std::string& dir_name = "app",
                    const char* exe = KORVANE_DESKTOP_EXE) {
    dir_ = tmp_.path() / dir_name;
    fs::create_directories(dir_);
    fs::copy_file(exe, dir_ / "korvane-desktop");
    if (with_server) fs::create_directory_symlink(KORVANE_STAGED_SERVER_DIR, dir_ / "server");
    fs::create_directories(tmp_.path() / "home");
    fs::create_directories(tmp_.path() / "run");
    // Stand-ins for the system's link and mail openers: they record what they are given.
    for (const char* opener : {"bin/xdg-open", "bin/xdg-email"})
      tmp_.script(opener, "echo \"$1\" >> '" + (tmp_.path() / "opened.txt").string() + "'\n");
    ::chmod((tmp_.path() / "run").c_str(), 0700);
    debug_port_ = free_port();
  }
  ~ShellApp() {
    for (pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    // A shell this one restarted is not our child, and a backend it left must not hold the port
    // for the next test.
    for (pid_t pid : shells()) ::kill(pid, SIGKILL);
    for (pid_t pid : backends()) ::kill(pid, SIGKILL);
    eventually([&] { return shells().empty() && backends().empty(); }, 5s);
  }

  // The running shells of this copy of the application (its own and any it restarted).
  std::vector<pid_t> shells() const {
    return processes_where([&](const fs::path& proc) {
      std::error_code ec;
      return fs::read_symlink(proc / "exe", ec) == dir_ / "korvane-desktop";
    });
  }
  // The backends started for this copy: their command line names its resource directory.
  std::vector<pid_t> backends() const {
    const std::string marker = "-Ddravik.app.resources=" + dir_.string();
    return processes_where([&](const fs::path& proc) {
      std::string cmdline = read_file(proc / "cmdline");
      for (std::size_t at = 0; at < cmdline.size();) {
        std::size_t end = cmdline.find('\0', at);
        if (end == std::string::npos) end = cmdline.size();
        if (cmdline.compare(at, end - at, marker) == 0) return true;
        at = end + 1;
      }
      return false;
    });
  }

  // Starts one shell process; returns its pid.
  pid_t launch(const std::string& tag = "shell", const std::vector<std::string>& extra_env = {}) {
    // The stand-ins for the system's link openers come first on the path.
    const pid_t pid = launch_shell({.exe = dir_ / "korvane-desktop",
                                    .display = Display::name(),
                                    .root = tmp_.path(),
                                    .debug_port = debug_port_,
                                    .bin_dir = tmp_.path() / "bin",
                                    .env = extra_env,
                                    .tag = tag});
    pids_.push_back(pid);
    return pid;
  }

  // The exit code once the process ends within the limit.
  std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    std::optional<int> code;
    eventually(
        [&] {
          int status = 0;
          if (::waitpid(pid, &status, WNOHANG) != pid) return false;
          code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          std::erase(pids_, pid);
          return true;
        },
        limit);
    return code;
  }

  std::optional<DevToolsTarget> page(const std::string& name) {
    for (const auto& t : list_targets(debug_port_))
      if (t.url == "korvane://app/" + name || t.url == name) return t;
    return std::nullopt;
  }

  // Evaluates in the named page, retrying until the page is there and gives a value.
  std::optional<json> eval(const std::string& page_name, const std::string& expression,
                           std::chrono::milliseconds limit = 30s) {
    std::optional<json> value;
    eventually(
        [&] {
          auto target = page(page_name);
          if (!target) return false;
          PageSession session(debug_port_, *target);
          value = session.evaluate(expression);
          return value.has_value() && !value->is_null();
        },
        limit);
    return value;
  }

  bool wait_until(const std::string& page_name, const std::string& expression,
                  std::chrono::milliseconds limit) {
    return eventually(
        [&] {
          auto v = eval(page_name, expression, 1ms);
          return v && v->is_boolean() && v->get<bool>();
        },
        limit);
  }

  std::vector<std::string> log() const { return log_texts(dir_ / kStartupLogName); }
  fs::path home() const { return tmp_.path() / "home"; }
  fs::path data_dir() const { return tmp_.path() / "home/data/korvane-desktop"; }
  std::string output(const std::string& tag, const char* stream) const {
    return read_file(tmp_.path() / (tag + "." + stream));
  }
  const fs::path& dir() const { return dir_; }
  std::string opened() const { return read_file(tmp_.path() / "opened.txt"); }

 private:
  TempDir tmp_;
  fs::path dir_;
  std::uint16_t debug_port_ = 0;
  std::vector<pid_t> pids_;
};

void expect_in_order(const std::vector<std::string>& lines,
                     const std::vector<std::string>& prefixes) {
  std::ptrdiff_t last = -1;
  for (const auto& p : prefixes) {
    std::ptrdiff_t found = -1;
    for (std::size_t i = static_cast<std::size_t>(last + 1); i < lines.size(); ++i)
      if (lines[i].rfind(p, 0) == 0) {
        found = static_cast<std::ptrdiff_t>(i);
        break;
      }
    EXPECT_GE(found, 0) << "missing after line " << last << ": " << p;
    if (found >= 0) last = found;
  }
}

const char kSplashState[] = R"JS(JSON.stringify({
  status: document.getElementById('status').textContent,
  dot0: document.getElementById('dot-0').className,
  dot1: document.getElementById('dot-1').className,
  panel: document.getElementById('error-panel').className,
  msg: document.getElementById('error-msg').textContent,
  hint: document.getElementById('error-hint').textContent,
  spinner: document.getElementById('spinner').className,
}))JS";

json splash_state(ShellApp& app) {
  auto v = app.eval("splash.html", kSplashState);
  return v && v->is_string() ? json::parse(v->get<std::string>()) : json();
}

class ShellEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Display::name().empty() || Display::name() == ":") << "Xvfb did not start";
    ASSERT_TRUE(check_port_free(BACKEND_PORT).free) << "port 8899 is taken before the test";
  }
};

TEST_F(ShellEndToEnd, StartsTheBackendShowsTheWorkbenchAndStopsOnClose) {
  ShellApp app(true);
  pid_t pid = app.launch();

  // The splash page gets the protocol and nothing of the shell.
  ASSERT_TRUE(app.wait_until(
      "splash.html", "document.readyState === 'complete' && !!document.getElementById('dot-4')",
      30s));
  auto splash = app.eval("splash.html",
                         "JSON.stringify([typeof updateStep, typeof showError, typeof allDone, "
                         "typeof window.korvaneShell, typeof qt, "
                         "document.querySelectorAll('.step-dot').length])");
  ASSERT_TRUE(splash);
  EXPECT_EQ(*splash, R"(["function","function","function","undefined","undefined",5])");

  ASSERT_TRUE(app.wait_until("index.html", "document.visibilityState === 'visible'", 90s))
      << app.output("shell", "err");
  EXPECT_TRUE(eventually([&] { return !app.page("splash.html"); }, 10s)) << "splash not closed";

  // The workbench page: its origin is the app's, the server accepts it, the bridge is there and
  // grants restart but not exit.
  auto page = app.eval("index.html",
                       "fetch('http://localhost:8899/api/v1/connections/ready')"
                       ".then(r => r.json()).then(b => JSON.stringify({origin: location.origin, "
                       "ready: b.data.ready, bridge: typeof window.korvaneShell}))");
  ASSERT_TRUE(page);
  EXPECT_EQ(json::parse(page->get<std::string>()),
            json({{"origin", "korvane://app"}, {"ready", true}, {"bridge", "object"}}));
  auto exit_refused =
      app.eval("index.html", "window.korvaneShell.exit(3).then(() => 'granted', e => e.message)");
  ASSERT_TRUE(exit_refused);
  EXPECT_EQ(*exit_refused, "not allowed: process.exit");

  auto lines = app.log();
  expect_in_order(
      lines,
      {"=== Startup flow begins ===", "Resource path: ", "Exe path: ", "Checking bundled JRE at: ",
       "Found JAR: ", "Stage 0 done: environment OK",
       "Starting: ", "Java process spawned, PID: ", "Stage 1 done: backend process started",
       "Starting health check polling...", "Backend ready after ", "Stage 2 done: backend ready",
       "Backend connections loaded successfully", "Stage 3 done: connections loaded",
       "All startup stages complete, showing main window"});
  EXPECT_GE(index_of_prefix(lines, "[backend-stdout] "), 0);
  EXPECT_TRUE(check_port_free(BACKEND_PORT).free == false);

  // Closing the main window stops the backend and ends the process.
  app.eval("index.html", "setTimeout(() => window.close(), 50), true");
  auto code = app.wait_exit(pid, 20s);
  ASSERT_TRUE(code) << "the shell did not exit";
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(check_port_free(BACKEND_PORT).free);
  const std::string out = app.output("shell", "out");
  EXPECT_THAT(out, HasSubstr("[java-launcher] Shutting down backend (PID: "));
  EXPECT_THAT(out, HasSubstr("[java-launcher] Backend exited: killed by signal 9 (SIGKILL)"));
  lines = app.log();
  expect_in_order(lines, {"[vantle] Main window closed, shutting down...",
                          "[vantle] Application exiting, shutting down backend..."});
  EXPECT_TRUE(contains_line(lines, "[backend-stdout] Stream ended"));
  EXPECT_TRUE(contains_line(lines, "[backend-stderr] Stream ended"));
  EXPECT_EQ(index_of_prefix(lines, "[java-launcher]"), -1) << "shutdown lines belong on stdout";
}

// A termination signal at any moment of the life of the shell ends it cleanly through its normal
// exit: the backend is stopped (or never started) and the web engine is torn down without a crash.
TEST_F(ShellEndToEnd, TerminationSignalEndsTheShellCleanlyAtAnyMoment) {
  struct Case {
    const char* moment;
    int signal;
    std::function<bool(ShellApp&)> reached;
    bool backend_was_running;
  };
  const std::vector<Case> cases = {
      {"on the splash, before the backend", SIGTERM,
       [](ShellApp& app) {
         return app.wait_until("splash.html", "document.readyState === 'complete'", 60s);
       },
       false},
      {"while the backend starts", SIGINT,
       [](ShellApp& app) {
         return eventually(
             [&] { return index_of_prefix(app.log(), "Java process spawned, PID: ") >= 0; }, 60s);
       },
       true},
      {"with the workbench shown", SIGTERM,
       [](ShellApp& app) {
         return app.wait_until("index.html", "document.visibilityState === 'visible'", 90s);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moment);
    ShellApp app(true);
    pid_t pid = app.launch();
    ASSERT_TRUE(c.reached(app)) << app.output("shell", "err");
    ::kill(pid, c.signal);
    auto code = app.wait_exit(pid, 30s);
    ASSERT_TRUE(code) << "the shell did not end";
    EXPECT_EQ(*code, 0) << app.output("shell", "err");
    EXPECT_TRUE(contains_line(app.log(), "[vantle] Application exiting, shutting down backend..."));
    // Nothing is left behind, not even a backend the startup thread was about to start.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(app.backends(), std::vector<pid_t>{});
    EXPECT_TRUE(check_port_free(BACKEND_PORT).free);
    if (c.backend_was_running)
      EXPECT_THAT(app.output("shell", "out"), HasSubstr("[java-launcher] Backend exited: "));
  }
}

TEST_F(ShellEndToEnd, RestartRequestHandsOverToAFreshShellPromptly) {
  ShellApp app(true);
  pid_t first = app.launch();
  ASSERT_TRUE(app.wait_until("index.html", "document.visibilityState === 'visible'", 90s));
  const auto asked = std::chrono::steady_clock::now();
  // Asked after this evaluation has answered: the page goes with its process.
  app.eval("index.html", "setTimeout(() => window.korvaneShell.restart(), 50), true");
  auto code = app.wait_exit(first, 30s);
  ASSERT_TRUE(code) << "the first shell did not end";
  EXPECT_EQ(*code, 0);
  // The old instance lets go of the single-instance name, the backend and its port at once; a
  // process lingering for many seconds (its web engine helpers held by the new one) is a fault.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
  EXPECT_THAT(app.output("shell", "out"), HasSubstr("[java-launcher] Backend exited: "));

  // The new process starts a new startup log (without the old one's exit line), starts its own
  // backend and shows the workbench.
  EXPECT_TRUE(eventually(
      [&] {
        auto lines = app.log();
        return contains_line(lines, "All startup stages complete, showing main window") &&
               !contains_line(lines, "[vantle] Application exiting, shutting down backend...");
      },
      90s));
  const std::vector<pid_t> fresh = app.shells();
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_NE(fresh.front(), first);
  EXPECT_EQ(app.backends().size(), 1u);
  EXPECT_TRUE(app.wait_until("index.html", "document.visibilityState === 'visible'", 30s));
  ::kill(fresh.front(), SIGTERM);
  EXPECT_TRUE(eventually([&] { return app.shells().empty(); }, 20s));
  EXPECT_TRUE(check_port_free(BACKEND_PORT).free);
}

// Development build: the workbench page comes from the development server's origin and keeps the
// shell bridge there; the splash stays the embedded page. The release build ignores the request.
TEST_F(ShellEndToEnd, DevelopmentServerPageOnlyInTheDevelopmentBuild) {
#ifndef KORVANE_DESKTOP_DEV_EXE
  GTEST_SKIP() << "the development shell is not built";
#else
  httplib::Server dev;
  dev.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>dev workbench</title><p>from the dev server</p>",
                    "text/html");
  });
  ASSERT_TRUE(dev.bind_to_port("127.0.0.1", 5199)) << "port 5199 is taken";
  std::thread serving([&] { dev.listen_after_bind(); });
  bool loaded = false, release_embedded = false;
  std::optional<json> page;
  std::string dev_err, release_err;
  bool splash_there = false;
  {
    ShellApp app(false, "app", KORVANE_DESKTOP_DEV_EXE);
    app.launch("shell", {"KORVANE_DEV_SERVER=1"});
    loaded = app.wait_until("http://localhost:5199/", "document.title === 'dev workbench'", 60s);
    page = app.eval("http://localhost:5199/", "typeof window.korvaneShell");
    splash_there = app.page("splash.html").has_value();
    dev_err = app.output("shell", "err");
  }
  {
    ShellApp app(false);
    app.launch("shell", {"KORVANE_DEV_SERVER=1"});
    release_embedded =
        app.wait_until("index.html", "location.href === 'korvane://app/index.html'", 60s);
    release_err = app.output("shell", "err");
  }
  dev.stop();
  serving.join();
  ASSERT_TRUE(loaded) << dev_err;
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, "object");
  EXPECT_TRUE(splash_there);
  EXPECT_THAT(dev_err, HasSubstr("Loading the workbench from the development server "
                                 "http://localhost:5199/"));
  EXPECT_TRUE(release_embedded) << release_err;
  EXPECT_THAT(release_err, ::testing::Not(HasSubstr("development server")));
#endif
}

// Web, mail and telephone links that open a new window go to the system's handler; navigation
// away from the app origin is refused and its address handed over too; nothing else leaves.
TEST_F(ShellEndToEnd, LinksGoToTheSystemAndThePageStaysHome) {
  ShellApp app(false);
  app.launch();
  ASSERT_TRUE(app.wait_until("index.html", "document.readyState === 'complete'", 60s))
      << app.output("shell", "err");
  struct Case {
    const char* action;
    std::string expression;
    const char* handed_over;  // nullptr: nothing may reach the system
  };
  auto click = [](const std::string& anchor) {
    return "(() => { const a = document.createElement('a'); " + anchor +
           " a.innerHTML = '<span>go</span>'; document.body.appendChild(a); "
           "a.firstChild.click(); a.remove(); return true; })()";
  };
  const std::vector<Case> cases = {
      {"a click inside a web link", click("a.target = '_blank'; a.href = 'https://example.org/a';"),
       "https://example.org/a"},
      {"a mail link", click("a.target = '_blank'; a.href = 'mailto:team@example.org';"),
       "mailto:team@example.org"},
      {"a file link", click("a.target = '_blank'; a.href = 'file:///etc/passwd';"), nullptr},
      {"navigation away", "location.href = 'https://example.org/away', true",
       "https://example.org/away"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    const std::string before = app.opened();
    ASSERT_TRUE(app.eval("index.html", c.expression));
    if (c.handed_over) {
      EXPECT_TRUE(eventually([&] { return app.opened() == before + c.handed_over + "\n"; }, 10s))
          << app.opened();
    } else {
      std::this_thread::sleep_for(2s);
      EXPECT_EQ(app.opened(), before);
    }
    // The workbench page is still the app's own.
    EXPECT_TRUE(app.wait_until("index.html", "location.href === 'korvane://app/index.html'", 5s));
  }
}

TEST_F(ShellEndToEnd, MissingArchiveShowsItsPanelExactlyAndKeepsMainHidden) {
  // A directory name with an apostrophe, a line separator and a carriage return: the message
  // must reach the panel unchanged.
  const std::string dir_name = "it's\xE2\x80\xA8odd\rdir";
  ShellApp app(false, dir_name);
  app.launch();
  ASSERT_TRUE(app.wait_until(
      "splash.html", "document.getElementById('error-panel').classList.contains('show')", 60s))
      << app.output("shell", "err");
  auto state = splash_state(app);
  const std::string quoted_dir =
      "\"" + app.dir().parent_path().string() + "/it's\xE2\x80\xA8odd\\rdir/server\"";
  EXPECT_EQ(state["msg"],
            "Application file not found: Cannot find dravik-server-*.jar in " + quoted_dir);
  EXPECT_EQ(state["hint"], "The server JAR file is missing. Please reinstall the application.");
  EXPECT_EQ(state["status"], "Startup failed");
  EXPECT_EQ(state["dot0"], "step-dot error");
  EXPECT_EQ(state["spinner"], "error");
  auto hidden = app.eval("index.html", "document.visibilityState");
  ASSERT_TRUE(hidden);
  EXPECT_EQ(*hidden, "hidden");
  auto lines = app.log();
  EXPECT_TRUE(contains_line(
      lines, "Startup failed: JarNotFound(\"Cannot find dravik-server-*.jar in \\\"" +
                 app.dir().parent_path().string() + "/it's\xE2\x80\xA8odd\\\\rdir/server\\\"\")"));
  EXPECT_EQ(index_of_prefix(lines, "Starting: "), -1);
}

TEST_F(ShellEndToEnd, OccupiedPortNamesItsOwner) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(BACKEND_PORT);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);

  ShellApp app(true);
  app.launch();
  ASSERT_TRUE(app.wait_until(
      "splash.html", "document.getElementById('error-panel').classList.contains('show')", 60s));
  auto state = splash_state(app);
  ::close(fd);
  const std::string owner = "shell_e2e_tests (PID: " + std::to_string(::getpid()) + ")";
  EXPECT_EQ(state["msg"], "Port 8899 is already in use");
  EXPECT_EQ(state["hint"], "Process occupying the port: " + owner +
                               "\n\nPlease close that process and restart, or run:\n  taskkill "
                               "/PID <pid> /F");
  EXPECT_TRUE(contains_line(
      app.log(), "Startup failed: PortInUse { port: 8899, process_info: \"" + owner + "\" }"));
  EXPECT_EQ(index_of_prefix(app.log(), "Starting: "), -1);
}

TEST_F(ShellEndToEnd, SecondStartHandsOverAndExits) {
  ShellApp app(false);
  pid_t first = app.launch("first");
  ASSERT_TRUE(app.wait_until(
      "splash.html", "document.getElementById('error-panel').classList.contains('show')", 60s));
  pid_t second = app.launch("second");
  auto code = app.wait_exit(second, 20s);
  ASSERT_TRUE(code) << "the second start did not end";
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0) << "the first shell ended";
  // The hand-over does not reveal the main window during a (here failed) start.
  auto hidden = app.eval("index.html", "document.visibilityState");
  ASSERT_TRUE(hidden);
  EXPECT_EQ(*hidden, "hidden");
  EXPECT_EQ(app.output("second", "out"), "");
}

// Two starts at the same moment: exactly one shell goes on (with one backend); the other hands
// over to it and ends.
TEST_F(ShellEndToEnd, SimultaneousStartsLeaveOneShell) {
  ShellApp app(true);
  pid_t a = app.launch("a");
  pid_t b = app.launch("b");
  ASSERT_TRUE(app.wait_until("index.html", "document.visibilityState === 'visible'", 90s))
      << app.output("a", "err") << app.output("b", "err");
  const bool a_ended = app.wait_exit(a, 1ms).has_value();
  const bool b_ended = app.wait_exit(b, 1ms).has_value();
  EXPECT_NE(a_ended, b_ended) << "exactly one of the two starts must end";
  EXPECT_EQ(app.shells().size(), 1u);
  EXPECT_EQ(app.backends().size(), 1u);
}

// A shell killed outright takes its backend with it: the port is free for the next start.
TEST_F(ShellEndToEnd, KilledShellLeavesNoBackend) {
  ShellApp app(true);
  pid_t pid = app.launch();
  ASSERT_TRUE(eventually([&] { return app.backends().size() == 1; }, 60s));
  ::kill(pid, SIGKILL);
  app.wait_exit(pid, 10s);
  EXPECT_TRUE(eventually([&] { return app.backends().empty(); }, 10s));
  EXPECT_TRUE(eventually([&] { return check_port_free(BACKEND_PORT).free; }, 10s));
}

// A runtime that ends at once (a corrupt archive) is reported at once, with its own words, on a
// panel that names the log, wraps and scrolls, and can be closed, which ends the application.
TEST_F(ShellEndToEnd, BackendEndingDuringStartIsReportedAtOnceAndThePanelCloses) {
  ShellApp app(false, "app with a long directory name that has to wrap inside the panel " +
                          std::string(80, 'x'));
  fs::create_directories(app.dir() / "server");
  std::ofstream(app.dir() / "server/dravik-server-1.2.2.jar") << "this is not a zip archive";
  pid_t pid = app.launch();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(app.wait_until(
      "splash.html", "document.getElementById('error-panel').classList.contains('show')", 60s))
      << app.output("shell", "err");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "not reported at once";
  auto state = splash_state(app);
  EXPECT_THAT(state["msg"].get<std::string>(),
              HasSubstr("Backend service stopped during startup (exit code 1)"));
  EXPECT_THAT(state["hint"].get<std::string>(), HasSubstr("Invalid or corrupt jarfile"));
  EXPECT_THAT(state["hint"].get<std::string>(),
              HasSubstr("The full log is in:\n" + (app.dir() / kStartupLogName).string()));
  EXPECT_EQ(state["dot1"], "step-dot done");
  EXPECT_TRUE(contains_line(app.log(), "Backend process exited before answering the health check"));
  EXPECT_EQ(index_of_prefix(app.log(), "Health check timed out"), -1);

  // The panel stays inside the window: long text wraps, the rest scrolls; the mark is the
  // windows' icon.
  auto layout = app.eval("splash.html", R"JS(JSON.stringify((() => {
    const panel = document.getElementById('error-panel');
    const scroll = document.getElementById('error-scroll');
    const close = document.getElementById('error-close').getBoundingClientRect();
    const logo = document.querySelector('.logo');
    return {
      inside: panel.getBoundingClientRect().bottom <= window.innerHeight && close.bottom <= window.innerHeight,
      noSideways: scroll.scrollWidth <= scroll.clientWidth,
      scrolls: getComputedStyle(scroll).overflowY,
      logo: logo.tagName + ' ' + logo.getAttribute('src') + ' ' + (logo.complete && logo.naturalWidth),
    };
  })()))JS");
  ASSERT_TRUE(layout);
  EXPECT_EQ(json::parse(layout->get<std::string>()), json({{"inside", true},
                                                           {"noSideways", true},
                                                           {"scrolls", "auto"},
                                                           {"logo", "IMG splash-logo.png 128"}}));

  app.eval("splash.html",
           "setTimeout(() => document.getElementById('error-close').click(), 50), true");
  auto code = app.wait_exit(pid, 20s);
  ASSERT_TRUE(code) << "closing the panel did not end the application";
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(contains_line(app.log(), "[vantle] Splash closed by the user, exiting..."));
  EXPECT_THAT(app.output("shell", "out"), HasSubstr("[java-launcher] Backend exited: exit code 1"));
}

// The page learns of a backend that dies under it: the workbench shows the stopped banner, whose
// button restarts the application with a new backend. The shell hands the page the backend's
// access token (empty without one).
TEST_F(ShellEndToEnd, ABackendThatDiesIsToldToThePageWhichRestarts) {
  ShellApp app(true);
  fs::create_directories(app.data_dir());
  ::chmod(app.data_dir().c_str(), 0700);
  {
    std::ofstream token(app.data_dir() / kAccessTokenFile);
    token << "0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9";
  }
  ::chmod((app.data_dir() / kAccessTokenFile).c_str(), 0600);
  pid_t first = app.launch();
  ASSERT_TRUE(app.wait_until("index.html", "document.visibilityState === 'visible'", 90s))
      << app.output("shell", "err");
  auto token = app.eval("index.html", "window.korvaneShell.accessToken()");
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, read_access_token(app.data_dir()));
  EXPECT_NE(*token, "");
  auto running = app.eval("index.html", "window.korvaneShell.backendState()");
  ASSERT_TRUE(running);
  EXPECT_EQ(*running, "running");
  EXPECT_TRUE(app.wait_until(
      "index.html", "!document.querySelector('[data-testid=backend-stopped-banner]')", 5s));

  const std::vector<pid_t> backends = app.backends();
  ASSERT_EQ(backends.size(), 1u);
  ::kill(backends.front(), SIGKILL);
  EXPECT_TRUE(app.wait_until(
      "index.html", "!!document.querySelector('[data-testid=backend-stopped-banner]')", 15s));
  auto stopped = app.eval("index.html", "window.korvaneShell.backendState()");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, "stopped");
  EXPECT_TRUE(contains_line(app.log(),
                            "[vantle] Backend exited unexpectedly: killed by signal 9 (SIGKILL)"));

  app.eval("index.html",
           "setTimeout(() => document.querySelector('[data-testid=backend-restart]').click(), 50), "
           "true");
  ASSERT_TRUE(app.wait_exit(first, 30s)) << "the shell did not restart";
  EXPECT_TRUE(eventually(
      [&] {
        return app.backends().size() == 1 &&
               contains_line(app.log(), "All startup stages complete, showing main window");
      },
      90s));
  EXPECT_TRUE(app.wait_until("index.html", "document.visibilityState === 'visible'", 30s));
  EXPECT_TRUE(app.wait_until(
      "index.html", "!document.querySelector('[data-testid=backend-stopped-banner]')", 5s));
}

// Whether a window of the shell whose title holds `title` shows within the limit.
// xdotool gives up on an X error when a window goes away while it walks the window tree (other
// windows of the shell come and go meanwhile), so it is asked again until the limit.
bool window_shows(const std::string& title, int seconds) {
  const std::string command = "DISPLAY=" + Display::name() +
                              " timeout 5 xdotool search --onlyvisible --name '" + title +
                              "' > /dev/null 2>&1";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  do {
    if (std::system(command.c_str()) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// Presses Return in that window once it shows, as a user would; true when it showed. The key
// goes to the window that has the keyboard focus when it arrives: a press meant for a dialog that
// has just closed lands in the next window, so a caller presses again only once it knows the
// first press was not taken (see `press_return_until`).
bool press_return_in(const std::string& title, int seconds = 20) {
  if (!window_shows(title, seconds)) return false;
  const std::string command = "DISPLAY=" + Display::name() +
                              " timeout 10 xdotool search --onlyvisible --name '" + title +
                              "' windowfocus --sync key --clearmodifiers Return 2> /dev/null";
  // The key may close the window before xdotool is done with it, so its own answer does not count.
  [[maybe_unused]] const int closed = std::system(command.c_str());
  return true;
}

// Presses Return in the window titled `title` until `taken` says the press had its effect. A
// press can be lost while the window is still taking the focus; a second one is sent only after
// the first has had time to act and did not, so it cannot reach the window that opens next.
bool press_return_until(const std::string& title, const std::function<bool()>& taken) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (!press_return_in(title, attempt == 0 ? 20 : 1)) return taken();
    if (eventually(taken, 15s)) return true;
  }
  return false;
}

// Has the workbench page download a small CSV file under `name`, as its exports do.
void start_csv_download(ShellApp& app, const std::string& name) {
  auto asked = app.eval("index.html", R"JS((() => {
    const text = 'id,name\n1,张三\n2,Café\n';
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([text], { type: 'text/csv' }));
    a.download = ')JS" + name + R"JS(';
    document.body.appendChild(a);
    setTimeout(() => { a.click(); a.remove(); }, 50);
    return true;
  })())JS");
  ASSERT_TRUE(asked);
}

// A download of the workbench goes through the save dialog, which proposes the Downloads folder
// and the page's file name; accepting it writes the file there.
TEST_F(ShellEndToEnd, DownloadIsSavedThroughTheSaveDialog) {
  ShellApp app(true, "\xE5\xBC\xA0\xE4\xB8\x89 Caf\xC3\xA9 app");
  app.launch();
  ASSERT_TRUE(app.wait_until("index.html", "document.visibilityState === 'visible'", 90s))
      << app.output("shell", "err");
  const std::string csv = "id,name\n1,\xE5\xBC\xA0\xE4\xB8\x89\n2,Caf\xC3\xA9\n";
  ASSERT_NO_FATAL_FAILURE(start_csv_download(app, "query_result.csv"));
  // The dialog is a real window of the shell: accept its proposal.
  std::thread accept([&] { press_return_in("Save file"); });
  const fs::path saved = app.home() / "Downloads/query_result.csv";
  const bool found = eventually([&] { return fs::exists(saved) && read_file(saved) == csv; }, 30s);
  accept.join();
  EXPECT_TRUE(found) << app.output("shell", "err");
  EXPECT_TRUE(eventually(
      [&] { return contains_line(app.log(), "[vantle] Download finished: " + saved.string()); },
      10s));
}

// A folder that takes no new files, whoever asks (root included): no write bits and, where the
// file system allows, the immutable mark. Both are undone when the object goes.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(fs::path dir) : dir_(std::move(dir)) {
    ::chmod(dir_.c_str(), 0555);
    set_immutable(true);
    // Whether it holds for this process, which may be root.
    const fs::path probe = dir_ / "probe";
    const int fd = ::open(probe.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    holds_ = fd < 0;
    if (fd >= 0) {
      ::close(fd);
      ::unlink(probe.c_str());
    }
  }
  ~ReadOnlyFolder() {
    set_immutable(false);
    ::chmod(dir_.c_str(), 0755);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  bool holds() const { return holds_; }

 private:
  void set_immutable(bool on) {
    const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
  }
  fs::path dir_;
  bool holds_ = false;
};

// A download the system refuses to write (the Downloads folder takes no files) is not lost in
// silence: the shell says which file could not be saved and why, and goes on working.
TEST_F(ShellEndToEnd, ADownloadThatCannotBeWrittenIsReportedToTheUser) {
  ShellApp app(true);
  const fs::path downloads = app.home() / "Downloads";
  fs::create_directories(downloads);
  ReadOnlyFolder locked(downloads);
  if (!locked.holds()) GTEST_SKIP() << "this file system cannot make a folder read-only for root";
  app.launch();
  ASSERT_TRUE(app.wait_until("index.html", "document.visibilityState === 'visible'", 90s))
      << app.output("shell", "err");
  ASSERT_NO_FATAL_FAILURE(start_csv_download(app, "query_result.csv"));
  // The shell logs the start once the dialog's answer is in.
  ASSERT_TRUE(press_return_until("Save file", [&] {
    return index_of_prefix(app.log(), "[vantle] Download started: ") >= 0;
  })) << "the save dialog was not accepted";

  // The failure message is a window of its own; the user closes it.
  EXPECT_TRUE(window_shows("Download failed", 30)) << "no failure message";
  const std::string target = (downloads / "query_result.csv").string();
  EXPECT_GE(index_of_prefix(app.log(), "[vantle] Download failed: " + target + ": "), 0)
      << app.output("shell", "err");
  EXPECT_EQ(index_of_prefix(app.log(), "[vantle] Download finished: "), -1);
  EXPECT_TRUE(fs::is_empty(downloads));
  // The workbench is still there once the message is closed.
  EXPECT_TRUE(press_return_until("Download failed", [] {
    return !window_shows("Download failed", 1);
  })) << "the failure message does not close";
  auto alive = app.eval("index.html", "document.visibilityState", 30s);
  ASSERT_TRUE(alive);
  EXPECT_EQ(*alive, "visible");
}

}  // namespace
}  // namespace korvane::shell::testing
