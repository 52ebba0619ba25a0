// Sockets and programs through the server's platform layer, on Linux and, built with MinGW-w64,
// under Wine: loopback listeners, a client round trip, non-blocking reads and writes, a client
// that stops sending; programs started without a shell or console, their arguments passed
// through exactly, their output, exit code, time-out and output cap.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/process.h"
#include "platform/socket.h"

namespace dravik::testing {
namespace {

namespace fs = std::filesystem;
namespace net = platform;
using namespace std::chrono_literals;
using net::SocketIo;

// Closes a socket at the end of a test, whatever it asserted.
struct Socket {
  net::SocketHandle handle = net::kInvalidSocket;
  Socket() = default;
  explicit Socket(net::SocketHandle h) : handle(h) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { net::close_socket(handle); }
};

// Reads until `n` bytes arrived or nothing more comes within the wait.
std::string receive_exactly(net::SocketHandle sock, std::size_t n) {
  std::string got;
  char buf[4096];
  while (got.size() < n && net::wait_readable(sock, 5s)) {
    const auto r = net::receive_some(sock, buf, std::min(sizeof buf, n - got.size()));
    if (r.state == SocketIo::would_block) continue;
    if (r.state != SocketIo::done) break;
    got.append(buf, r.bytes);
  }
  return got;
}

void send_all(net::SocketHandle sock, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const auto r = net::send_some(sock, data.data() + sent, data.size() - sent);
    if (r.state == SocketIo::done) {
      sent += r.bytes;
      continue;
    }
    ASSERT_EQ(r.state, SocketIo::would_block);
    ASSERT_TRUE(net::wait_writable(sock, 5s));
  }
}

struct Pair {
  Socket listener, client, server;
};

// A listener on a free loopback port, a connected client and the server's end of it, the
// server's end non-blocking as the connection loop sets it.
void connect_pair(net::AddressFamily family, Pair& p) {
  auto listener = net::listen_on_loopback(family, 0, 16);
  ASSERT_TRUE(listener) << listener.error().message;
  p.listener.handle = listener.value();
  const int port = net::local_port(p.listener.handle);
  ASSERT_GT(port, 0);
  auto client = net::connect_to_loopback(family, port);
  ASSERT_TRUE(client) << client.error().message;
  p.client.handle = client.value();
  auto accepted = net::accept_connection(p.listener.handle);
  ASSERT_TRUE(accepted) << accepted.error().message;
  p.server.handle = accepted.value();
  ASSERT_TRUE(net::set_non_blocking(p.server.handle, true));
  ASSERT_TRUE(net::set_no_delay(p.server.handle));
}

TEST(ServerSockets, LoopbackRoundTripOnEachFamily) {
  ASSERT_TRUE(net::start_sockets());
  for (auto family : {net::AddressFamily::ipv4, net::AddressFamily::ipv6}) {
    const bool v6 = family == net::AddressFamily::ipv6;
    SCOPED_TRACE(v6 ? "::1" : "127.0.0.1");
    if (v6 && !net::loopback_available(family)) continue;
    Pair p;
    connect_pair(family, p);
    if (HasFatalFailure()) return;

    int client_port = 0, seen_port = 0, server_port = 0;
    net::local_address(p.client.handle, client_port);
    EXPECT_EQ(net::peer_address(p.server.handle, seen_port), v6 ? "::1" : "127.0.0.1");
    EXPECT_EQ(seen_port, client_port);
    EXPECT_EQ(net::local_address(p.server.handle, server_port), v6 ? "::1" : "127.0.0.1");
    EXPECT_EQ(server_port, net::local_port(p.listener.handle));

    // Nothing has arrived: a read returns at once instead of waiting.
    char buf[64];
    EXPECT_EQ(net::receive_some(p.server.handle, buf, sizeof buf).state, SocketIo::would_block);

    send_all(p.client.handle, "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(receive_exactly(p.server.handle, 18), "GET / HTTP/1.1\r\n\r\n");
    send_all(p.server.handle, "HTTP/1.1 204 No Content\r\n\r\n");
    EXPECT_EQ(receive_exactly(p.client.handle, 27), "HTTP/1.1 204 No Content\r\n\r\n");

    // The client ends its side: the server reads the end, not an error or a wait.
    net::shutdown_send(p.client.handle);
    ASSERT_TRUE(net::wait_readable(p.server.handle, 5s));
    SocketIo state = SocketIo::would_block;
    for (int i = 0; i < 100 && state == SocketIo::would_block; ++i)
      state = net::receive_some(p.server.handle, buf, sizeof buf).state;
    EXPECT_EQ(state, SocketIo::closed);
  }
}

TEST(ServerSockets, SlowClientTimesOutAndStaysUsable) {
  Pair p;
  connect_pair(net::AddressFamily::ipv4, p);
  if (HasFatalFailure()) return;
  send_all(p.client.handle, "GET /slow HTT");
  EXPECT_EQ(receive_exactly(p.server.handle, 13), "GET /slow HTT");
  // The rest of the head does not come: the wait ends with the time-out, not with the client.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(net::wait_readable(p.server.handle, 300ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  char buf[16];
  EXPECT_EQ(net::receive_some(p.server.handle, buf, sizeof buf).state, SocketIo::would_block);
  // A late rest still arrives whole.
  send_all(p.client.handle, "P/1.1\r\n\r\n");
  EXPECT_EQ(receive_exactly(p.server.handle, 9), "P/1.1\r\n\r\n");
}

TEST(ServerSockets, FullSendBufferWouldBlockUntilTheClientReads) {
  Pair p;
  connect_pair(net::AddressFamily::ipv4, p);
  if (HasFatalFailure()) return;
  // The client reads nothing, so the server's writes fill both buffers and then stop at once.
  const std::string chunk(64 * 1024, 'k');
  std::size_t queued = 0;
  SocketIo state = SocketIo::done;
  while (state == SocketIo::done && queued < (std::size_t{256} << 20)) {
    const auto r = net::send_some(p.server.handle, chunk.data(), chunk.size());
    state = r.state;
    queued += r.bytes;
  }
  ASSERT_EQ(state, SocketIo::would_block) << queued << " bytes queued";
  EXPECT_FALSE(net::wait_writable(p.server.handle, 200ms));
  // Once the client drains it, everything queued arrives and the socket takes more.
  EXPECT_EQ(receive_exactly(p.client.handle, queued).size(), queued);
  EXPECT_TRUE(net::wait_writable(p.server.handle, 5s));
}

TEST(ServerSockets, WritingToAGoneClientFailsWithoutASignal) {
  Pair p;
  connect_pair(net::AddressFamily::ipv4, p);
  if (HasFatalFailure()) return;
  net::close_socket(p.client.handle);
  p.client.handle = net::kInvalidSocket;
  const std::string chunk(16 * 1024, 'g');
  SocketIo state = SocketIo::done;
  for (int i = 0; i < 200 && state != SocketIo::failed; ++i) {
    state = net::send_some(p.server.handle, chunk.data(), chunk.size()).state;
    if (state == SocketIo::would_block) net::wait_writable(p.server.handle, 50ms);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(state, SocketIo::failed);
}

TEST(ServerSockets, APortHasOneListener) {
  auto first = net::listen_on_loopback(net::AddressFamily::ipv4, 0, 4);
  ASSERT_TRUE(first) << first.error().message;
  Socket held(first.value());
  const int port = net::local_port(held.handle);
  auto second = net::listen_on_loopback(net::AddressFamily::ipv4, port, 4);
  if (second) net::close_socket(second.value());
  EXPECT_FALSE(second) << "a second listener took port " << port;
  if (!second) {
    EXPECT_NE(second.error().message.find(std::to_string(port)), std::string::npos);
  }
}

// --- programs ---

fs::path standin() {
#ifdef _WIN32
  return platform::executable_path().parent_path() / "process_standin.exe";
#else
  return KORVANE_PROCESS_STANDIN;
#endif
}

platform::ProcessOutput run(const std::vector<std::string>& args,
                            platform::ProcessLimits limits = {}) {
  auto r = platform::run_process(standin(), args, limits);
  EXPECT_TRUE(r) << r.error().message;
  return r ? r.value() : platform::ProcessOutput{};
}

TEST(ServerProcesses, WindowsArgumentQuoting) {
  const struct {
    std::string in, quoted;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"two words", R"("two words")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir\)", R"("C:\dir\\")"},
      {R"(a\\"b)", R"("a\\\\\"b")"},
      {R"(a\b)", R"("a\b")"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::quote_windows_argument(c.in), c.quoted) << c.in;
  EXPECT_EQ(platform::windows_command_line(R"(C:\Tools\a b.exe)", {"x", ""}),
            R"("C:\Tools\a b.exe" "x" "")");
}

TEST(ServerProcesses, ArgumentsArriveExactly) {
  // Text that a shell, cmd.exe or a naive quoting would split, expand or run.
  const std::vector<std::string> args = {
      "",
      "plain",
      "two words",
      R"(say "hi")",
      R"(trailing\)",
      R"(trailing\\)",
      R"(\")",
      R"(a\\"b c)",
      "tab\there",
      "line\nbreak",
      "中文 Café",
      "%PATH%",
      "$HOME `id`",
      "& echo pwned",
      R"(" & echo pwned & ")",
      "^|<>;*?",
      "-x",
      "--flag=1",
  };
  std::vector<std::string> call = {"args"};
  call.insert(call.end(), args.begin(), args.end());
  const auto out = run(call);
  EXPECT_EQ(out.exit_code, 0) << out.err;
  std::string expected;
  for (const auto& a : args) expected += std::to_string(a.size()) + ":" + a + "\n";
  EXPECT_EQ(out.out, expected);
}

TEST(ServerProcesses, OutputExitCodeAndLimits) {
  const auto plain = run({"exit", "3"});
  EXPECT_EQ(plain.exit_code, 3);
  EXPECT_EQ(plain.out, "out");
  EXPECT_EQ(plain.err, "err");
  EXPECT_FALSE(plain.timed_out || plain.too_large);

  // Standard input is empty, not the server's: a prompt cannot wait on it.
  EXPECT_EQ(run({"stdin"}).out, "0");
  // No console window opens for it.
  EXPECT_EQ(run({"console"}).out, "no-console");

  const auto slow = run({"sleep", "20000"}, {300ms, 1 << 20});
  EXPECT_TRUE(slow.timed_out);
  EXPECT_EQ(slow.exit_code, platform::kKilledExitCode);

  const auto flood = run({"flood"}, {20s, 64 * 1024});
  EXPECT_TRUE(flood.too_large);
  EXPECT_FALSE(flood.timed_out);
  EXPECT_EQ(flood.out.size(), 64u * 1024);
  EXPECT_EQ(flood.exit_code, platform::kKilledExitCode);
}

TEST(ServerProcesses, WhatCannotRunIsRefused) {
  const fs::path dir =
      fs::temp_directory_path() / ("korvane-process-" + std::to_string(platform::process_id()));
  fs::create_directories(dir);
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{dir};

  auto missing = platform::run_process(dir / "missing-tool", {}, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().status, 404);

  auto nul = platform::run_process(standin(), {"args", std::string("a\0b", 3)}, {});
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().status, 400);

  // A script beside the tool: a batch file would run through cmd.exe, which parses its command
  // line again; a POSIX file without the execute bit is not a program either.
  const fs::path script = dir / "tool.cmd";
  std::ofstream(script) << "@echo off\r\necho ran\r\n";
  auto refused = platform::run_process(script, {"x"}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 404);
}

}  // namespace
}  // namespace dravik::testing
