// Updates end to end: the development shell (whose feed, authority and key can be pointed at a
// test feed) under a virtual display with the real server, against an HTTPS feed on loopback with
// a self-signed certificate and packages signed by the `minisign` tool.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <sodium.h>

#include <httplib.h>
#include <atomic>

#include "devtools.h"
#include "java_launcher.h"
#include "shell_launch.h"
#include "startup_flow.h"
#include "support.h"
#include "update_support.h"

namespace korvane::shell::testing {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;
using nlohmann::json;

// Answers true only while the child still runs: waitpid with WNOHANG gives 0 for a running child
// and reaps one that has ended, after which the pid can no longer be waited on. That is why each
// test sets `shell` to -1 once the process is seen gone, so TearDown neither kills nor waits on it
// again.
bool process_alive(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

// The feed: a manifest (or 204) and packages, over https on loopback.
class Feed {
 public:
  // The feed builds its own certificate first; only if openssl exits with 0 are the routes
  // registered, the port bound and the listening thread started, so a failed certificate leaves
  // `ok()` false and no server at all.
  explicit Feed(const TempDir& dir) : dir_(dir) {
    cert_ = dir.path() / "feed.crt";
    key_ = dir.path() / "feed.key";
    ok_ = run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key_.string(),
               "-out", cert_.string(), "-days", "1", "-subj", "/CN=localhost", "-addext",
               "subjectAltName=DNS:localhost,IP:127.0.0.1"}) == 0;
    if (!ok_) return;
    server_ = std::make_unique<httplib::SSLServer>(cert_.c_str(), key_.c_str());
    // Runs on the server's threads while the test thread calls set_manifest, hence the lock; until
    // a manifest is set the answer is 204, which the shell takes as "no update".
    server_->Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      if (manifest_.empty()) {
        res.status = 204;
        return;
      }
      res.set_content(manifest_, "application/json");
    });
    // Serves files from served/ by name; a name containing ".." or naming no file gets 404 and is
    // not counted, so package_requests counts only packages actually sent.
    server_->Get("/pkg/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      auto file = dir_.path() / "served" / req.matches[1].str();
      if (req.matches[1].str().find("..") != std::string::npos || !fs::exists(file)) {
        res.status = 404;
        return;
      }
      ++package_requests;
      res.set_content(read_file(file), "application/gzip");
    });
    // Announces twice the package's length and ends after the package: a download cut short.
    server_->Get("/cut/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      // Example: for a 1000-byte package the header says 2000; the first call writes bytes 0 to
      // 999 and returns true, the next call sees offset 1000 and returns false, which ends the
      // response 1000 bytes short of what was announced.
      auto bytes =
          std::make_shared<std::string>(read_file(dir_.path() / "served" / req.matches[1].str()));
      res.set_content_provider(bytes->size() * 2, "application/gzip",
                               [bytes](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset >= bytes->size()) return false;
                                 sink.write(bytes->data() + offset, bytes->size() - offset);
                                 return true;
                               });
    });
    // Sends the first half of the package, then nothing until the feed stops: a stalled download.
    server_->Get("/stall/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      auto bytes =
          std::make_shared<std::string>(read_file(dir_.path() / "served" / req.matches[1].str()));
      // Example: for a 1000-byte package half is 500, so bytes 0 to 499 are written and the next
      // call blocks until the destructor sets stopping_; the client sees a connection that stays
      // open but sends nothing more.
      res.set_content_provider(
          bytes->size(), "application/gzip",
          [this, bytes](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            const std::size_t half = bytes->size() / 2;
            if (offset < half) return sink.write(bytes->data() + offset, half - offset);
            while (!stopping_) std::this_thread::sleep_for(20ms);
            return false;
          });
    });
    // The port is fixed here, before the listening thread starts, so `url()` gives the final
    // address as soon as the constructor returns.
    port_ = static_cast<std::uint16_t>(server_->bind_to_any_port("127.0.0.1"));
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  // stopping_ is set before stop() so that a provider blocked in the stall loop returns and the
  // server thread can be joined.
  ~Feed() {
    stopping_ = true;
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return ok_ && port_ > 0; }
  // Uses the name localhost rather than the address, matching the certificate's subject.
  std::string url(const std::string& path) const {
    return "https://localhost:" + std::to_string(port_) + path;
  }
  void set_manifest(std::string manifest) {
    std::lock_guard lock(mutex_);
    manifest_ = std::move(manifest);
  }
  const fs::path& cert() const { return cert_; }
  std::atomic<int> package_requests{0};

 private:
  std::atomic<bool> stopping_{false};
  // A reference to the fixture's TempDir; the fixture declares `tmp` before `feed`, so the
  // directory is created before the feed and removed after it.
  const TempDir& dir_;
  fs::path cert_, key_;
  bool ok_ = false;
  std::unique_ptr<httplib::SSLServer> server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string manifest_;
};

