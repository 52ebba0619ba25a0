// The Windows form of the socket calls (Winsock 2).
#ifdef _WIN32
#include <winsock2.h>
// (after winsock2.h)
#include <ws2tcpip.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>

#include "platform/socket.h"

namespace dravik::platform {

namespace {

// SocketHandle stores a SOCKET as a pointer-wide unsigned integer; this cast turns it back for
// Winsock calls.
SOCKET native(SocketHandle sock) { return static_cast<SOCKET>(sock); }

// Same layout as the POSIX form: returns the size of the family's own structure, and the u_short
// cast keeps only the low 16 bits of `port`.
int loopback(AddressFamily family, int port, sockaddr_storage& addr) {
  addr = {};
  if (family == AddressFamily::ipv6) {
    auto& a6 = reinterpret_cast<sockaddr_in6&>(addr);
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_loopback;
    a6.sin6_port = htons(static_cast<u_short>(port));
    return sizeof a6;
  }
  auto& a4 = reinterpret_cast<sockaddr_in&>(addr);
  a4.sin_family = AF_INET;
  a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a4.sin_port = htons(static_cast<u_short>(port));
  return sizeof a4;
}

// A socket the process's children never inherit (a launched tool must not keep our port open).
SocketHandle new_socket(AddressFamily family) {
  // Starting Winsock here means every socket this file makes has the library ready, even if the
  // caller never called start_sockets. A failed start is returned as kInvalidSocket, so the
  // caller's error text then reads the Winsock error code.
  if (!start_sockets()) return kInvalidSocket;
  const SOCKET s = WSASocketW(family == AddressFamily::ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM,
                              IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  return s == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(s);
}

// FormatMessageA writes the system's text for the code and returns the number of characters
// written, or 0 on failure. System messages end in a line break and sometimes a space, and these
// are trimmed. When nothing remains, the text falls back to "Winsock error" followed by the
// number.
std::string error_text(int code) {
  std::array<char, 512> text{};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(code), 0, text.data(),
                           static_cast<DWORD>(text.size()), nullptr);
  std::string out(text.data(), n);
  while (!out.empty() && (out.back() == '\r' || out.back() == '\n' || out.back() == ' '))
    out.pop_back();
  return out.empty() ? "Winsock error " + std::to_string(code) : out;
}

Error socket_error(const std::string& what) {
  // WSAGetLastError is read here, so the error must be built before closesocket, which may replace
  // the code.
  return internal_error(what + ": " + error_text(WSAGetLastError()));
}

// Numeric host and port text through getnameinfo, without name lookup. An empty string and `port`
// 0 come back on failure. The port text is turned back into a number with atoi.
std::string numeric(const sockaddr_storage& addr, int len, int& port) {
  std::array<char, NI_MAXHOST> host{};
  std::array<char, NI_MAXSERV> serv{};
  port = 0;
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host.data(),
                  static_cast<DWORD>(host.size()), serv.data(), static_cast<DWORD>(serv.size()),
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return {};
  port = std::atoi(serv.data());
  return host.data();
}

// One WSAPoll call with the whole timeout, with no restart and no deadline. A negative timeout
// becomes 0, which checks once without waiting. Error and hang-up states count as events too, so
// true does not promise data.
bool wait_for(SocketHandle sock, SHORT events, std::chrono::milliseconds timeout) {
  WSAPOLLFD p{native(sock), events, 0};
  const int r = WSAPoll(&p, 1, static_cast<INT>(std::max<long long>(timeout.count(), 0)));
  return r > 0;
}

}  // namespace

// std::call_once runs WSAStartup, asking for Winsock 2.2, at most once even when several threads
// arrive together. Later calls return the stored result, so a failed start is not tried again.
bool start_sockets() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    WSADATA data{};
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return started;
}

void set_exclusive_address(SocketHandle sock) {
  // SO_EXCLUSIVEADDRUSE only acts when it is set before bind, which is why listen_on_loopback
  // calls this first.
  BOOL yes = TRUE;
  setsockopt(native(sock), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
             sizeof yes);
}

bool set_backlog(SocketHandle sock, int backlog) { return listen(native(sock), backlog) == 0; }

