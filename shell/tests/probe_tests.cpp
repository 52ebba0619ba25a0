// The port check and the two readiness probes against small servers on loopback.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>

#include "java_launcher.h"
#include "support.h"

namespace korvane::shell::testing {
namespace {

using ::testing::HasSubstr;

// A listener on a free loopback port whose connections are handled by `serve`.
class RawServer {
 public:
  explicit RawServer(std::function<void(int fd)> serve) : serve_(std::move(serve)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        ++accepted_;
        serve_(c);
        ::close(c);
      }
    });
  }
  ~RawServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }
  int listen_fd() const { return fd_; }

 private:
  std::function<void(int)> serve_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

std::uint16_t unused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string read_request(int fd) {
  std::string req;
  char buf[256];
  while (req.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    req.append(buf, static_cast<std::size_t>(n));
  }
  return req;
}

void send_text(int fd, const std::string& text) {
  [[maybe_unused]] auto n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

TEST(PortCheckTest, FreePortAndOccupiedPortNamingItsOwner) {
  std::uint16_t port = unused_port();
  EXPECT_TRUE(check_port_free(port).free);

  RawServer server([](int) {});
  auto check = check_port_free(server.port());
  EXPECT_FALSE(check.free);
  // The owner is this test process, named from the socket table.
  EXPECT_THAT(check.process_info, HasSubstr(" (PID: " + std::to_string(::getpid()) + ")"));
  EXPECT_EQ(check.process_info.rfind("shell_core_test", 0), 0u) << check.process_info;
  EXPECT_EQ(find_port_owner(port), "Unknown process");
}

// The workbench calls `localhost`, which is ::1 first: a stranger there takes the port as much as
// one on 127.0.0.1.
TEST(PortCheckTest, AListenerOnTheIpv6LoopbackTakesThePort) {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::uint16_t port = ntohs(addr.sin6_port);
  auto check = check_port_free(port);
  ::close(fd);
  EXPECT_FALSE(check.free);
  EXPECT_THAT(check.process_info, HasSubstr(" (PID: " + std::to_string(::getpid()) + ")"));
  EXPECT_TRUE(check_port_free(port).free);
}

class HealthTest : public LogFixture {};

TEST_F(HealthTest, SendsExactlyTheRequestAndAcceptsA200AnywhereInTheAnswer) {
  ASSERT_EQ(sizeof kHealthRequest - 1, 72u);
  std::string received;
  RawServer server([&](int fd) {
    received = read_request(fd);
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
  ASSERT_EQ(answer.substr(0, 199).size(), 199u);
  int calls = 0;
  RawServer server([&](int fd) {
    read_request(fd);
    if (++calls == 1) send_text(fd, answer);
    // the second connection is closed without an answer
  });
  RecordingSplash splash;
  ScriptedClock clock{{1500, 120000}};
  EXPECT_EQ(wait_for_health(splash, clock.pacing(), server.port()), HealthResult::TimedOut);
  // The excerpt is logged as received, line breaks included.
  auto text = read_file(log_path_);
  auto port = std::to_string(server.port());
  EXPECT_THAT(text, HasSubstr("] Health response (no 200): " + answer.substr(0, 199) + "\n["));
  auto lines = log();
  EXPECT_EQ(lines[1], "[0s] TCP connected to " + port);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"[1s] TCP connected to " + port,
                                      "Health check: empty response (0 bytes)",
                                      "Health check timed out after 120s"}));
  EXPECT_EQ(clock.pauses, (std::vector<long long>{500, 500}));
  EXPECT_EQ(splash.scripts().back(),
            "updateStep(2, 'active', 'Waiting for backend service... (1s)')");
}

TEST_F(HealthTest, SilentServerCostsOneReadTimeout) {
  RawServer server([](int fd) {
    read_request(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
  });
  RecordingSplash splash;
  ScriptedClock clock{{120000}};
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(wait_for_health(splash, clock.pacing(), server.port()), HealthResult::TimedOut);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(450));
  auto lines = log();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "Health check read error: Resource temporarily unavailable (os error 11)");
}