// Member order matters: the display and the temporary directory are built before the feed, which
// writes its certificate into that directory. SetUp checks each of these, then stages an
// installation under install/app from the development executable and a link to the staged server,
// and makes a minisign key pair without a password (-W) whose public half the shell is given.
class UpdateEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    // A display name that is empty or only ":" means Xvfb gave no display number.
    ASSERT_FALSE(display.name().empty() || display.name() == ":") << "Xvfb did not start";
    ASSERT_TRUE(check_port_free(BACKEND_PORT).free) << "port 8899 is taken before the test";
    ASSERT_TRUE(feed.ok()) << "the test feed did not start";
    ASSERT_EQ(run({"minisign", "-G", "-W", "-p", (tmp.path() / "k.pub").string(), "-s",
                   (tmp.path() / "k.key").string()}),
              0);
    app_dir = tmp.path() / "install/app";
    fs::create_directories(app_dir);
    fs::copy_file(KORVANE_DESKTOP_DEV_EXE, app_dir / "korvane-desktop");
    fs::create_directory_symlink(KORVANE_STAGED_SERVER_DIR, app_dir / "server");
    for (const char* d : {"home", "run", "served", "src/app"})
      fs::create_directories(tmp.path() / d);
    ::chmod((tmp.path() / "run").c_str(), 0700);
    debug_port = free_port();
  }
  // Waits up to 10 s for the fixed backend port to be free again, so that a backend left behind by
  // a failing test does not break the next test's SetUp check.
  void TearDown() override {
    if (shell > 0) {
      ::kill(shell, SIGKILL);
      ::waitpid(shell, nullptr, 0);
    }
    // The backend of the copy, if a failed test left it.
    eventually([] { return check_port_free(BACKEND_PORT).free; }, 10s);
  }

  // The new version: a stand-in for the staged application that records that it was started.
  std::string make_package(const std::string& version, const std::string& signed_version,
                           const std::string& route = "/pkg/") {
    const std::string name = "korvane-" + version + "-linux-x86_64.tar.gz";
    tmp.script("src/app/korvane-desktop", "echo \"started " + version + "\" > '" +
                                              (tmp.path() / "new-version.txt").string() + "'\n");
    EXPECT_EQ(
        run({"tar", "czf", (tmp.path() / "served" / name).string(), "app"}, tmp.path() / "src"), 0);
    const auto sig = tmp.path() / "served" / (name + ".minisig");
    EXPECT_EQ(run({"minisign", "-S", "-s", (tmp.path() / "k.key").string(), "-m",
                   (tmp.path() / "served" / name).string(), "-x", sig.string(), "-t",
                   "version:" + signed_version + "\tfile:" + name}),
              0);
    // The package URL goes through `route`, so the same archive can be served whole, cut short or
    // stalled; the signature is the whole .minisig file in base64.
    feed.set_manifest(
        json{{"version", version},
             {"notes", "Faster queries"},
             {"pub_date", "2026-12-01T00:00:00Z"},
             {"platforms",
              {{"linux-x86_64",
                {{"url", feed.url(route + name)}, {"signature", base64(read_file(sig))}}}}}}
            .dump());
    return name;
  }

  // Entries in extra_env come after the defaults, and launch_shell removes any earlier entry of
  // the same name before adding each one, so an extra `KORVANE_UPDATE_FEED=` replaces the https
  // feed given here.
  void launch(const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env = {
        "KORVANE_UPDATE_FEED=" + feed.url("/latest.json"),
        "KORVANE_UPDATE_CA_FILE=" + feed.cert().string(),
        "KORVANE_UPDATE_PUBLIC_KEY=" + base64(read_file(tmp.path() / "k.pub")),
    };
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    shell = launch_shell({.exe = app_dir / "korvane-desktop",
                          .display = display.name(),
                          .root = tmp.path(),
                          .debug_port = debug_port,
                          .env = env});
  }

  // Retries every 100 ms until the page answers with something other than null or false, looking
  // for the target whose URL is the app's index page and opening a fresh session for each try.
  // Expressions therefore return null or false to mean "not yet", and one that returns that again
  // may run several times, side effects included; on timeout the last value is returned as it
  // stands.
  std::optional<json> eval(const std::string& expression, std::chrono::milliseconds limit = 60s) {
    std::optional<json> value;
    eventually(
        [&] {
          for (const auto& t : list_targets(debug_port)) {
            if (t.url != "korvane://app/index.html") continue;
            PageSession session(debug_port, t);
            value = session.evaluate(expression);
          }
          return value.has_value() && !value->is_null() && *value != false;
        },
        limit);
    return value;
  }

  // The default tag of ShellLaunch is "shell"; each launch truncates this file, so it holds only
  // the latest run's errors.
  std::string err() const { return read_file(tmp.path() / "shell.err"); }

  VirtualDisplay display{"1600x1000x24"};
  TempDir tmp;
  Feed feed{tmp};
  fs::path app_dir;
  std::uint16_t debug_port = 0;
  pid_t shell = -1;
};

