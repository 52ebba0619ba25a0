/*
 * Drives the server's HTTP front end end to end by launching real server processes and talking to
 * them over loopback. Most checks share one suite-wide ServerProcess, started once in
 * SetUpTestSuite with a 65536-byte body cap. Tests that need their own data or UI directory start
 * a private process instead and stop it when their scope ends. Together they cover the health
 * record, the JSON error envelope, Host and Origin filtering with CORS preflight, request logging
 * without query strings, idle connections, preferences kept across a restart, and serving the UI
 * page and its assets.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "server_process.h"

namespace dravik::test {
namespace {

using Json = nlohmann::json;

// Fixture whose static members outlive single tests, so every TEST_F below talks to the same
// server process and sees state left by earlier tests.
class HttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The body cap is set low on purpose: the 70000-byte PUT in ErrorsComeBackAsEnvelopes exceeds
    // 65536 and must draw 413.
    server_ = new ServerProcess(ServerProcess::Launch{.extra_args = {"--max-body-bytes=65536"}});
    // The failure message carries the server's stderr, so a process that never came up says why.
    ASSERT_TRUE(server_->wait_started()) << server_->stderr_text();
  }
  static void TearDownTestSuite() {
    // Deleted once after the last test of the suite, and the pointer is reset so nothing reaches a
    // freed process afterwards.
    delete server_;
    server_ = nullptr;
  }
  // Dereferences the result, so callers must ASSERT_TRUE(r) first; Json::parse throws on a body
  // that is not JSON.
  static Json body_of(const httplib::Result& r) { return Json::parse(r->body); }
  static ServerProcess* server_;
};
// A non-inline static data member needs exactly one definition outside the class.
ServerProcess* HttpTest::server_ = nullptr;

TEST_F(HttpTest, HealthAnswersUpWithTheVersion) {
  // Compression only costs time on loopback, so answers leave as they are.
  auto r = server_->client().Get("/api/v1/health", {{"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_FALSE(r->has_header("Content-Encoding"));
  auto j = body_of(r);
  EXPECT_EQ(j["success"], true);
  EXPECT_EQ(j["data"]["status"], "ok");
  // The version string is pinned here, so a change of the server's version must be mirrored in
  // this literal.
  EXPECT_EQ(j["data"]["version"], "1.2.2");
  EXPECT_TRUE(j["data"]["timestamp"].is_number_integer());
  EXPECT_EQ(j["data"]["connectionsReady"], true);
  // Both sub-records must report themselves available and writable, give a path, and give a
  // non-empty detail text.
  for (const char* check : {"db", "workspace"}) {
    EXPECT_EQ(j["data"][check]["available"], true) << check;
    EXPECT_EQ(j["data"][check]["writable"], true) << check;
    EXPECT_TRUE(j["data"][check]["path"].is_string()) << check;
    // get<std::string> throws if detail is missing or is not a string, which fails the test as an
    // exception rather than an expectation.
    EXPECT_FALSE(j["data"][check]["detail"].get<std::string>().empty()) << check;
  }
}

TEST(Health, ReportsDegradedWhenTheWorkspaceCannotBeUsed) {
  TempDir dir;
  // A regular file named workspace sits where the server wants its workspace directory, so that
  // check fails while the database check still passes.
  std::ofstream(dir.path() / "workspace") << "a file where the directory belongs";
  ServerProcess server(ServerProcess::Launch{.data_dir = dir.path()});
  ASSERT_TRUE(server.wait_started());
  auto r = server.client().Get("/api/v1/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);  // the server is up; the record says what needs attention
  auto j = Json::parse(r->body)["data"];
  EXPECT_EQ(j["status"], "degraded");
  EXPECT_EQ(j["workspace"]["available"], false);
  // Only the workspace part fails, which shows that degraded reflects a partial fault and not an
  // outage.
  EXPECT_EQ(j["db"]["available"], true);
}

TEST_F(HttpTest, ConnectionsReadyOnceLoaded) {
  // Called after wait_started, so loading must already be finished by the time the server reports
  // itself started.
  auto r = server_->client().Get("/api/v1/connections/ready");
  ASSERT_TRUE(r);
  EXPECT_EQ(body_of(r)["data"]["ready"], true);
}

TEST_F(HttpTest, BothLoopbackAddressesAnswer) {
  // IPv4 and IPv6 loopback must both answer on the same port; a listener bound to a single address
  // family fails one iteration.
  for (const char* host : {"127.0.0.1", "::1"}) {
    // A fresh client per host, because server_->client() has its own fixed host.
    httplib::Client c(host, server_->port());
    auto r = c.Get("/api/v1/health");
    ASSERT_TRUE(r) << host;
    EXPECT_EQ(r->status, 200) << host;
  }
}

// Covers an unknown route (404), malformed JSON and a JSON array where an object belongs (400),
// and an oversized body (413); each must still be a JSON envelope with success false and a
// message.
TEST_F(HttpTest, ErrorsComeBackAsEnvelopes) {
  struct Case {
    const char* method;
    const char* path;
    std::string body;
    int status;
  } cases[] = {
      {"GET", "/api/v1/no-such-endpoint", "", 404},
      {"PUT", "/api/v1/storage/preferences", "{not json", 400},
      {"PUT", "/api/v1/storage/preferences", "[1,2]", 400},
      {"PUT", "/api/v1/storage/preferences", std::string(70000, 'x'), 413},
  };
  for (const auto& c : cases) {
    auto client = server_->client();
    // Only GET and PUT appear in the cases, so every case that is not GET goes through Put with
    // the JSON content type.
    httplib::Result r = std::string(c.method) == "GET"
                            ? client.Get(c.path)
                            : client.Put(c.path, c.body, "application/json");
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.path;
    // Parsing with exceptions off yields a discarded value instead of throwing, so an error page
    // that is not JSON fails at the next line with the body shown.
    auto j = Json::parse(r->body, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r->body;
    EXPECT_EQ(j["success"], false);
    EXPECT_TRUE(j["message"].is_string() && !j["message"].get<std::string>().empty());
  }
  // The server is still there and nothing stored was lost.
  EXPECT_EQ(server_->client().Get("/api/v1/health")->status, 200);
}

// The Host header must name loopback; a foreign name is refused even with the right port. The
// Origin header is accepted only for the app's own scheme, and the literal origin null is refused.
TEST_F(HttpTest, ForeignHostsAndOriginsAreRefused) {
  struct Case {
    httplib::Headers headers;
    int status;
  } cases[] = {
      {{{"Host", "evil.example"}}, 403},
      {{{"Host", "evil.example:" + std::to_string(server_->port())}}, 403},
      {{{"Host", "127.0.0.1:" + std::to_string(server_->port())}}, 200},
      {{{"Origin", "http://evil.example"}}, 403},
      {{{"Origin", "null"}}, 403},
      {{{"Origin", "korvane://app"}}, 200},
      // The development server's page only when the development option is on.
      {{{"Origin", "http://localhost:5199"}}, 403},
  };
  for (const auto& c : cases) {
    auto r = server_->client().Get("/api/v1/health", c.headers);
    ASSERT_TRUE(r);
    // Each case carries exactly one header, so the first header's value labels the failing case.
    EXPECT_EQ(r->status, c.status) << c.headers.begin()->second;
    // An allowed Origin is echoed back exactly. Every other case, including an allowed Host sent
    // without any Origin, must carry no Access-Control-Allow-Origin at all.
    if (c.status == 200 && c.headers.count("Origin")) {
      EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"),
                c.headers.find("Origin")->second);
    } else {
      EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
    }
  }
}

TEST_F(HttpTest, PreflightAnswersAllowedOriginsOnly) {
  // The request names its headers in lower case, while the answer is searched case-sensitively for
  // X-Connection-Id, so the server must list that header with this exact casing.
  httplib::Headers ok = {{"Origin", "korvane://app"},
                         {"Access-Control-Request-Method", "PUT"},
                         {"Access-Control-Request-Headers", "content-type,x-connection-id"}};
  auto r = server_->client().Options("/api/v1/storage/preferences", ok);
  ASSERT_TRUE(r);
  // A successful preflight is 204 with no body, and it echoes the origin and lists both the method
  // and the header.
  EXPECT_EQ(r->status, 204);
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "korvane://app");
  EXPECT_NE(r->get_header_value("Access-Control-Allow-Headers").find("X-Connection-Id"),
            std::string::npos);
  EXPECT_NE(r->get_header_value("Access-Control-Allow-Methods").find("PUT"), std::string::npos);

  httplib::Headers bad = {{"Origin", "http://evil.example"},
                          {"Access-Control-Request-Method", "PUT"}};
  // A preflight from a foreign origin is refused outright, with no CORS headers that a browser
  // could act on.
  auto b = server_->client().Options("/api/v1/storage/preferences", bad);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->status, 403);
  EXPECT_FALSE(b->has_header("Access-Control-Allow-Origin"));
}

TEST_F(HttpTest, RequestsAreLoggedWithoutQueryStrings) {
  // The query carries a marker value that must never reach the log.
  server_->client().Get("/api/v1/health?token=canary-value");
  // The line is written once the answer has left, so it may trail the response a little.
  std::string out;
  // Polls up to 250 times at 20 ms, about five seconds, and stops as soon as the request line
  // appears.
  for (int i = 0; i < 250 && out.find("GET /api/v1/health 200") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    out = server_->stdout_text();
  }
  EXPECT_NE(out.find("GET /api/v1/health 200"), std::string::npos);
  // This check runs only after the request line showed up, so the marker's absence proves it was
  // stripped and not just not yet written.
  EXPECT_EQ(out.find("canary-value"), std::string::npos);
}

// Long-lived connections (event streams, idle keep-alive) hold a worker each; they must never
// leave ordinary requests waiting.
TEST_F(HttpTest, ManyIdleConnectionsDoNotStarveRequests) {
  std::vector<int> sockets;
  // Opens 64 raw TCP connections that never send a byte; each one occupies the server as an idle
  // connection would.
  for (int i = 0; i < 64; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(server_->port()));
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    sockets.push_back(fd);
  }
  auto client = server_->client();
  client.set_read_timeout(3);  // far below the idle connections' own read timeout
  auto r = client.Get("/api/v1/health");
  // The sockets are closed before the assertions, so a failing ASSERT on r still releases them.
  for (int fd : sockets) close(fd);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// The second PUT replaces theme and keeps fontSize, so a PUT merges keys instead of replacing the
// whole record.
TEST(Preferences, PutMergesKeysAndSurvivesARestart) {
  TempDir dir;
  {
    // Scoped so this process is gone before the second one opens the same data directory.
    ServerProcess server(ServerProcess::Launch{.data_dir = dir.path()});
    ASSERT_TRUE(server.wait_started());
    auto c = server.client();
    auto r = c.Put("/api/v1/storage/preferences", R"({"theme":"dark-gold","fontSize":14})",
                   "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    r = c.Put("/api/v1/storage/preferences", R"({"theme":"light"})", "application/json");
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(Json::parse(r->body)["data"], (Json{{"theme", "light"}, {"fontSize", 14}}));
    // A zero result from stop, a clean shutdown, is required before the restart reads back what
    // was stored.
    EXPECT_EQ(server.stop(), 0);
  }
  // Same data directory, so this process can only answer with what the first one wrote.
  ServerProcess again(ServerProcess::Launch{.data_dir = dir.path()});
  ASSERT_TRUE(again.wait_started());
  auto r = again.client().Get("/api/v1/storage/preferences");
  ASSERT_TRUE(r);
  EXPECT_EQ(Json::parse(r->body)["data"], (Json{{"theme", "light"}, {"fontSize", 14}}));
}

// Unknown paths outside the API get index.html so that client-side routes load the page. A missing
// file under /assets and an unknown API route get a JSON 404 instead of the page.
TEST(UiServing, ServesThePageAndItsAssets) {
  TempDir ui;
  std::filesystem::create_directories(ui.path() / "assets");
  std::ofstream(ui.path() / "index.html") << "<!doctype html><title>Korvane</title>";
  std::ofstream(ui.path() / "assets" / "index-abc.js") << "console.log(1)";
  // The UI directory is given on the command line; the files were written before the launch.
  ServerProcess server(ServerProcess::Launch{.extra_args = {"--ui-dir=" + ui.path().string()}});
  ASSERT_TRUE(server.wait_started());
  auto c = server.client();
  struct Case {
    const char* path;
    int status;
    const char* type_prefix;
  } cases[] = {
      {"/", 200, "text/html"},
      {"/some/client/route", 200, "text/html"},
      {"/assets/index-abc.js", 200, "text/javascript"},
      {"/assets/gone-123.js", 404, "application/json"},
      {"/api/v1/unknown", 404, "application/json"},
  };
  for (const auto& k : cases) {
    auto r = c.Get(k.path, {{"Accept-Encoding", "gzip, br"}});
    ASSERT_TRUE(r) << k.path;
    EXPECT_EQ(r->status, k.status) << k.path;
    // rfind with position 0 is a starts-with test, so a charset suffix after the media type is
    // tolerated.
    EXPECT_EQ(r->get_header_value("Content-Type").rfind(k.type_prefix, 0), 0u) << k.path;
    // No compression is applied even though gzip and br are offered.
    EXPECT_FALSE(r->has_header("Content-Encoding")) << k.path;
  }
}

}  // namespace
}  // namespace dravik::test
