/*
 * Finds the engine's debuggable pages over its HTTP listing and evaluates script in one of them
 * over a hand-built WebSocket. list_targets reads /json and keeps each page's WebSocket path.
 * PageSession's constructor connects to the same loopback port and performs the upgrade; fd_ stays
 * -1 if any step fails, and evaluate then returns nothing. evaluate sends one masked text frame
 * holding a Runtime.evaluate request, then reads frames through read_message until the reply with
 * its id arrives.
 */
#include "devtools.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace korvane::shell::testing {

std::vector<DevToolsTarget> list_targets(std::uint16_t port) {
  std::vector<DevToolsTarget> out;
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(1, 0);
  client.set_read_timeout(3, 0);
  auto res = client.Get("/json");
  if (!res || res->status != 200) return out;
  auto list = nlohmann::json::parse(res->body, nullptr, false);
  if (!list.is_array()) return out;
  for (const auto& t : list) {
    if (t.value("type", "") != "page") continue;
    std::string ws = t.value("webSocketDebuggerUrl", "");
    auto slash = ws.find('/', std::string("ws://").size());
    if (slash == std::string::npos) continue;
    out.push_back({t.value("id", ""), t.value("url", ""), ws.substr(slash)});
  }
  return out;
}

PageSession::PageSession(std::uint16_t port, const DevToolsTarget& target) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return;
  }
  // With a 10 second receive timeout, recv on a silent page fails instead of blocking, so
  // read_message and evaluate give up.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string handshake = "GET " + target.ws_path +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n\r\n";
  if (::send(fd, handshake.data(), handshake.size(), MSG_NOSIGNAL) < 0) {
    ::close(fd);
    return;
  }
  std::string reply;
  char c;
  while (reply.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) reply += c;
  // Only a 101 status means the connection was upgraded; any other answer leaves connected()
  // false.
  if (reply.find(" 101 ") == std::string::npos) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

PageSession::~PageSession() {
  if (fd_ >= 0) ::close(fd_);
}

bool PageSession::send_text(const std::string& text) {
  std::string frame;
  // 0x81 marks one final text frame, so the message is never fragmented.
  frame.push_back(static_cast<char>(0x81));
  const std::size_t n = text.size();
  // The 0x80 bit marks the payload as masked; for example, 300 bytes encodes as 0xFE, 0x01, 0x2C.
  if (n < 126) {
    frame.push_back(static_cast<char>(0x80 | n));
  } else if (n < 65536) {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(n >> 8));
    frame.push_back(static_cast<char>(n & 0xff));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int i = 7; i >= 0; --i) frame.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  }
  // A single generator, seeded once, serves all sessions and calls.
  static std::mt19937 rng{std::random_device{}()};
  unsigned char mask[4];
  for (auto& m : mask) m = static_cast<unsigned char>(rng());
  frame.append(reinterpret_cast<char*>(mask), 4);
  // Each payload byte i is XORed with mask byte i % 4.
  for (std::size_t i = 0; i < n; ++i) frame.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
  std::size_t sent = 0;
  // send may write only part of the frame, so it loops until all bytes are out or an error occurs.
  while (sent < frame.size()) {
    ssize_t k = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (k <= 0) return false;
    sent += static_cast<std::size_t>(k);
  }
  return true;
}

namespace {
bool recv_exact(int fd, char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    // A return of 0 (peer closed) or below 0 (error or the receive timeout) ends the read as a
    // failure.
    ssize_t k = ::recv(fd, buf + got, n - got, 0);
    if (k <= 0) return false;
    got += static_cast<std::size_t>(k);
  }
  return true;
}
}  // namespace

std::optional<std::string> PageSession::read_message() {
  std::string message;
  for (;;) {
    unsigned char h[2];
    if (!recv_exact(fd_, reinterpret_cast<char*>(h), 2)) return std::nullopt;
    const int opcode = h[0] & 0x0f;
    std::uint64_t len = h[1] & 0x7f;
    if (len == 126) {
      unsigned char e[2];
      if (!recv_exact(fd_, reinterpret_cast<char*>(e), 2)) return std::nullopt;
      len = (static_cast<std::uint64_t>(e[0]) << 8) | e[1];
    } else if (len == 127) {
      unsigned char e[8];
      if (!recv_exact(fd_, reinterpret_cast<char*>(e), 8)) return std::nullopt;
      len = 0;
      for (unsigned char b : e) len = (len << 8) | b;
    }
    std::string payload(len, '\0');
    // The payload is read even for control frames so the next header starts where expected.
    if (len && !recv_exact(fd_, payload.data(), len)) return std::nullopt;
    if (opcode == 0x8) return std::nullopt;        // close
    if (opcode == 0x9 || opcode == 0xA) continue;  // ping, pong
    message += payload;
    // Without the final bit, the payload is a fragment and the loop appends the following frames.
    if (h[0] & 0x80) return message;
  }
}

std::optional<nlohmann::json> PageSession::evaluate(const std::string& expression) {
  if (fd_ < 0) return std::nullopt;
  // The id lets evaluate skip events and stale replies until its own answer arrives.
  const int id = next_id_++;
  nlohmann::json request = {
      {"id", id},
      {"method", "Runtime.evaluate"},
      {"params", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}}};
  if (!send_text(request.dump())) return std::nullopt;
  for (;;) {
    auto text = read_message();
    if (!text) return std::nullopt;
    auto reply = nlohmann::json::parse(*text, nullptr, false);
    if (!reply.is_object() || reply.value("id", -1) != id) continue;
    if (!reply.contains("result") || reply["result"].contains("exceptionDetails"))
      return std::nullopt;
    const auto& result = reply["result"]["result"];
    // A result with no value, such as undefined, becomes JSON null rather than nothing.
    return result.contains("value") ? result["value"] : nlohmann::json();
  }
}

}  // namespace korvane::shell::testing