TEST_F(UpdateEndToEnd, NoUpdateThenASignedUpdateIsVerifiedAndStartedInPlaceOfTheOldShell) {
  launch();
  ASSERT_TRUE(eval("document.visibilityState === 'visible'", 120s)) << err();
  // 204: no update.
  auto none = eval("window.korvaneShell.updater.check().then(o => o === null ? 'none' : o)");
  ASSERT_TRUE(none) << err();
  EXPECT_EQ(*none, "none");
  // The About row's "Check now" says so.
  ASSERT_TRUE(eval("document.querySelector('[data-testid=titlebar-settings]').click(), true"));
  ASSERT_TRUE(eval("document.querySelector('[data-testid=settings-tab-about]').click(), true"));
  ASSERT_TRUE(
      eval("(() => { const r = document.querySelector('[data-testid=about-update-row]');"
           " if (!r || r.dataset.status !== 'idle') return false;"
           " r.querySelector('button').click(); return true; })()"));
  auto up_to_date = eval(
      "(() => { const r = document.querySelector('[data-testid=about-update-row]');"
      " return r && r.dataset.status === 'upToDate' ? r.textContent : null; })()",
      20s);
  ASSERT_TRUE(up_to_date) << err();
  EXPECT_THAT(up_to_date->get<std::string>(),
              ::testing::AnyOf(HasSubstr("Already up to date"), HasSubstr("已是最新版本")));
  ASSERT_TRUE(eval("document.querySelector('[data-testid=settings-close]').click(), true"));

  make_package("1.3.0", "1.3.0");
  // A check finds the offer; the title bar shows it.
  auto offer = eval("window.korvaneShell.updater.check().then(o => o && o.version)");
  ASSERT_TRUE(offer) << err();
  EXPECT_EQ(*offer, "1.3.0");
  ASSERT_TRUE(eval("!!document.querySelector('[data-testid=update-available]')", 30s));

  // The user presses it: download, verification, the backend stopped, the new copy started.
  ASSERT_TRUE(eval("document.querySelector('[data-testid=update-available]').click(), true"));
  EXPECT_TRUE(eventually([&] { return !process_alive(shell); }, 60s)) << err();
  shell = -1;
  EXPECT_TRUE(eventually([&] { return fs::exists(tmp.path() / "new-version.txt"); }, 30s)) << err();
  EXPECT_EQ(read_file(tmp.path() / "new-version.txt"), "started 1.3.0\n");
  // The new version is unpacked beside the old app folder, under install/korvane-<version>.
  EXPECT_TRUE(fs::exists(tmp.path() / "install/korvane-1.3.0/app/korvane-desktop"));
  EXPECT_TRUE(check_port_free(BACKEND_PORT).free) << "the old backend still holds the port";
  // Exactly one package download for the whole flow, checks included.
  EXPECT_EQ(feed.package_requests.load(), 1);
}

