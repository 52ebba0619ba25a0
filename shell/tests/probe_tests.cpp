// The port check and the two readiness probes against small servers on loopback.
#include <gmock/gmock.h>

#include "support.h"  // first: sockets before windows.h

#ifndef _WIN32
#include <unistd.h>
#endif

#include <atomic>

#include "java_launcher.h"

namespace korvane::shell::testing {
namespace {

using ::testing::HasSubstr;

#ifdef _WIN32
// This process's id, to compare with the PID that the port check names.
std::uint32_t own_pid() { return ::GetCurrentProcessId(); }
// The system's texts for the socket errors, as the probe logs them.
const std::string kRefused = "(os error 10061)";
// On Windows only the error-code suffix is matched; elsewhere the system message and the code are
// both matched.
const std::string kReadTimeout = "(os error 10060)";
#else
std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }
const std::string kRefused = "Connection refused (os error 111)";
const std::string kReadTimeout = "Resource temporarily unavailable (os error 11)";
#endif

TEST(PortCheckTest, FreePortAndOccupiedPortNamingItsOwner) {
  std::uint16_t port = free_port();
  EXPECT_TRUE(check_port_free(port).free);

  // The handler does nothing, but the server keeps listening on its port, so the check sees the
  // port as taken.
  RawServer server([](SocketFd) {});
  auto check = check_port_free(server.port());
  EXPECT_FALSE(check.free);
#ifdef _WIN32
  // The owner comes from netstat and tasklist, whose Wine forms differ from Windows': their
  // parsers are tested on their own, here only that the panel has something to name.
  EXPECT_FALSE(check.process_info.empty());
#else
  // The owner is this test process, named from the socket table.
  EXPECT_THAT(check.process_info, HasSubstr(" (PID: " + std::to_string(own_pid()) + ")"));
  // The owner's name must start with the test binary's name; the streamed text shows the whole
  // value if this fails.
  EXPECT_EQ(check.process_info.rfind("shell_core_test", 0), 0u) << check.process_info;
  // Nothing listens on the port from free_port, so the lookup falls back to its default text.
  EXPECT_EQ(find_port_owner(port), "Unknown process");
#endif
}

// The workbench calls `localhost`, which is ::1 first: a stranger there takes the port as much as
// one on 127.0.0.1.
TEST(PortCheckTest, AListenerOnTheIpv6LoopbackTakesThePort) {
  ensure_sockets();
  SocketFd fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  // V6ONLY keeps the socket on ::1 alone, so the IPv4 side of the port stays free. A taken result
  // therefore comes from the IPv6 listener only.
  int one = 1;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  // sin6_port is zero, so the system picks the port; getsockname reads it back below.
  if (fd == kNoSocket || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd != kNoSocket) close_socket(fd);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::uint16_t port = ntohs(addr.sin6_port);
  auto check = check_port_free(port);
  // The socket is closed right after the check. The last expectation then shows the same port
  // reported free again.
  close_socket(fd);
  EXPECT_FALSE(check.free);
#ifndef _WIN32
  EXPECT_THAT(check.process_info, HasSubstr(" (PID: " + std::to_string(own_pid()) + ")"));
#endif
  EXPECT_TRUE(check_port_free(port).free);
}

class HealthTest : public LogFixture {};

TEST_F(HealthTest, SendsExactlyTheRequestAndAcceptsA200AnywhereInTheAnswer) {
  // 72 bytes without the terminating NUL; the probe must send exactly these bytes.
  ASSERT_EQ(sizeof kHealthRequest - 1, 72u);
  std::string received;
  RawServer server([&](SocketFd fd) {
    received = read_request(fd);
    // The status is 503, but the body contains "200". The wait still returns Ready, because a 200
    // anywhere in the answer counts.
    send_text(fd, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 9\r\n\r\ncode=200\n");
  });
  RecordingSplash splash;
  ScriptedClock clock;
  EXPECT_EQ(wait_for_health(splash, clock.pacing(), server.port()), HealthResult::Ready);
  EXPECT_EQ(received, kHealthRequest);
  EXPECT_EQ(
      splash.scripts(),
      std::vector<std::string>{"updateStep(2, 'active', 'Waiting for backend service... (0s)')"});
  auto port = std::to_string(server.port());
  EXPECT_EQ(log(),
            (std::vector<std::string>{"Starting health check polling...",
                                      "[0s] TCP connected to " + port, "Backend ready after 0ms"}));
}

TEST_F(HealthTest, UnhealthyAnswersAreLoggedAndTheProbeGoesOn) {
  // A 503 without "200", with a multi-byte character straddling byte 200 of the answer.
  const std::string answer =
      "HTTP/1.1 503 Service Unavailable\r\n\r\n" + std::string(163, 'x') + "中文 and more";
  // The header is 36 bytes and the x's add 163, so the first three-byte character starts at byte
  // 199 and spans byte 200. The logged excerpt is expected to stop at 199 bytes, before that
  // character.
  ASSERT_EQ(answer.substr(0, 199).size(), 199u);
  int calls = 0;
  RawServer server([&](SocketFd fd) {
    read_request(fd);
    // Only the first connection gets the answer; later ones are closed after the request with
    // nothing sent.
    if (++calls == 1) send_text(fd, answer);
    // the second connection is closed without an answer
  });
  RecordingSplash splash;
  // Elapsed readings after the first attempt: the attempt at 1500 ms is logged as [1s], and the
  // reading of 120000 ends the wait as timed out.
  ScriptedClock clock{{1500, 120000}};
  EXPECT_EQ(wait_for_health(splash, clock.pacing(), server.port()), HealthResult::TimedOut);
  // The excerpt is logged as received, line breaks included.
  auto text = read_file(log_path_);
  auto port = std::to_string(server.port());
  // The excerpt runs straight into the line break and the next line's "[" prefix, so nothing after
  // byte 199 was written.
  EXPECT_THAT(text, HasSubstr("] Health response (no 200): " + answer.substr(0, 199) + "\n["));
  auto lines = log();
  EXPECT_EQ(lines[1], "[0s] TCP connected to " + port);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"[1s] TCP connected to " + port,
                                      "Health check: empty response (0 bytes)",
                                      "Health check timed out after 120s"}));
  // After each connection that was accepted, the probe pauses 500 ms.
  EXPECT_EQ(clock.pauses, (std::vector<long long>{500, 500}));
  EXPECT_EQ(splash.scripts().back(),
            "updateStep(2, 'active', 'Waiting for backend service... (1s)')");
}

