#include "http/guarded_server.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "platform/socket.h"

namespace dravik::http {

namespace {

namespace net = platform;
using net::SocketIo;

thread_local StreamFault t_fault = StreamFault::None;
thread_local bool t_close_after_response = false;

constexpr std::size_t kMaxRequestLine = 8192;

using Clock = std::chrono::steady_clock;

// A stop of the server must not wait for idle connections: waits are cut into slices so that a
// closed listening socket is noticed soon.
constexpr auto kWaitSlice = std::chrono::milliseconds(100);

// Answers a connection beyond the cap without giving it a worker for long.
void refuse_connection(socket_t sock) {
  // Whatever the client already sent is read first so that closing does not reset the
  // connection before it sees the answer.
  std::array<char, 4096> scratch;
  for (int i = 0;
       i < 16 && net::receive_some(sock, scratch.data(), scratch.size()).state == SocketIo::done;
       ++i) {
  }
  static const std::string body =
      R"({"success":false,"data":null,"message":"The server has too many open connections; try again shortly."})";
  const std::string answer =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; charset=utf-8\r\n"
      "Retry-After: 1\r\nConnection: close\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  (void)net::send_some(sock, answer.data(), answer.size());
}

// After refusing an oversized body the rest of it may still be on its way; closing at once
// would reset the connection and the client, still sending, would never read the answer. What
// arrives is read and thrown away for a short while, never kept.
void linger_discarding(socket_t sock) {
  net::shutdown_send(sock);
  std::array<char, 16384> scratch;
  const auto until = Clock::now() + std::chrono::seconds(2);
  std::size_t discarded = 0;
  while (Clock::now() < until && discarded < (std::size_t{64} << 20)) {
    if (!net::wait_readable(sock, std::chrono::milliseconds(100))) continue;
    const auto got = net::receive_some(sock, scratch.data(), scratch.size());
    if (got.state == SocketIo::would_block) continue;
    if (got.state != SocketIo::done) break;
    discarded += got.bytes;
  }
}

}  // namespace

StreamFault current_stream_fault() { return t_fault; }

bool gateway_method(std::string_view method) {
  for (std::string_view m : {"PROPFIND", "PROPPATCH", "MKCOL", "COPY", "MOVE", "LOCK", "UNLOCK"})
    if (method == m) return true;
  return false;
}
void close_connection_after_response() { t_close_after_response = true; }

// The socket stream the library reads requests from, with the limits applied as bytes are
// handed out: the request head must end within its byte and time budget, and what follows it
// counts toward the body limit whatever the transfer encoding.
class GuardedStream : public httplib::Stream {
 public:
  GuardedStream(socket_t sock, GuardedServer& server) : sock_(sock), server_(server) {}
  ~GuardedStream() override { release_slot(); }

  void begin_request() {
    head_ = true;
    head_bytes_ = 0;
    body_bytes_ = 0;
    prev_ = prev2_ = 0;
    head_start_ = Clock::now();
    at_start_ = true;
  }
  bool failed() const { return failed_; }

  bool is_readable() const override {
    if (pos_ < len_ || peek_pos_ < peek_.size()) return true;
    return net::wait_readable(sock_, server_.limits_.body_read_timeout);
  }
  bool is_writable() const override {
    return net::wait_writable(sock_, server_.limits_.write_timeout);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (failed_) return -1;
    if (at_start_) {
      at_start_ = false;
      if (!gather_request_line()) return -1;
    }
    const char* src;
    std::size_t n;
    const bool from_peek = peek_pos_ < peek_.size();
    if (from_peek) {
      src = peek_.data() + peek_pos_;
      n = std::min(size, peek_.size() - peek_pos_);
    } else {
      if (pos_ == len_ && !fill()) return -1;
      src = buf_.data() + pos_;
      n = std::min(size, len_ - pos_);
    }
    const auto& limits = server_.limits_;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = src[i];
      if (head_) {
        if (++head_bytes_ > limits.max_head_bytes) return fail(StreamFault::HeadTooLarge);
        // An empty line ends the head: "\n\n" or "\n\r\n".
        if (c == '\n' && (prev_ == '\n' || (prev_ == '\r' && prev2_ == '\n'))) {
          head_ = false;
          release_slot();
        }
        prev2_ = prev_;
        prev_ = c;
      } else if (++body_bytes_ > limits.max_body_bytes) {
        return fail(StreamFault::BodyTooLarge);
      }
    }
    std::copy_n(src, n, ptr);
    if (from_peek)
      peek_pos_ += n;
    else
      pos_ += n;
    return static_cast<ssize_t>(n);
  }