TEST_F(UpdateEndToEnd, ATamperedOrReplayedPackageIsRefusedAndNothingIsInstalled) {
  launch();
  ASSERT_TRUE(eval("document.visibilityState === 'visible'", 120s)) << err();
  struct Case {
    std::string version, signed_version;
    bool tamper;
    std::string route;
    const char* reason;
  };
  // Three refusals: a package changed after signing, a download ended before its announced length,
  // and a signature made for 1.3.0 offered as 1.4.0.
  const Case cases[] = {
      {"1.3.0", "1.3.0", true, "/pkg/", "does not match the downloaded file"},
      {"1.3.5", "1.3.5", false, "/cut/", "Download failed"},
      {"1.4.0", "1.3.0", false, "/pkg/", "signed for version"},
  };
  for (const auto& c : cases) {
    const std::string name = make_package(c.version, c.signed_version, c.route);
    if (c.tamper) {
      auto bytes = read_file(tmp.path() / "served" / name);
      // Flips one bit of the middle byte after signing, so the length stays the same and only the
      // signature check can notice.
      bytes[bytes.size() / 2] ^= 0x20;
      std::ofstream(tmp.path() / "served" / name, std::ios::binary | std::ios::trunc) << bytes;
    }
    // Both outcomes end in a non-empty string, so eval stops at the first answer instead of
    // retrying.
    auto result = eval(
        "window.korvaneShell.updater.check().then(() => "
        "window.korvaneShell.updater.downloadAndInstall(() => {})).then(() => 'installed', "
        "e => String(e.message))",
        90s);
    ASSERT_TRUE(result) << err();
    EXPECT_THAT(result->get<std::string>(), HasSubstr(c.reason));
    EXPECT_TRUE(process_alive(shell));
    EXPECT_FALSE(fs::exists(tmp.path() / ("install/korvane-" + c.version)));
    EXPECT_FALSE(fs::exists(tmp.path() / "new-version.txt"));
  }
  // Through the page: the badge starts the download, the refusal takes the badge away, and the
  // About row names the failed download and offers Retry and Skip. The row is read as soon as its
  // details open: the page's own scheduled check may replace the error a few seconds later.
  ASSERT_TRUE(
      eval("window.korvaneShell.updater.check().then(() => "
           "!!document.querySelector('[data-testid=update-available]'))",
           30s));
  ASSERT_TRUE(eval("document.querySelector('[data-testid=update-available]').click(), true"));
  // The selector matches any element whose data-testid starts with "update-", so this holds only
  // once the badge is gone.
  EXPECT_TRUE(eval("!document.querySelector('[data-testid^=update-]')", 60s));
  ASSERT_TRUE(eval("document.querySelector('[data-testid=titlebar-settings]').click(), true"));
  ASSERT_TRUE(eval("document.querySelector('[data-testid=settings-tab-about]').click(), true"));
  // Clicking the row's button while it shows the error opens its details; the text is read one
  // microtask later so the opened details are included.
  auto row = eval(
      "(() => { const r = document.querySelector('[data-testid=about-update-row]');"
      " if (!r || r.dataset.status !== 'error') return null;"
      " r.querySelector('button').click();"
      " return Promise.resolve().then(() => r.textContent); })()",
      30s);
  ASSERT_TRUE(row) << err();
  EXPECT_THAT(row->get<std::string>(), ::testing::AnyOf(HasSubstr("Retry"), HasSubstr("重试")));
  EXPECT_THAT(row->get<std::string>(),
              ::testing::AnyOf(HasSubstr("Download failed"), HasSubstr("下载失败")));
  EXPECT_THAT(row->get<std::string>(), HasSubstr("signed for version"));
  EXPECT_FALSE(fs::exists(tmp.path() / "new-version.txt"));
}