TEST_F(HealthTest, SilentServerCostsOneReadTimeout) {
  RawServer server([](SocketFd fd) {
    read_request(fd);
    // The handler holds the connection for 900 ms without answering, so the probe's read times
    // out.
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
  });
  RecordingSplash splash;
  ScriptedClock clock{{120000}};
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(wait_for_health(splash, clock.pacing(), server.port()), HealthResult::TimedOut);
  auto took = std::chrono::steady_clock::now() - start;
  // At least 450 ms of real time passed, so the probe blocked on its read. The scripted reading of
  // 120000 then ends the wait after that one attempt.
  EXPECT_GE(took, std::chrono::milliseconds(450));
  auto lines = log();
  // The four lines are the start, the connect, the read error and the timeout.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[2], HasSubstr("Health check read error: "));
  EXPECT_THAT(lines[2], HasSubstr(kReadTimeout));
}

// Refused connects: looked at again soon while the backend is young, logged once per five
// seconds however often.
TEST_F(HealthTest, RefusedConnectsAreRetriedSoonAndLoggedOncePerFiveSeconds) {
  std::uint16_t port = free_port();
  RecordingSplash splash;
  // Elapsed milliseconds at each attempt after the first (which is at 0).
  ScriptedClock clock{{400, 700, 4990, 5000, 5599, 5600, 10100, 119999, 120000}};
  EXPECT_EQ(wait_for_health(splash, clock.pacing(), port), HealthResult::TimedOut);
  std::vector<std::string> failures;
  for (const auto& l : log())
    if (l.find("TCP connect to") != std::string::npos)
      failures.push_back(l.substr(0, l.find(" failed")));
  const std::string p = std::to_string(port);
  // Attempts at 400, 700 and 4990 ms are not logged, nor are 5599 and 5600 after the one at 5000
  // ([5s]). Logging resumes at 10100 ([10s]) and 119999 ([119s]).
  EXPECT_EQ(failures,
            (std::vector<std::string>{"[0s] TCP connect to " + p, "[5s] TCP connect to " + p,
                                      "[10s] TCP connect to " + p, "[119s] TCP connect to " + p}));
  EXPECT_THAT(log()[1], HasSubstr("failed: "));
  EXPECT_THAT(log()[1], HasSubstr(kRefused));
  // Retries pause 100 ms through the attempt at 5600 ms and 500 ms from the attempt at 10100 ms
  // on.
  EXPECT_EQ(clock.pauses, (std::vector<long long>{100, 100, 100, 100, 100, 100, 100, 500, 500}));
  // Nine attempts, one at 0 and one per reading below 120000, each update the step.
  EXPECT_EQ(splash.scripts().size(), 9u);
  EXPECT_EQ(splash.scripts().back(),
            "updateStep(2, 'active', 'Waiting for backend service... (119s)')");
  EXPECT_EQ(log().back(), "Health check timed out after 120s");
}

