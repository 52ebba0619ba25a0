/*
 * Serves each connection through its own buffered stream so that WebDAV-method requests can be
 * rewritten into POSTs before the library parses them. process_and_close_socket runs the
 * keep-alive loop and calls begin_request before each request. The first read of that request then
 * runs rewrite_request_line, which buffers the request line (and, for gateway methods, the header
 * block) and splices in the new line. Later reads drain the buffer before touching the socket.
 * Because the stream lives across the whole loop, bytes read ahead for the next request carry over
 * to it.
 */
#include "http/method_gateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <string>

namespace dravik::http {

namespace {

constexpr std::size_t kMaxRequestLine = 8192;
constexpr std::size_t kMaxHeaderBlock = 64 * 1024;

// Polls one socket and retries when a signal interrupts. Both a timeout and an error return false,
// so callers treat them alike as nothing to read or write.
bool wait_for(socket_t sock, short events, int timeout_ms) {
  pollfd p{sock, events, 0};
  for (;;) {
    int rc = ::poll(&p, 1, timeout_ms);
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0;
  }
}

// Leaves text empty and port untouched for families other than IPv4 and IPv6.
std::string address_text(const sockaddr_storage& addr, int& port) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  }
  return text;
}

// One connection's bytes, buffered, with the request line of each request looked at before
// the library reads it.
class GatewayStream : public httplib::Stream {
 public:
  GatewayStream(socket_t sock, int read_timeout_ms, int write_timeout_ms)
      : sock_(sock), read_ms_(read_timeout_ms), write_ms_(write_timeout_ms) {}

  void begin_request() { at_request_start_ = true; }
  bool has_buffered() const { return pos_ < buf_.size(); }

  bool is_readable() const override { return has_buffered() || wait_for(sock_, POLLIN, read_ms_); }
  bool is_writable() const override { return wait_for(sock_, POLLOUT, write_ms_); }

  ssize_t read(char* ptr, std::size_t size) override {
    if (at_request_start_) {
      at_request_start_ = false;
      rewrite_request_line();
    }
    // The socket is only read once the buffered bytes are used up. A 0 or -1 from fill goes
    // straight back to the library as end of stream or error.
    if (!has_buffered()) {
      ssize_t got = fill();
      if (got <= 0) return got;
    }
    std::size_t n = std::min(size, buf_.size() - pos_);
    std::copy(buf_.data() + pos_, buf_.data() + pos_ + n, ptr);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    if (!wait_for(sock_, POLLOUT, write_ms_)) return -1;
    for (;;) {
      ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      ip = address_text(addr, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      ip = address_text(addr, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  ssize_t fill() {
    // Once everything is consumed the buffer is emptied, so it only grows while a request line or
    // header block is still being gathered.
    if (pos_ == buf_.size()) {
      buf_.clear();
      pos_ = 0;
    }
    if (!wait_for(sock_, POLLIN, read_ms_)) return -1;
    std::array<char, 64 * 1024> chunk;
    for (;;) {
      ssize_t n = ::recv(sock_, chunk.data(), chunk.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) buf_.append(chunk.data(), static_cast<std::size_t>(n));
      return n;
    }
  }

  // Makes sure the whole request line is buffered, then rewrites it when its method is one
  // the library would refuse.
  void rewrite_request_line() {
    std::size_t end;
    while ((end = buf_.find("\r\n", pos_)) == std::string::npos) {
      if (buf_.size() - pos_ > kMaxRequestLine) return;  // the library refuses it itself
      if (fill() <= 0) return;
    }
    std::size_t space = buf_.find(' ', pos_);
    if (space == std::string::npos || space > end) return;
    std::string method = buf_.substr(pos_, space - pos_);
    if (!gateway_method(method)) return;
    // A POST without a length would be read until the connection closes; these methods often
    // come without a body, so the headers are looked at for one.
    std::size_t head_end;
    while ((head_end = buf_.find("\r\n\r\n", pos_)) == std::string::npos) {
      if (buf_.size() - pos_ > kMaxHeaderBlock) return;
      if (fill() <= 0) return;
    }
    // head starts at the request line's CRLF, so every header line, the first included, begins
    // with "\r\n" and the searches below match only at line starts.
    std::string head = buf_.substr(end, head_end - end);
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool sized = head.find("\r\ncontent-length:") != std::string::npos ||
                 head.find("\r\ntransfer-encoding:") != std::string::npos;
    // For "MKCOL /a HTTP/1.1" with no body headers, this becomes "POST /a HTTP/1.1", then the
    // original-method header naming MKCOL, then Content-Length: 0, each on its own line. pos_
    // still points at the start, so the library reads the rewritten text.
    std::string line =
        "POST" + buf_.substr(space, end - space) + "\r\n" + kOriginalMethodHeader + ": " + method;
    if (!sized) line += "\r\nContent-Length: 0";
    buf_.replace(pos_, end - pos_, line);
  }

  socket_t sock_;
  int read_ms_;
  int write_ms_;
  std::string buf_;
  std::size_t pos_ = 0;
  bool at_request_start_ = false;
};

}  // namespace

// The match is exact and case-sensitive, so "propfind" is left for the library to refuse.
bool gateway_method(std::string_view method) {
  for (std::string_view m : {"PROPFIND", "PROPPATCH", "MKCOL", "COPY", "MOVE", "LOCK", "UNLOCK"})
    if (method == m) return true;
  return false;
}

// The library's own connection loop, over a stream that outlives each request so that bytes
// of the next request read ahead are kept.
bool MethodGatewayServer::process_and_close_socket(socket_t sock) {
  int yes = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  // The library keeps timeouts as seconds plus microseconds: 5 s and 500000 µs give 5500 ms.
  const int read_ms = static_cast<int>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000);
  const int write_ms = static_cast<int>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000);
  GatewayStream stream(sock, read_ms, write_ms);
  bool ret = false;
  // On the last allowed request, count == 1 tells process_request to close the connection
  // afterwards.
  for (std::size_t count = keep_alive_max_count_; count > 0; --count) {
    // Waits for the next request in short steps, so a stopping server is noticed.
    bool ready = stream.has_buffered();
    for (time_t waited_ms = 0; !ready && waited_ms < keep_alive_timeout_sec_ * 1000;
         waited_ms += 100) {
      // svr_sock_ becomes INVALID_SOCKET once the server stops, so an idle connection ends within
      // about 100 ms of a stop.
      if (svr_sock_ == INVALID_SOCKET) break;
      ready = wait_for(sock, POLLIN, 100);
    }
    if (!ready || svr_sock_ == INVALID_SOCKET) break;
    bool connection_closed = false;
    stream.begin_request();
    ret = process_request(stream, count == 1, connection_closed, nullptr);
    if (!ret || connection_closed) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ret;
}

}  // namespace dravik::http
