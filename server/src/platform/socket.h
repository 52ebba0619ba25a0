#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/result.h"

// The TCP socket calls the connection loop needs, one form per platform (socket_posix.cpp with
// BSD sockets, socket_windows.cpp with Winsock). Connections are put into non-blocking mode once,
// so every read and write returns at once and waiting is always an explicit, bounded poll: that
// is the only form both systems offer alike (Winsock has no per-call MSG_DONTWAIT).
namespace dravik::platform {

#ifdef _WIN32
using SocketHandle = std::uintptr_t;  // SOCKET
inline constexpr SocketHandle kInvalidSocket = ~SocketHandle{0};
#else
using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;
#endif

enum class AddressFamily { ipv4, ipv6 };

// Starts the system's socket library once per process (WSAStartup on Windows; nothing on POSIX).
// False when it cannot be started.
bool start_sockets();

// A stream socket listening on the loopback address of `family` at `port` (0: any free port),
// with the given backlog. The address is this process's alone while it listens: SO_REUSEADDR on
// POSIX (a restart may take the port back from connections still closing, but a second live
// listener is refused), SO_EXCLUSIVEADDRUSE on Windows, where SO_REUSEADDR would let another
// program take over the port.
Result<SocketHandle> listen_on_loopback(AddressFamily family, int port, int backlog);

// Whether this system has a loopback address of `family` to listen on (IPv6 may be switched off).
bool loopback_available(AddressFamily family);

// Applies the exclusive-address rule above to a socket that another library creates.
void set_exclusive_address(SocketHandle sock);

// Listens again with a larger backlog on a bound socket.
bool set_backlog(SocketHandle sock, int backlog);

// Connects to the loopback address of `family` at `port` (blocking, for local clients and tests).
Result<SocketHandle> connect_to_loopback(AddressFamily family, int port);

// Takes the next connection from a listening socket, waiting for it.
Result<SocketHandle> accept_connection(SocketHandle listener);

// The port a socket is bound to locally; 0 when unknown.
int local_port(SocketHandle sock);

bool set_non_blocking(SocketHandle sock, bool on);
// Sends small writes at once instead of collecting them (Nagle's algorithm off).
bool set_no_delay(SocketHandle sock);

// What a read or write on a non-blocking socket did.
enum class SocketIo {
  done,         // `bytes` were moved (at least one)
  closed,       // the peer ended its side (reads only)
  would_block,  // nothing can move now; wait and try again
  failed,       // the connection is broken
};
struct SocketResult {
  SocketIo state = SocketIo::failed;
  std::size_t bytes = 0;
};

// Reads what has arrived, up to `size` bytes, without waiting (interrupted calls are retried).
SocketResult receive_some(SocketHandle sock, char* data, std::size_t size);
// Writes as much of `data` as fits without waiting; a broken connection never raises a signal.
SocketResult send_some(SocketHandle sock, const char* data, std::size_t size);

// Waits at most `timeout` until the socket can be read (data, the peer's end or an error) or
// written. False on time-out or failure.
bool wait_readable(SocketHandle sock, std::chrono::milliseconds timeout);
bool wait_writable(SocketHandle sock, std::chrono::milliseconds timeout);

// Ends the sending side only (the peer reads the end), or both sides.
void shutdown_send(SocketHandle sock);
void shutdown_both(SocketHandle sock);
void close_socket(SocketHandle sock);

// The numeric address and port of the peer, or of the socket's own end; empty and 0 when the
// system cannot say.
std::string peer_address(SocketHandle sock, int& port);
std::string local_address(SocketHandle sock, int& port);

}  // namespace dravik::platform