TEST_F(HealthTest, ABackendThatEndedStopsTheWaitAtOnce) {
  std::uint16_t port = free_port();
  RecordingSplash splash;
  ScriptedClock clock;
  int asked = 0;
  // The exit callback returns true on its third call, and the wait returns Exited at once. Only
  // two step scripts were written by then, and the scripted clock stayed under 1000 ms.
  EXPECT_EQ(wait_for_health(splash, clock.pacing(), port, [&] { return ++asked == 3; }),
            HealthResult::Exited);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(splash.scripts().size(), 2u);
  EXPECT_EQ(log().back(), "Backend process exited before answering the health check");
  EXPECT_LT(clock.now_ms, 1000);
}

// The connections-ready endpoint on a loopback server: each request gets `answer`'s status and
// JSON body, in a plain HTTP/1.1 answer that closes its connection.
class ReadinessTest : public LogFixture {
 protected:
  struct Answer {
    int status = 200;
    std::string body;
  };
  void serve(std::function<Answer()> answer) {
    // Any request whose first line is not exactly this GET is dropped with no answer.
    server_ = std::make_unique<RawServer>([answer = std::move(answer)](SocketFd fd) {
      const std::string request = read_request(fd);
      if (request.rfind("GET /api/v1/connections/ready HTTP/1.1\r\n", 0) != 0) return;
      const Answer a = answer();
      send_text(fd, "HTTP/1.1 " + std::to_string(a.status) +
                        " X\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(a.body.size()) + "\r\nConnection: close\r\n\r\n" + a.body);
    });
    port_ = server_->port();
  }
  std::unique_ptr<RawServer> server_;
  std::uint16_t port_ = 0;
};

TEST_F(ReadinessTest, PollsUntilReadyIsTrue) {
  std::atomic<int> polls{0};
  serve([&] {
    const char* bodies[] = {"not json", R"({"success":true,"data":{"ready":false}})",
                            R"({"success":true,"data":{"ready":"true"}})",
                            R"({"success":true,"data":{"ready":true}})"};
    // polls++ yields the old count, so the bodies are used in order and then the last one repeats.
    // Invalid JSON, false, and the string "true" all count as not ready; only boolean true ends
    // the wait.
    return Answer{200, bodies[std::min(polls++, 3)]};
  });
  RecordingSplash splash;
  // The first script is written before any reading and shows 0s. The readings 900, 1500 and 2100
  // ms then show 0s, 1s and 2s, and ready arrives on the fourth poll, logged as 2s.
  ScriptedClock clock{{900, 1500, 2100}};
  wait_for_connections_ready(splash, clock.pacing(), port_);
  EXPECT_EQ(polls, 4);
  EXPECT_EQ(log(), std::vector<std::string>{"Backend connections loaded successfully (2s)"});
  EXPECT_EQ(splash.scripts(), (std::vector<std::string>{
                                  "updateStep(3, 'active', 'Loading saved connections... (0s)')",
                                  "updateStep(3, 'active', 'Loading saved connections... (0s)')",
                                  "updateStep(3, 'active', 'Loading saved connections... (1s)')",
                                  "updateStep(3, 'active', 'Loading saved connections... (2s)')"}));
}

TEST_F(ReadinessTest, ReadyInsideAnErrorStatusCounts) {
  // An error status does not matter: ready true in the body still ends the wait on the first poll.
  serve([] { return Answer{503, R"({"success":false,"data":{"ready":true}})"}; });
  RecordingSplash splash;
  ScriptedClock clock;
  wait_for_connections_ready(splash, clock.pacing(), port_);
  EXPECT_EQ(log(), std::vector<std::string>{"Backend connections loaded successfully (0s)"});
}

TEST_F(ReadinessTest, NeverReadyProceedsAfterThirtySeconds) {
  std::atomic<int> polls{0};
  serve([&] {
    ++polls;
    return Answer{200, R"({"success":true,"data":{"ready":false}})"};
  });
  RecordingSplash splash;
  // Polls happen at 0, 10000 and 29999 ms. The reading of 30000 ends the wait without polling
  // again, so there are three polls.
  ScriptedClock clock{{10000, 29999, 30000}};
  wait_for_connections_ready(splash, clock.pacing(), port_);
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(log(), std::vector<std::string>{
                       "Timeout waiting for connections to load (30s), proceeding anyway"});
}

TEST_F(ReadinessTest, TransportErrorsAreLogged) {
  std::uint16_t port = free_port();
  RecordingSplash splash;
  // Nothing listens on the port, so the single poll fails and is logged, and the reading of 30000
  // then ends the wait with the timeout line.
  ScriptedClock clock{{30000}};
  wait_for_connections_ready(splash, clock.pacing(), port);
  auto lines = log();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("Poll connections/ready failed: "));
  EXPECT_EQ(lines[1], "Timeout waiting for connections to load (30s), proceeding anyway");
}

}  // namespace
}  // namespace korvane::shell::testing
