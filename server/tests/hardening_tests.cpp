// What the server does against other local accounts, hostile or broken clients and damaged
// files: each case is an attack or a failure seen from outside, over real sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "api_call.h"
#include "server_process.h"

namespace dravik::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Used as both user and group id when a test running as root needs an account that does not own
// the data files.
constexpr uid_t kNobody = 65534;

// Builds the body for POST /api/v1/connections. Only the name and endpoint vary between callers;
// the project and the access key fields are fixed, so every connection made here carries an access
// key.
Json connection_body(const std::string& name, const std::string& endpoint) {
  return {{"name", name},
          {"endpoint", endpoint},
          {"project", "p"},
          {"accessKeyId", "AK-id"},
          {"accessKeySecret", "AK-secret"}};
}

// Polls the captured stdout and stderr every 20 ms, up to 250 times (about 5 s), until text
// appears. It returns everything captured whether or not text was found, so the caller must search
// the result itself.
std::string wait_for_output(const ServerProcess& server, const std::string& text) {
  std::string all;
  for (int i = 0; i < 250; ++i) {
    all = server.stdout_text() + server.stderr_text();
    if (all.find(text) != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  return all;
}

// Returns only the permission bits (for example 0600), or 0 when stat fails. A missing file
// therefore compares unequal to any expected mode.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Opens a raw TCP connection to the server on the loopback address, bypassing the HTTP client so
// tests can send partial or never-finished requests. Returns -1 if connecting fails; otherwise the
// caller owns the descriptor and must close it.
int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// --- Only the user who started the server gets in ------------------------------------------

TEST(AccessToken, EveryRequestButTheProbesNeedsIt) {
  ServerProcess server;
  ASSERT_TRUE(server.wait_started()) << server.stderr_text();
  // The token is 64 characters; the wrong-token cases below are built on that length: 64 zeros,
  // one character short, and one extra character in the cookie.
  ASSERT_EQ(server.token().size(), 64u);
  const std::string t = server.token();
  // Each case is a path, its headers and the expected status. The token is accepted from the
  // X-Korvane-Token header, from the korvane_token cookie among other cookies, or from a token
  // query parameter. Only the health and readiness probes answer without it.
  struct Case {
    std::string path;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"/api/v1/connections", {}, 401},
      {"/api/v1/connections", {{"X-Korvane-Token", std::string(64, '0')}}, 401},
      {"/api/v1/connections", {{"X-Korvane-Token", t.substr(0, 63)}}, 401},
      {"/api/v1/connections", {{"Cookie", "korvane_token=" + t + "x"}}, 401},
      {"/api/workspace/root", {}, 401},
      {"/dav/", {}, 401},
      {"/", {}, 401},
      {"/api/v1/connections", {{"X-Korvane-Token", t}}, 200},
      {"/api/v1/connections", {{"Cookie", "theme=dark; korvane_token=" + t}}, 200},
      {"/api/v1/connections?token=" + t, {}, 200},
      {"/api/v1/health", {}, 200},
      {"/api/v1/connections/ready", {}, 200},
  };
  for (const auto& c : cases) {
    // client_without_token adds no token of its own, so only the headers of each case decide
    // whether the request gets in.
    auto r = server.client_without_token().Get(c.path, c.headers);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path;
    // Only /api/ paths are checked for the JSON envelope with success false; "/" and "/dav/" are
    // checked by status alone.
    if (c.status == 401 && c.path.rfind("/api/", 0) == 0)
      EXPECT_EQ(Json::parse(r->body)["success"], false);
  }
  // A refused request with a body does not leave it behind to be read as the next request.
  auto c = server.client_without_token();
  // With keep-alive the refused PUT leaves its connection open. If the 401 were sent without
  // consuming the body, those bytes would be parsed as the next request on the same connection.
  c.set_keep_alive(true);
  auto put = c.Put("/api/v1/storage/preferences", R"({"theme":"x"})", "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 401);
  // The preferences, read with the token, must not contain "x", proving that the refused PUT
  // stored nothing.
  EXPECT_EQ(server.client().Get("/api/v1/storage/preferences")->body.find("\"x\""),
            std::string::npos);

  // The probe learns that the server is up, not where its files are or what is wrong.
  auto open = Json::parse(server.client_without_token().Get("/api/v1/health")->body)["data"];
  // Without the token the probe reports only its status; db and the problems list appear only in
  // the answer given with the token.
  EXPECT_EQ(open["status"], "ok");
  EXPECT_FALSE(open.contains("db"));
  EXPECT_FALSE(open.contains("workspace"));
  auto full = Json::parse(server.client().Get("/api/v1/health")->body)["data"];
  EXPECT_TRUE(full.contains("db"));
  EXPECT_TRUE(full["problems"].is_array());
  // The token must not appear in either output stream of the server.
  EXPECT_EQ(server.stdout_text().find(t), std::string::npos);
  EXPECT_EQ(server.stderr_text().find(t), std::string::npos);
}

TEST(AccessToken, LivesInAPrivateDirectoryAndSurvivesARestart) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  std::string first;
  {
    ServerProcess server(ServerProcess::Launch{.data_dir = data});
    ASSERT_TRUE(server.wait_started()) << server.stderr_text();
    first = server.token();
  }
  // The data directory must be owner-only (0700), and the token file and database owner read and
  // write only (0600).
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "access-token"), 0600u);
  EXPECT_EQ(mode_of(data / "dravik.db"), 0600u);
  // A directory and database made loose by an older version are tightened at the next start.
  fs::permissions(data, fs::perms(0755));
  fs::permissions(data / "dravik.db", fs::perms(0644));
  ServerProcess again(ServerProcess::Launch{.data_dir = data});
  ASSERT_TRUE(again.wait_started()) << again.stderr_text();
  // The same token after the restart shows the access-token file was read back rather than
  // replaced.
  EXPECT_EQ(again.token(), first);
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "dravik.db"), 0600u);
  EXPECT_EQ(api_call(again, "GET", "/api/v1/connections").status, 200);

  // Switching to another account needs root; otherwise GTEST_SKIP ends the test after the checks
  // above.
  if (geteuid() != 0) GTEST_SKIP() << "another account needs root to switch to";
  // Another account can neither read the token nor list the data directory.
  pid_t pid = fork();
  // In the child, setgid comes before setuid because after setuid the process could no longer
  // change its group. Exit code 3 means the switch failed, 1 that a token line was read, and 0
  // that nothing could be read.
  if (pid == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
    std::ifstream in(data / "access-token");
    std::string stolen;
    std::getline(in, stolen);
    // _exit leaves the child without running the parent's static destructors or flushing its
    // duplicated stdio buffers, so only the exit code reaches the parent.
    _exit(stolen.empty() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another account read the token";
}

TEST(AccessToken, OpeningThePageWithItLeavesItInACookie) {
  TempDir ui;
  std::ofstream(ui.path() / "index.html") << "<html>workbench</html>";
  ServerProcess server(ServerProcess::Launch{.extra_args = {"--ui-dir=" + ui.path().string()}});
  ASSERT_TRUE(server.wait_started()) << server.stderr_text();
  // Opening the page with a token gets a 302 to the same URL with only the token parameter removed
  // (lang=en stays), so the redirect target carries no token.
  auto r = server.client_without_token().Get("/?token=" + server.token() + "&lang=en");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->get_header_value("Location"), "/?lang=en");
  const std::string cookie = r->get_header_value("Set-Cookie");
  // HttpOnly keeps the cookie from page scripts, SameSite=Strict keeps it off cross-site requests,
  // and Path=/ sends it with every path of the server.
  EXPECT_EQ(cookie, "korvane_token=" + server.token() + "; HttpOnly; SameSite=Strict; Path=/");
  auto page =
      server.client_without_token().Get("/", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<html>workbench</html>");
  EXPECT_EQ(server.client_without_token().Get("/?token=wrong")->status, 401);
}

// --- No request can crash or swell it ---------------------------------------------------------

TEST(RequestLimits, DeepNestingIsRefusedWithoutRecursion) {
  // A 1 MiB body limit leaves room for the roughly 130000-byte documents below, so the 400 comes
  // from the depth check and not from the size limit.
  ServerProcess server(ServerProcess::Launch{.extra_args = {"--max-body-bytes=1048576"}});
  ASSERT_TRUE(server.wait_started()) << server.stderr_text();
  // 65000 opening brackets followed by as many closing ones. A parser using one stack frame per
  // level would need 65000 frames, so the server must refuse this without recursing, with a
  // message containing "nests".
  const std::string deep = std::string(65000, '[') + std::string(65000, ']');
  const std::string deep_object =
      R"({"columns":[{"name":"a","type":"BIGINT"}],"rows":)" + deep + "}";
  struct Case {
    const char* method;
    const char* path;
    std::string body;
  } cases[] = {
      {"PUT", "/api/v1/storage/preferences", R"({"theme":)" + deep + "}"},
      {"POST", "/api/v1/export/parquet", deep_object},
      {"POST", "/api/workspace/file", R"({"path":"a.json","content":)" + deep + "}"},
      {"POST", "/api/v1/connections", deep},
  };
  for (const auto& c : cases) {
    auto a = api_call(server, c.method, c.path, c.body);
    EXPECT_EQ(a.status, 400) << c.path;
    EXPECT_NE(a.raw.find("nests"), std::string::npos) << c.path << ": " << a.raw;
  }
  // Ordinary depth still works, strings full of brackets included.
  std::string fine =
      R"({"layout":)" + std::string(100, '[') + R"("[[[{{{")" + std::string(100, ']') + "}";
  EXPECT_TRUE(api_call(server, "PUT", "/api/v1/storage/preferences", fine).ok());
  EXPECT_EQ(api_call(server, "GET", "/api/v1/health").status, 200);
  // wait_exit(0) returning false means the server is still running after all the deep bodies.
  EXPECT_FALSE(server.wait_exit(0));
}

TEST(RequestLimits, ChunkedBodiesStopAtTheLimit) {
  // The 64 KiB limit lies between the 1000-byte body, which must pass, and the 300 KiB body, which
  // must not.
  ServerProcess server(ServerProcess::Launch{.extra_args = {"--max-body-bytes=65536"}});
  ASSERT_TRUE(server.wait_started()) << server.stderr_text();
  // Without a length the client sends the body chunked.
  auto send_chunked = [&](std::size_t total) {
    auto c = server.client();
    return c.Put(
        "/api/v1/storage/preferences",
        [total, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
          if (sent == 0) {
            sink.write("{\"k\":\"", 6);
            sent = 6;
          }
          std::string block(std::min<std::size_t>(8192, total - sent), 'x');
          if (sent < total && !block.empty()) {
            sink.write(block.data(), block.size());
            sent += block.size();
          }
          if (sent >= total) {
            sink.write("\"}", 2);
            sink.done();
          }
          return true;
        },
        "application/json");
  };
  auto big = send_chunked(300 * 1024);
  ASSERT_TRUE(big);
  // The chunked body carries no Content-Length, so 413 shows the limit is enforced while the
  // stream is read.
  EXPECT_EQ(big->status, 413);
  EXPECT_EQ(Json::parse(big->body)["success"], false);
  auto small = send_chunked(1000);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->status, 200) << small->body;
  // The stored k being a string confirms that the small chunked body was parsed and saved.
  EXPECT_TRUE(api_call(server, "GET", "/api/v1/storage/preferences").data()["k"].is_string());
}

// Clients that trickle their request in hold a connection each; they must neither starve the
// readiness probe nor keep their connections for long.
TEST(SlowClients, TricklingHeadsDoNotStarveTheProbe) {
  ServerProcess server;
  ASSERT_TRUE(server.wait_started()) << server.stderr_text();
  std::vector<int> slow;
  // Each of the 200 connections sends 31 bytes, the request line and "Ho" of a header name, then
  // stops, leaving its head unfinished.
  for (int i = 0; i < 200; ++i) {
    int fd = connect_to(server.port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, "GET /api/v1/health HTTP/1.1\r\nHo", 31, 0), 31);
    slow.push_back(fd);
  }
  auto probe = server.client_without_token();
  // The 5 s read timeout bounds the probe, which must be answered while all 200 trickling
  // connections are still open.
  probe.set_read_timeout(5);
  auto r = probe.Get("/api/v1/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // Beyond the few connections allowed to be slow, trickling ones are answered and closed.
  std::this_thread::sleep_for(1500ms);
  int closed = 0, timed_out = 0;
  for (int fd : slow) {
    char buf[512];
    // With MSG_DONTWAIT, recv returns -1 at once on a connection still open with nothing to read.
    // It returns 0 when the server closed the connection and a positive count when it sent a
    // response, so both count as closed.
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n >= 0) ++closed;
    if (n > 0 && std::string(buf, static_cast<std::size_t>(n)).find(" 408 ") != std::string::npos)
      ++timed_out;
    close(fd);
  }
  // At least 100 of the 200 must be closed and at least 100 answered 408, leaving room for the few
  // allowed to stay slow.
  EXPECT_GE(closed, 100);
  EXPECT_GE(timed_out, 100);
}

// Every open connection holds a worker; beyond the cap a new one is answered 503 at once instead
// of waiting for a worker, and the server takes connections again once the held ones are gone.
TEST(SlowClients, ConnectionsBeyondTheCapAreAnswered503AndTheServerRecovers) {
  // Held connections fill this count, so the health request that follows is the first one over the
  // cap.
  constexpr int kCap = 768;
  ServerProcess server;
  ASSERT_TRUE(server.wait_started()) << server.stderr_text();
  // Complete heads with a body that never comes: each holds its worker while the body is awaited.
  const std::string held_head =
      "PUT /api/v1/storage/preferences HTTP/1.1\r\nHost: localhost\r\n"
      "X-Korvane-Token: " +
      server.token() + "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n";
  std::vector<int> held;
  for (int i = 0; i < kCap; ++i) {
    int fd = connect_to(server.port());
    ASSERT_GE(fd, 0) << "connection " << i;
    ASSERT_EQ(send(fd, held_head.data(), held_head.size(), 0),
              static_cast<ssize_t>(held_head.size()));
    held.push_back(fd);
  }
  // The server counts a connection once a worker has taken it up: ask until the count is full.
  auto ask_health = [&] {
    int fd = connect_to(server.port());
    if (fd < 0) return std::string();
    const std::string get = "GET /api/v1/health HTTP/1.1\r\nHost: localhost\r\n\r\n";
    (void)send(fd, get.data(), get.size(), 0);
    // A 5 s receive timeout bounds the wait. An empty result means no answer: connect failed, the
    // read timed out, or the server closed the connection.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[1024];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    close(fd);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  };
  // On a busy machine a connection whose worker started before its head arrived can be closed
  // by the slow-head guard, as it should be; such a connection is opened again.
  auto reopen_closed = [&] {
    for (int& fd : held) {
      // A zero timeout only inspects the descriptor. Readable data or a hang-up means the server
      // answered or closed the connection, so it no longer holds a worker; it is replaced by a
      // fresh connection sending the same head.
      pollfd p{fd, POLLIN | POLLRDHUP, 0};
      if (poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLIN))) {
        close(fd);
        fd = connect_to(server.port());
        if (fd >= 0) (void)send(fd, held_head.data(), held_head.size(), 0);
      }
    }
  };
  std::string over;
  // Up to 600 tries 50 ms apart (about 30 s) until a 503 comes back. Between tries, dropped held
  // connections are reopened so the count can reach the cap.
  for (int i = 0; i < 600 && over.find(" 503 ") == std::string::npos; ++i) {
    over = ask_health();
    if (over.find(" 503 ") == std::string::npos) {
      reopen_closed();
      std::this_thread::sleep_for(50ms);
    }
  }
  ASSERT_NE(over.find("HTTP/1.1 503 "), std::string::npos) << over;
  EXPECT_NE(over.find("Retry-After: 1"), std::string::npos) << over;
  EXPECT_NE(over.find("too many open connections"), std::string::npos) << over;

  // The held connections were taken, not refused: one finishing its body is answered normally.
  ASSERT_EQ(send(held[0], "{}", 2, 0), 2);
  timeval tv{5, 0};
  setsockopt(held[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[1024];
  ssize_t n = recv(held[0], buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)).rfind("HTTP/1.1 200 ", 0), 0u)
      << std::string(buf, static_cast<std::size_t>(n));

  // Closing every held connection frees its worker; health is retried up to 200 times, 50 ms
  // apart, until it answers 200 again.
  for (int fd : held) close(fd);
  std::string after;
  for (int i = 0; i < 200 && after.find(" 200 ") == std::string::npos; ++i) {
    after = ask_health();
    if (after.find(" 200 ") == std::string::npos) std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(after.find("HTTP/1.1 200 "), std::string::npos) << after;
  auto r = server.client().Get("/api/v1/connections");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// --- Damage is reported, never hidden ---------------------------------------------------------

// Overwrites the first page of a table of the application database with garbage.
void damage_table(const fs::path& db_file, const std::string& table) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  // sqlite_schema gives the table's root page, numbered from 1; the step must return a row, or the
  // table does not exist.
  sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_schema WHERE name = ?", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  const long page = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  // The checkpoint moves pages still in the write-ahead log into the main file and truncates the
  // log, so no newer copy of the page in the log covers the garbage written next.
  sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::fstream f(db_file, std::ios::in | std::ios::out | std::ios::binary);
  // The offset assumes 4096-byte pages: root page 3 is overwritten at bytes 8192 to 12287.
  f.seekp((page - 1) * 4096);
  const std::string garbage(4096, '\x5a');
  f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

TEST(Damage, AnUnreadableTableIsAnErrorNotAnEmptyList) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  {
    ServerProcess server(ServerProcess::Launch{.data_dir = data});
    ASSERT_TRUE(server.wait_started()) << server.stderr_text();
    ASSERT_TRUE(api_call(server, "POST", "/api/v1/connections",
                         connection_body("Lab", "local://lab").dump())
                    .ok());
  }
  // The table is damaged only after the first server has stopped, so the second server reads the
  // damaged file at start-up.
  damage_table(data / "dravik.db", "connections");
  ServerProcess server(ServerProcess::Launch{.data_dir = data});
  ASSERT_TRUE(server.wait_started()) << server.stderr_text();
  auto list = api_call(server, "GET", "/api/v1/connections");
  // Listing must fail with 500 and name the table, rather than return an empty list.
  EXPECT_EQ(list.status, 500);
  EXPECT_NE(list.message().find("connections"), std::string::npos) << list.raw;
  auto health = api_call(server, "GET", "/api/v1/health").data();
  EXPECT_EQ(health["status"], "degraded");
  EXPECT_NE(health["problems"].dump().find("table connections"), std::string::npos) << health;
  EXPECT_NE(server.stderr_text().find("table connections"), std::string::npos);
  // The start-up log must not claim zero connections were loaded, which would hide the damage.
  EXPECT_EQ(server.stdout_text().find("loaded 0 saved connection(s)"), std::string::npos);
}

TEST(Damage, AReadOnlyDatabaseIsReported) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  {
    ServerProcess server(ServerProcess::Launch{.data_dir = data});
    ASSERT_TRUE(server.wait_started()) << server.stderr_text();
  }
  ServerProcess::Launch launch{.data_dir = data};
  // Root can write even a 0400 file, so the data tree, the data directory and its parent go to
  // kNobody, and the server runs as that account.
  if (geteuid() == 0) {
    // Root writes any file; the server runs as an account bound by the file's mode.
    for (const auto& e : fs::recursive_directory_iterator(data))
      ASSERT_EQ(::chown(e.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(data.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
    launch.run_as_uid = kNobody;
  }
  // 0400 leaves only owner read: the database still opens, but the server must report it as not
  // writable.
  fs::permissions(data / "dravik.db", fs::perms(0400));
  ServerProcess server(launch);
  ASSERT_TRUE(server.wait_started()) << server.stderr_text();
  auto health = api_call(server, "GET", "/api/v1/health").data();
  EXPECT_EQ(health["status"], "degraded");
  EXPECT_EQ(health["db"]["writable"], false);
  EXPECT_NE(health["problems"].dump().find("read-only"), std::string::npos) << health;
  EXPECT_NE(server.stderr_text().find("read-only"), std::string::npos);
  EXPECT_FALSE(api_call(server, "PUT", "/api/v1/storage/preferences", R"({"a":1})").ok());
}

TEST(Damage, ALostSecretKeyIsNeverReplacedSilently) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  std::string id;
  {
    ServerProcess server(ServerProcess::Launch{.data_dir = data});
    ASSERT_TRUE(server.wait_started()) << server.stderr_text();
    auto made = api_call(server, "POST", "/api/v1/connections",
                         connection_body("Lab", "local://lab").dump());
    ASSERT_TRUE(made.ok()) << made.raw;
    id = made.data()["id"];
    EXPECT_EQ(made.data()["needsKey"], false);
  }
  // Removing secret.key while keeping the database: the saved connection must still be listed with
  // its id, marked needsKey, and the loss reported both in health and on stderr.
  ASSERT_TRUE(fs::remove(data / "secret.key"));
  ServerProcess server(ServerProcess::Launch{.data_dir = data});
  ASSERT_TRUE(server.wait_started()) << server.stderr_text();
  auto list = api_call(server, "GET", "/api/v1/connections");
  ASSERT_TRUE(list.ok()) << list.raw;
  ASSERT_EQ(list.data().size(), 1u);
  EXPECT_EQ(list.data()[0]["id"], id);
  EXPECT_EQ(list.data()[0]["needsKey"], true);
  auto health = api_call(server, "GET", "/api/v1/health").data();
  EXPECT_EQ(health["status"], "degraded");
  EXPECT_NE(health["problems"].dump().find("access key"), std::string::npos) << health;
  EXPECT_NE(server.stderr_text().find("secret key was missing"), std::string::npos);
}

TEST(Damage, AnEmptyDatabaseFileIsMentioned) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  fs::create_directories(data);
  // A zero-length dravik.db: the server must create a new database in its place, say so on stderr,
  // and serve requests.
  std::ofstream(data / "dravik.db").flush();
  ServerProcess server(ServerProcess::Launch{.data_dir = data});
  ASSERT_TRUE(server.wait_started()) << server.stderr_text();
  EXPECT_NE(server.stderr_text().find("was an empty file; a new database was created"),
            std::string::npos);
  EXPECT_EQ(api_call(server, "GET", "/api/v1/connections").status, 200);
}

// --- Smaller ones -------------------------------------------------------------------------------

TEST(SmallerGuards, PagesDevelopmentOriginMethodsAndNames) {
  TempDir ui, outside;
  fs::create_directories(ui.path() / "assets");
  std::ofstream(ui.path() / "index.html") << "<html>";
  std::ofstream(outside.path() / "secret.txt") << "outside";
  // Two links inside the UI folder lead out of it, one to a file and one to a directory; requests
  // through either must get 404 and none of the outside file's text.
  fs::create_symlink(outside.path() / "secret.txt", ui.path() / "assets" / "leak.js");
  fs::create_directory_symlink(outside.path(), ui.path() / "out");
  ServerProcess server(ServerProcess::Launch{.extra_args = {"--ui-dir=" + ui.path().string()}});
  ASSERT_TRUE(server.wait_started()) << server.stderr_text();
  for (const char* path : {"/assets/leak.js", "/out/secret.txt"}) {
    auto r = server.client().Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << path;
    EXPECT_EQ(r->body.find("outside"), std::string::npos) << path;
  }
  // The development server's page is no caller of a server without the development option.
  EXPECT_EQ(
      server.client().Get("/api/v1/connections", {{"Origin", "http://localhost:5199"}})->status,
      403);
  ServerProcess dev(ServerProcess::Launch{.extra_args = {"--dev-server"}});
  ASSERT_TRUE(dev.wait_started()) << dev.stderr_text();
  EXPECT_EQ(dev.client().Get("/api/v1/connections", {{"Origin", "http://localhost:5199"}})->status,
            200);

  // An unsupported method on a known route gets 405 with an Allow header listing its methods; the
  // same method on an unknown route gets 404.
  auto patch = server.client().Patch("/api/v1/storage/preferences", "{}", "application/json");
  ASSERT_TRUE(patch);
  EXPECT_EQ(patch->status, 405);
  EXPECT_EQ(patch->get_header_value("Allow"), "GET, PUT");
  EXPECT_EQ(server.client().Patch("/api/v1/no-such", "{}", "application/json")->status, 404);

  // A 300-character name plus .sql is refused with 400 and a "too long" message.
  auto long_name =
      api_call(server, "POST", "/api/v1/storage/files/save",
               Json{{"path", std::string(300, 'a') + ".sql"}, {"content", "x"}}.dump());
  EXPECT_EQ(long_name.status, 400);
  EXPECT_NE(long_name.message().find("too long"), std::string::npos) << long_name.raw;
}

// --- Jobs ---------------------------------------------------------------------------------------

constexpr const char* kEndless =
    "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 5000000000) "
    "SELECT count(*) FROM n";

// Polls the status every 10 ms, up to 3000 times (about 30 s), and returns the last status whether
// or not it reached TERMINATED; callers check its fields.
Json wait_terminated(const ServerProcess& server, const std::string& id) {
  Json status;
  for (int i = 0; i < 3000; ++i) {
    status = api_call(server, "GET", "/api/v1/queries/" + id + "/status").data();
    if (status["status"] == "TERMINATED") break;
    std::this_thread::sleep_for(10ms);
  }
  return status;
}

TEST(Jobs, AShortStatementDoesNotWaitBehindLongOnesAndSnapshotsAreForSqlFiles) {
  ServerProcess server;
  ASSERT_TRUE(server.wait_started()) << server.stderr_text();
  auto made =
      api_call(server, "POST", "/api/v1/connections", connection_body("Lab", "local://lab").dump());
  ASSERT_TRUE(made.ok()) << made.raw;
  const std::string conn = made.data()["id"];
  auto submit = [&](const Json& body) {
    auto a = api_call(server, "POST", "/api/v1/queries/execute", body.dump(), conn);
    EXPECT_TRUE(a.ok()) << a.raw;
    return a;
  };
  std::vector<std::string> long_ones;
  // Eight endless counts are submitted first; the SELECT 1 submitted after them must still end in
  // Success while none of the eight has terminated.
  for (int i = 0; i < 8; ++i) long_ones.push_back(submit({{"sql", kEndless}}).data()["instanceId"]);
  auto quick = submit({{"sql", "SELECT 1"}});
  auto status = wait_terminated(server, quick.data()["instanceId"]);
  EXPECT_EQ(status["terminationStatus"], "Success");
  for (const auto& id : long_ones) {
    EXPECT_NE(api_call(server, "GET", "/api/v1/queries/" + id + "/status").data()["status"],
              "TERMINATED");
    // Cancelling the long jobs keeps them from running on into the snapshot checks that follow.
    api_call(server, "POST", "/api/v1/queries/" + id + "/cancel", "{}");
  }

  // Versions belong to SQL files only; one that cannot be taken is reported with the run.
  auto sql = submit({{"sql", "SELECT 2"}, {"filePath", "a.sql"}, {"fileContent", "SELECT 2"}});
  EXPECT_FALSE(sql.data().contains("snapshotError"));
  auto text = submit({{"sql", "SELECT 3"}, {"filePath", "notes.txt"}, {"fileContent", "x"}});
  EXPECT_FALSE(text.data().contains("snapshotError"));
  EXPECT_EQ(api_call(server, "GET", "/api/v1/storage/files/versions?path=a.sql").data().size(), 1u);
  EXPECT_EQ(api_call(server, "GET", "/api/v1/storage/files/versions?path=notes.txt").data().size(),
            0u);
  auto failed =
      submit({{"sql", "SELECT 4"}, {"filePath", "../x.sql"}, {"fileContent", "SELECT 4"}});
  EXPECT_TRUE(failed.data()["snapshotError"].is_string()) << failed.raw;
}

TEST(Jobs, TheTimeLimitStopsALongJob) {
  // A one-second limit makes the endless count fail with an error naming the limit; a value of -1
  // must make the server command exit with status 2.
  ServerProcess server(ServerProcess::Launch{.extra_args = {"--job-time-limit-seconds=1"}});
  ASSERT_TRUE(server.wait_started()) << server.stderr_text();
  auto made =
      api_call(server, "POST", "/api/v1/connections", connection_body("Lab", "local://lab").dump());
  ASSERT_TRUE(made.ok()) << made.raw;
  auto s = api_call(server, "POST", "/api/v1/queries/execute", Json{{"sql", kEndless}}.dump(),
                    made.data()["id"]);
  ASSERT_TRUE(s.ok()) << s.raw;
  auto status = wait_terminated(server, s.data()["instanceId"]);
  EXPECT_EQ(status["terminationStatus"], "Failed");
  EXPECT_NE(status["error"].get<std::string>().find("time limit of 1 s"), std::string::npos)
      << status;
  // Without the setting nothing is limited.
  EXPECT_EQ(run_server_command({"--job-time-limit-seconds=-1"}).status, 2);
}

}  // namespace
}  // namespace dravik::test