// Refused connects: looked at again soon while the backend is young, logged once per five
// seconds however often.
TEST_F(HealthTest, RefusedConnectsAreRetriedSoonAndLoggedOncePerFiveSeconds) {
  std::uint16_t port = unused_port();
  RecordingSplash splash;
  // Elapsed milliseconds at each attempt after the first (which is at 0).
  ScriptedClock clock{{400, 700, 4990, 5000, 5599, 5600, 10100, 119999, 120000}};
  EXPECT_EQ(wait_for_health(splash, clock.pacing(), port), HealthResult::TimedOut);
  std::vector<std::string> failures;
  for (const auto& l : log())
    if (l.find("TCP connect to") != std::string::npos)
      failures.push_back(l.substr(0, l.find(" failed")));
  const std::string p = std::to_string(port);
  EXPECT_EQ(failures,
            (std::vector<std::string>{"[0s] TCP connect to " + p, "[5s] TCP connect to " + p,
                                      "[10s] TCP connect to " + p, "[119s] TCP connect to " + p}));
  EXPECT_THAT(log()[1], HasSubstr("failed: Connection refused (os error 111)"));
  EXPECT_EQ(clock.pauses, (std::vector<long long>{100, 100, 100, 100, 100, 100, 100, 500, 500}));
  EXPECT_EQ(splash.scripts().size(), 9u);
  EXPECT_EQ(splash.scripts().back(),
            "updateStep(2, 'active', 'Waiting for backend service... (119s)')");
  EXPECT_EQ(log().back(), "Health check timed out after 120s");
}

TEST_F(HealthTest, ABackendThatEndedStopsTheWaitAtOnce) {
  std::uint16_t port = unused_port();
  RecordingSplash splash;
  ScriptedClock clock;
  int asked = 0;
  EXPECT_EQ(wait_for_health(splash, clock.pacing(), port, [&] { return ++asked == 3; }),
            HealthResult::Exited);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(splash.scripts().size(), 2u);
  EXPECT_EQ(log().back(), "Backend process exited before answering the health check");
  EXPECT_LT(clock.now_ms, 1000);
}

class ReadinessTest : public LogFixture {
 protected:
  void serve(std::function<void(const httplib::Request&, httplib::Response&)> handler) {
    server_.Get("/api/v1/connections/ready", std::move(handler));
    port_ = static_cast<std::uint16_t>(server_.bind_to_any_port("127.0.0.1"));
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  void TearDown() override {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  httplib::Server server_;
  std::thread thread_;
  std::uint16_t port_ = 0;
};

TEST_F(ReadinessTest, PollsUntilReadyIsTrue) {
  std::atomic<int> polls{0};
  serve([&](const httplib::Request&, httplib::Response& res) {
    const char* bodies[] = {"not json", R"({"success":true,"data":{"ready":false}})",
                            R"({"success":true,"data":{"ready":"true"}})",
                            R"({"success":true,"data":{"ready":true}})"};
    res.set_content(bodies[std::min(polls++, 3)], "application/json");
  });
  RecordingSplash splash;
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
  serve([](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content(R"({"success":false,"data":{"ready":true}})", "application/json");
  });
  RecordingSplash splash;
  ScriptedClock clock;
  wait_for_connections_ready(splash, clock.pacing(), port_);
  EXPECT_EQ(log(), std::vector<std::string>{"Backend connections loaded successfully (0s)"});
}

TEST_F(ReadinessTest, NeverReadyProceedsAfterThirtySeconds) {
  std::atomic<int> polls{0};
  serve([&](const httplib::Request&, httplib::Response& res) {
    ++polls;
    res.set_content(R"({"success":true,"data":{"ready":false}})", "application/json");
  });
  RecordingSplash splash;
  ScriptedClock clock{{10000, 29999, 30000}};
  wait_for_connections_ready(splash, clock.pacing(), port_);
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(log(), std::vector<std::string>{
                       "Timeout waiting for connections to load (30s), proceeding anyway"});
}

TEST_F(ReadinessTest, TransportErrorsAreLogged) {
  std::uint16_t port = unused_port();
  RecordingSplash splash;
  ScriptedClock clock{{30000}};
  wait_for_connections_ready(splash, clock.pacing(), port);
  auto lines = log();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("Poll connections/ready failed: "));
  EXPECT_EQ(lines[1], "Timeout waiting for connections to load (30s), proceeding anyway");
}

}  // namespace
}  // namespace korvane::shell::testing