  // Sends at once and waits (within the write timeout) only when the socket's buffer is full:
  // a wait before every send would cost each answer an extra system call.
  ssize_t write(const char* ptr, size_t size) override {
    for (;;) {
      const auto sent = net::send_some(sock_, ptr, size);
      if (sent.state == SocketIo::done) return static_cast<ssize_t>(sent.bytes);
      if (sent.state != SocketIo::would_block) return -1;
      if (!is_writable()) return -1;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = net::peer_address(sock_, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = net::local_address(sock_, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  ssize_t fail(StreamFault fault) {
    failed_ = true;
    t_fault = fault;
    return -1;
  }

  bool take_slot() {
    auto& count = server_.slow_heads_;
    std::size_t now = count.load();
    while (now < server_.limits_.slow_head_slots) {
      if (count.compare_exchange_weak(now, now + 1)) {
        has_slot_ = true;
        return true;
      }
    }
    return false;
  }
  void release_slot() {
    if (has_slot_) {
      server_.slow_heads_.fetch_sub(1);
      has_slot_ = false;
    }
  }

  // Moves what the buffer holds to the peeked bytes and waits for more.
  bool peek_more() {
    if (pos_ == len_ && !fill()) return false;
    peek_.append(buf_.data() + pos_, len_ - pos_);
    pos_ = len_;
    return true;
  }

  // Looks at a request's method before the library reads it. A method the library would refuse
  // is rewritten into a POST naming it; everything else passes unchanged. Only as many bytes as
  // decide that are waited for. False: the connection ended before a request began.
  bool gather_request_line() {
    peek_.clear();
    peek_pos_ = 0;
    std::size_t space;
    while ((space = peek_.find(' ')) == std::string::npos) {
      if (peek_.size() > 16) return true;  // longer than any method we rewrite
      if (!peek_more()) return !peek_.empty();
    }
    if (!gateway_method(std::string_view(peek_).substr(0, space))) return true;
    std::size_t line_end, head_end;
    while ((head_end = peek_.find("\r\n\r\n")) == std::string::npos) {
      if (peek_.size() > server_.limits_.max_head_bytes) return true;  // refused as too large
      if (!peek_more()) return true;
    }
    line_end = peek_.find("\r\n");
    if (line_end > kMaxRequestLine) return true;
    std::string head = peek_.substr(line_end, head_end - line_end);
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A POST without a length would be read until the connection closes; these methods often
    // come without a body.
    const bool sized = head.find("\r\ncontent-length:") != std::string::npos ||
                       head.find("\r\ntransfer-encoding:") != std::string::npos;
    std::string line = "POST" + peek_.substr(space, line_end - space) + "\r\n" +
                       kOriginalMethodHeader + ": " + peek_.substr(0, space);
    if (!sized) line += "\r\nContent-Length: 0";
    peek_.replace(0, line_end, line);
    return true;
  }

  // Refills the buffer, waiting as long as the current phase allows.
  bool fill() {
    const auto& limits = server_.limits_;
    const auto body_deadline = Clock::now() + limits.body_read_timeout;
    for (;;) {
      Clock::time_point deadline;
      const bool idle = head_ && head_bytes_ == 0 && peek_.empty();
      if (head_) {
        const auto budget = idle ? std::chrono::milliseconds(server_.keep_alive_timeout_sec_ * 1000)
                                 : limits.head_timeout;
        deadline = head_start_ + (has_slot_ ? budget : std::min(budget, limits.head_grace));
      } else {
        deadline = body_deadline;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        if (head_ && !has_slot_ && take_slot()) continue;
        failed_ = true;
        if (head_ && !idle) t_fault = StreamFault::HeadTimeout;
        return false;
      }
      if (idle && server_.svr_sock_ == INVALID_SOCKET) return false;
      // What has already arrived is taken without waiting (the usual case for a keep-alive
      // client's next request); only an empty socket is waited for.
      const auto got = net::receive_some(sock_, buf_.data(), buf_.size());
      if (got.state == SocketIo::done) {
        pos_ = 0;
        len_ = got.bytes;
        return true;
      }
      if (got.state != SocketIo::would_block) {
        failed_ = true;
        return false;
      }
      net::wait_readable(sock_, std::min(left, std::chrono::milliseconds(kWaitSlice)));
    }
  }

  socket_t sock_;
  GuardedServer& server_;
  std::array<char, 16384> buf_;
  std::size_t pos_ = 0, len_ = 0;
  std::string peek_;  // bytes of the request start, served before the buffer
  std::size_t peek_pos_ = 0;
  bool at_start_ = false;
  bool head_ = true;
  bool failed_ = false;
  bool has_slot_ = false;
  std::size_t head_bytes_ = 0, body_bytes_ = 0;
  char prev_ = 0, prev2_ = 0;
  Clock::time_point head_start_ = Clock::now();
};

bool GuardedServer::process_and_close_socket(socket_t sock) {
  struct Count {
    std::atomic<std::size_t>& n;
    ~Count() { n.fetch_sub(1); }
  } count{open_};
  const bool over_cap = open_.fetch_add(1) >= limits_.max_connections;
  // Every read and write below returns at once; waits are explicit and bounded.
  net::set_non_blocking(sock, true);
  net::set_no_delay(sock);
  bool ret = false;
  if (over_cap) {
    refuse_connection(sock);
  } else {
    GuardedStream stream(sock, *this);
    for (std::size_t left = limits_.keep_alive_max_requests;
         left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
      stream.begin_request();
      t_fault = StreamFault::None;
      t_close_after_response = false;
      bool closed = false;
      ret = process_request(stream, left == 1, closed, nullptr);
      if (!ret || closed || t_close_after_response || stream.failed()) break;
    }
  }
  if (t_fault == StreamFault::BodyTooLarge || t_close_after_response) linger_discarding(sock);
  net::shutdown_both(sock);
  net::close_socket(sock);
  return ret;
}

}  // namespace dravik::http