Result<SocketHandle> listen_on_loopback(AddressFamily family, int port, int backlog) {
  SocketHandle sock = new_socket(family);
  if (sock == kInvalidSocket) return socket_error("cannot make a socket");
  set_exclusive_address(sock);
  sockaddr_storage addr;
  const int len = loopback(family, port, addr);
  if (bind(native(sock), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      listen(native(sock), backlog) != 0) {
    // Built before closesocket so that the message reports bind's or listen's error code.
    Error e = socket_error("cannot listen on port " + std::to_string(port));
    closesocket(native(sock));
    return e;
  }
  return sock;
}

bool loopback_available(AddressFamily family) {
  // Probes by binding a fresh socket to port 0 of the loopback address. Bind fails where the
  // family is unavailable. The probe socket is closed in every case.
  SocketHandle sock = new_socket(family);
  if (sock == kInvalidSocket) return false;
  sockaddr_storage addr;
  const int len = loopback(family, 0, addr);
  const bool ok = bind(native(sock), reinterpret_cast<sockaddr*>(&addr), len) == 0;
  closesocket(native(sock));
  return ok;
}

Result<SocketHandle> connect_to_loopback(AddressFamily family, int port) {
  SocketHandle sock = new_socket(family);
  if (sock == kInvalidSocket) return socket_error("cannot make a socket");
  sockaddr_storage addr;
  const int len = loopback(family, port, addr);
  // New Winsock sockets are blocking, so connect returns only once the connection is made or
  // refused.
  if (connect(native(sock), reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    Error e = socket_error("cannot connect to port " + std::to_string(port));
    closesocket(native(sock));
    return e;
  }
  return sock;
}

Result<SocketHandle> accept_connection(SocketHandle listener) {
  for (;;) {
    const SOCKET s = accept(native(listener), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
      // An accepted socket inherits the listener's inheritability; it must not leak either.
      SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
      return static_cast<SocketHandle>(s);
    }
    const int code = WSAGetLastError();
    // WSAECONNRESET here means a queued connection was reset by its peer before accept took it, so
    // the call moves on to the next. WSAEINTR is also retried, and any other code ends the call.
    if (code != WSAECONNRESET && code != WSAEINTR)
      return socket_error("cannot accept a connection");
  }
}

int local_port(SocketHandle sock) {
  int port = 0;
  local_address(sock, port);
  return port;
}

bool set_non_blocking(SocketHandle sock, bool on) {
  // FIONBIO with 1 turns non-blocking mode on and with 0 turns it off. It changes only that mode,
  // so there is nothing to read back first.
  u_long mode = on ? 1 : 0;
  return ioctlsocket(native(sock), FIONBIO, &mode) == 0;
}

bool set_no_delay(SocketHandle sock) {
  BOOL yes = TRUE;
  return setsockopt(native(sock), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes),
                    sizeof yes) == 0;
}

SocketResult receive_some(SocketHandle sock, char* data, std::size_t size) {
  // Winsock's recv and send take an int length, so one call moves at most 2^30 bytes. Callers loop
  // on `bytes` for anything longer.
  const int want = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
  for (;;) {
    const int n = recv(native(sock), data, want, 0);
    if (n > 0) return {SocketIo::done, static_cast<std::size_t>(n)};
    // As on POSIX, a 0 return is the peer's end only when `size` is above 0.
    if (n == 0) return {size == 0 ? SocketIo::done : SocketIo::closed, 0};
    const int code = WSAGetLastError();
    if (code == WSAEINTR) continue;
    // WSAEWOULDBLOCK is Winsock's form of EAGAIN on a non-blocking socket.
    if (code == WSAEWOULDBLOCK) return {SocketIo::would_block, 0};
    return {SocketIo::failed, 0};
  }
}

SocketResult send_some(SocketHandle sock, const char* data, std::size_t size) {
  // Windows raises no signal for a broken connection, so send needs no flag here to match the
  // header's promise.
  const int want = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
  for (;;) {
    const int n = send(native(sock), data, want, 0);
    if (n >= 0) return {SocketIo::done, static_cast<std::size_t>(n)};
    const int code = WSAGetLastError();
    if (code == WSAEINTR) continue;
    if (code == WSAEWOULDBLOCK) return {SocketIo::would_block, 0};
    return {SocketIo::failed, 0};
  }
}

bool wait_readable(SocketHandle sock, std::chrono::milliseconds timeout) {
  // POLLRDNORM and POLLWRNORM are WSAPoll's normal-data read and write events.
  return wait_for(sock, POLLRDNORM, timeout);
}

bool wait_writable(SocketHandle sock, std::chrono::milliseconds timeout) {
  return wait_for(sock, POLLWRNORM, timeout);
}

void shutdown_send(SocketHandle sock) { shutdown(native(sock), SD_SEND); }
void shutdown_both(SocketHandle sock) { shutdown(native(sock), SD_BOTH); }
void close_socket(SocketHandle sock) {
  // kInvalidSocket is ignored.
  if (sock != kInvalidSocket) closesocket(native(sock));
}

std::string peer_address(SocketHandle sock, int& port) {
  sockaddr_storage addr{};
  int len = sizeof addr;
  // Reset first so that every failure leaves `port` 0.
  port = 0;
  if (getpeername(native(sock), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
  return numeric(addr, len, port);
}

std::string local_address(SocketHandle sock, int& port) {
  sockaddr_storage addr{};
  int len = sizeof addr;
  port = 0;
  if (getsockname(native(sock), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
  return numeric(addr, len, port);
}

}  // namespace dravik::platform
#endif
