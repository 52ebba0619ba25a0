// The POSIX form of the socket calls (BSD sockets).
#ifndef _WIN32
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/socket.h"

namespace dravik::platform {

namespace {

// Fills `addr` with the loopback address of `family` and `port`, in network byte order, and
// returns the length that bind and connect must be given. That length is the size of the IPv6 or
// IPv4 structure, not of sockaddr_storage. Zeroing first leaves every other field 0. The port is
// cut to 16 bits, so it must lie within 0..65535.
socklen_t loopback(AddressFamily family, int port, sockaddr_storage& addr) {
  addr = {};
  if (family == AddressFamily::ipv6) {
    auto& a6 = reinterpret_cast<sockaddr_in6&>(addr);
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_loopback;
    a6.sin6_port = htons(static_cast<std::uint16_t>(port));
    return sizeof a6;
  }
  auto& a4 = reinterpret_cast<sockaddr_in&>(addr);
  a4.sin_family = AF_INET;
  a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a4.sin_port = htons(static_cast<std::uint16_t>(port));
  return sizeof a4;
}

int native(AddressFamily family) { return family == AddressFamily::ipv6 ? AF_INET6 : AF_INET; }

// SOCK_CLOEXEC closes the descriptor in any program started with exec, so a launched child cannot
// keep a port or connection open.
SocketHandle new_socket(AddressFamily family) {
  return ::socket(native(family), SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// Reads errno when it runs, so callers build the error before any other call, such as close, that
// could change errno.
Error socket_error(const char* what) {
  return internal_error(std::string(what) + ": " + std::strerror(errno));
}

// Uses getnameinfo to turn the address into numeric host and port text, with no name lookup. On
// failure the string is empty and `port` stays 0. The port text is parsed back with atoi, so
// "8080" gives 8080.
std::string numeric(const sockaddr_storage& addr, socklen_t len, int& port) {
  std::array<char, NI_MAXHOST> host{};
  std::array<char, NI_MAXSERV> serv{};
  port = 0;
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host.data(), host.size(),
                  serv.data(), serv.size(), NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return {};
  port = std::atoi(serv.data());
  return host.data();
}

// poll is given the time left until a fixed deadline, so an EINTR restart continues the same wait
// rather than starting it again. A negative remainder becomes 0, which is a single check with no
// waiting. A positive count means some event was reported, and poll also reports error and hang-up
// states that were not asked for.
bool wait_for(SocketHandle sock, short events, std::chrono::milliseconds timeout) {
  pollfd p{sock, events, 0};
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

}  // namespace

// POSIX sockets need no library start-up, so this always succeeds.
bool start_sockets() { return true; }

void set_exclusive_address(SocketHandle sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

bool set_backlog(SocketHandle sock, int backlog) { return ::listen(sock, backlog) == 0; }

Result<SocketHandle> listen_on_loopback(AddressFamily family, int port, int backlog) {
  SocketHandle sock = new_socket(family);
  if (sock < 0) return socket_error("cannot make a socket");
  set_exclusive_address(sock);
  // IPV6_V6ONLY limits the IPv6 socket to IPv6, so an IPv4 listener on the same port number can
  // stand beside it.
  if (family == AddressFamily::ipv6) {
    int yes = 1;
    ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
  }
  sockaddr_storage addr;
  const socklen_t len = loopback(family, port, addr);
  // The error text is built before close so that errno still holds the failing call's code. The
  // socket is then closed, so a failed listen leaves nothing open.
  if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(sock, backlog) != 0) {
    Error e = socket_error(("cannot listen on port " + std::to_string(port)).c_str());
    ::close(sock);
    return e;
  }
  return sock;
}

// Probes by binding a fresh socket to port 0 of the family's loopback address. Bind fails where
// that family or its loopback address is switched off. The probe socket is closed either way.
bool loopback_available(AddressFamily family) {
  SocketHandle sock = new_socket(family);
  if (sock < 0) return false;
  sockaddr_storage addr;
  const socklen_t len = loopback(family, 0, addr);
  const bool ok = ::bind(sock, reinterpret_cast<sockaddr*>(&addr), len) == 0;
  ::close(sock);
  return ok;
}

Result<SocketHandle> connect_to_loopback(AddressFamily family, int port) {
  SocketHandle sock = new_socket(family);
  if (sock < 0) return socket_error("cannot make a socket");
  sockaddr_storage addr;
  const socklen_t len = loopback(family, port, addr);
  int r;
  // Repeats connect only while it fails with EINTR. Any other failure closes the socket and
  // returns the error.
  while ((r = ::connect(sock, reinterpret_cast<sockaddr*>(&addr), len)) != 0 && errno == EINTR) {
  }
  if (r != 0) {
    Error e = socket_error(("cannot connect to port " + std::to_string(port)).c_str());
    ::close(sock);
    return e;
  }
  return sock;
}

Result<SocketHandle> accept_connection(SocketHandle listener) {
  for (;;) {
    // accept4 sets close-on-exec as part of the accept itself. EINTR, and ECONNABORTED (a peer
    // that gave up while still queued), lead to another accept; any other error ends the call.
    SocketHandle sock = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (sock >= 0) return sock;
    if (errno != EINTR && errno != ECONNABORTED) return socket_error("cannot accept a connection");
  }
}

int local_port(SocketHandle sock) {
  int port = 0;
  local_address(sock, port);
  return port;
}

bool set_non_blocking(SocketHandle sock, bool on) {
  // Reads the current flags first so that only O_NONBLOCK changes and every other flag is kept.
  const int flags = ::fcntl(sock, F_GETFL, 0);
  if (flags < 0) return false;
  return ::fcntl(sock, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

bool set_no_delay(SocketHandle sock) {
  int yes = 1;
  return ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes) == 0;
}

SocketResult receive_some(SocketHandle sock, char* data, std::size_t size) {
  for (;;) {
    // MSG_DONTWAIT keeps this call from waiting even if the socket was left in blocking mode.
    const ssize_t n = ::recv(sock, data, size, MSG_DONTWAIT);
    if (n > 0) return {SocketIo::done, static_cast<std::size_t>(n)};
    // A return of 0 means the peer's end only when room was offered; with `size` 0 it counts as
    // done with 0 bytes.
    if (n == 0) return {size == 0 ? SocketIo::done : SocketIo::closed, 0};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {SocketIo::would_block, 0};
    return {SocketIo::failed, 0};
  }
}

SocketResult send_some(SocketHandle sock, const char* data, std::size_t size) {
  for (;;) {
    // MSG_NOSIGNAL makes a write to a broken connection fail with EPIPE instead of raising
    // SIGPIPE.
    const ssize_t n = ::send(sock, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return {SocketIo::done, static_cast<std::size_t>(n)};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {SocketIo::would_block, 0};
    return {SocketIo::failed, 0};
  }
}

bool wait_readable(SocketHandle sock, std::chrono::milliseconds timeout) {
  return wait_for(sock, POLLIN, timeout);
}

bool wait_writable(SocketHandle sock, std::chrono::milliseconds timeout) {
  return wait_for(sock, POLLOUT, timeout);
}

void shutdown_send(SocketHandle sock) { ::shutdown(sock, SHUT_WR); }
void shutdown_both(SocketHandle sock) { ::shutdown(sock, SHUT_RDWR); }
void close_socket(SocketHandle sock) {
  // Negative handles, including kInvalidSocket, are ignored.
  if (sock >= 0) ::close(sock);
}

std::string peer_address(SocketHandle sock, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  // `port` is set to 0 before the call so that each failure path leaves it 0.
  port = 0;
  if (::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
  return numeric(addr, len, port);
}

std::string local_address(SocketHandle sock, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  port = 0;
  if (::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
  return numeric(addr, len, port);
}

}  // namespace dravik::platform
#endif