// A download that stops sending fails at the stall limit (shortened here; the development build
// lets a test set it) instead of hanging in "downloading"; a feed on plain http is refused before
// anything is asked of it. Both failures reach the page by code, worded in its language.
TEST_F(UpdateEndToEnd, AStalledDownloadFailsAndAPlainHttpFeedIsNeverAsked) {
  // Shortens the stall limit to 2 s so the stalled route fails quickly.
  launch({"KORVANE_UPDATE_STALL_MS=2000"});
  ASSERT_TRUE(eval("document.visibilityState === 'visible'", 120s)) << err();
  make_package("1.3.0", "1.3.0", "/stall/");
  auto stalled = eval(
      "window.korvaneShell.updater.check().then(() => "
      "window.korvaneShell.updater.downloadAndInstall(() => {})).then(() => 'installed', "
      "e => e.code + ' ' + e.message)",
      60s);
  ASSERT_TRUE(stalled) << err();
  EXPECT_EQ(stalled->get<std::string>(), "stalled Download failed: the download stalled");
  EXPECT_TRUE(process_alive(shell));
  EXPECT_FALSE(fs::exists(tmp.path() / "install/korvane-1.3.0"));
  // The shell is ready for the next attempt.
  auto state = eval("window.korvaneShell.updater.state().then(s => s.status + ' ' + s.errorCode)");
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, "error stalled");
  ::kill(shell, SIGTERM);
  ASSERT_TRUE(eventually([&] { return !process_alive(shell); }, 30s));
  shell = -1;
  ASSERT_TRUE(eventually([] { return check_port_free(BACKEND_PORT).free; }, 15s));

  // The same manifest on plain http.
  httplib::Server plain;
  std::atomic<int> asked{0};
  // Counts every request, so a count of 0 at the end shows the shell never contacted the plain
  // http feed.
  plain.Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    ++asked;
    res.set_content(R"({"version":"9.0.0","url":"http://127.0.0.1/x","signature":"x"})",
                    "application/json");
  });
  const int plain_port = plain.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { plain.listen_after_bind(); });
  // Reuses the same root, so home, data and the error file are those of the first run, the error
  // file truncated.
  launch({"KORVANE_UPDATE_FEED=http://127.0.0.1:" + std::to_string(plain_port) + "/latest.json"});
  ASSERT_TRUE(eval("document.visibilityState === 'visible'", 120s)) << err();
  auto refused = eval(
      "window.korvaneShell.updater.check().then(o => 'offered ' + (o && o.version), "
      "e => e.code + ' ' + e.message)");
  ASSERT_TRUE(refused) << err();
  EXPECT_EQ(refused->get<std::string>(),
            "feedNotHttps Update check failed: the update feed is not https");
  // The About row shows it worded from the page's catalogue.
  ASSERT_TRUE(eval("document.querySelector('[data-testid=titlebar-settings]').click(), true"));
  ASSERT_TRUE(eval("document.querySelector('[data-testid=settings-tab-about]').click(), true"));
  // The row must be idle before its button is pressed, so the check it starts is the one that
  // fails and puts the row in error.
  ASSERT_TRUE(
      eval("(() => { const r = document.querySelector('[data-testid=about-update-row]');"
           " if (!r || r.dataset.status !== 'idle') return false;"
           " r.querySelector('button').click(); return true; })()"));
  auto row = eval(
      "(() => { const r = document.querySelector('[data-testid=about-update-row]');"
      " if (!r || r.dataset.status !== 'error') return null;"
      " r.querySelector('button').click();"
      " return Promise.resolve().then(() => r.textContent); })()",
      30s);
  ASSERT_TRUE(row) << err();
  EXPECT_THAT(row->get<std::string>(), ::testing::AnyOf(HasSubstr("the update feed is not https"),
                                                        HasSubstr("更新源不是 https 地址")));
  EXPECT_EQ(asked.load(), 0);
  // stop() ends listen_after_bind on the serving thread, which can then be joined.
  plain.stop();
  serving.join();
}

}  // namespace
}  // namespace korvane::shell::testing
