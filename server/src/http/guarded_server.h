#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string_view>

namespace dravik::http {

// How long and how much a client may take before the server gives up on it. Every connection
// holds a worker thread while it is open, so a client that trickles its request in (or sends
// a body without end) must not be able to hold one for long or fill the server's memory.
struct ConnectionLimits {
  std::size_t max_body_bytes = std::size_t{512} << 20;
  std::size_t max_head_bytes = 64 * 1024;
  // A request head that is not complete after `head_grace` needs one of `slow_head_slots`; it
  // then has until `head_timeout` (from the moment the server started waiting for it). Idle
  // keep-alive connections wait for their next request the same way.
  std::chrono::milliseconds head_grace{200};
  std::chrono::milliseconds head_timeout{10000};
  std::size_t slow_head_slots = 64;
  // Open connections beyond this answer 503 at once and are closed.
  std::size_t max_connections = 768;
  std::chrono::milliseconds body_read_timeout{30000};
  std::chrono::milliseconds write_timeout{30000};
  std::size_t keep_alive_max_requests = 1000;
};

// The header that carries a request's own method when the server passed it on as a POST: the
// HTTP library refuses methods it does not know (PROPFIND and the other WebDAV methods) before
// any handler runs, so such a request reaches the routes as a POST naming its method, after the
// same Host, Origin and token checks as every other request.
inline constexpr const char* kOriginalMethodHeader = "X-Korvane-Original-Method";
bool gateway_method(std::string_view method);

// What went wrong while reading the request on this thread's connection; the error handler
// turns it into the matching status.
enum class StreamFault { None, BodyTooLarge, HeadTooLarge, HeadTimeout };
StreamFault current_stream_fault();
// The connection is closed once the answer is written (its request body may be unread).
void close_connection_after_response();

// cpp-httplib's server with its connection loop replaced by one that enforces ConnectionLimits
// as bytes arrive (a chunked body is counted like any other).
class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(ConnectionLimits limits) : limits_(limits) {}
  std::size_t open_connections() const { return open_.load(); }

 private:
  bool process_and_close_socket(socket_t sock) override;

  ConnectionLimits limits_;
  std::atomic<std::size_t> open_{0};
  std::atomic<std::size_t> slow_heads_{0};

  friend class GuardedStream;
};

}  // namespace dravik::http
