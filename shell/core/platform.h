// The operating-system layer of the shell: process creation with pipes, forced termination,
// running a helper command and capturing its output, the executable's own path, and the
// platform's Java and port-owner conventions. Windows follows the product's own conventions;
// Linux uses the natural equivalents.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
// Sockets before windows.h, which would otherwise bring in the old socket header.
#include <winsock2.h>
// (kept apart so the include sorting leaves the order alone)
#include <windows.h>
#endif

namespace korvane::shell::platform {

#ifdef _WIN32
using NativePipe = HANDLE;
inline const NativePipe kInvalidPipe = INVALID_HANDLE_VALUE;
#else
using NativePipe = int;
inline constexpr NativePipe kInvalidPipe = -1;
#endif

struct ProcessHandle {
  std::uint32_t pid = 0;
#ifdef _WIN32
  HANDLE handle = nullptr;
#endif
};

struct SpawnedProcess {
  ProcessHandle process;
  NativePipe stdout_pipe = kInvalidPipe;
  NativePipe stderr_pipe = kInvalidPipe;
};

struct SpawnResult {
  std::optional<SpawnedProcess> spawned;
  std::string error;  // the operating system's error text when spawning failed
};

// Starts `program` with `args` (one element per argument), standard input inherited, standard
// output and error on new pipes, without a console window.
SpawnResult spawn_with_pipes(const std::string& program, const std::vector<std::string>& args);

// Forced termination; errors are ignored by the caller.
void terminate_forced(const ProcessHandle& process);

struct ExitPoll {
  enum class State { Running, Exited, Error } state = State::Running;
  std::string text;  // Exited: the status in its debugging rendering; Error: the error text
};
ExitPoll poll_exit(ProcessHandle& process);
void close_process(ProcessHandle& process);

// Reads up to `size` bytes; returns the count, 0 at the end of the stream, -1 on error (with the
// error text). Interrupted reads are retried inside.
long read_pipe(NativePipe pipe, char* buffer, std::size_t size, std::string& error);
void close_pipe(NativePipe pipe);

struct Captured {
  int exit_code = 0;
  std::string out;
  std::string err;
};
// Runs a helper program resolved through the search path, captures both streams, no console
// window. Nothing when the program cannot be run.
std::optional<Captured> run_capture(const std::string& program,
                                    const std::vector<std::string>& args);

// Starts a program that outlives this process, with only the standard streams inherited.
bool spawn_detached(const std::string& program, const std::vector<std::string>& args);

struct HttpResponse {
  int status = 0;
  std::string body;
};
struct HttpGet {
  std::optional<HttpResponse> response;
  std::string error;  // the client's error text when no response arrived
};
// A GET of a plain-HTTP address ("http://host:port/path"); every step of the request (connect,
// send, wait for and read the answer) is limited to `timeout`.
HttpGet http_get(const std::string& url, std::chrono::milliseconds timeout);

std::optional<std::filesystem::path> executable_path();

// File name of the Java launcher ("java.exe" on Windows, "java" elsewhere).
const char* java_executable_name();

// The installed runtimes tried before the search path, in order.
std::vector<std::string> installed_java_candidates();

// Owner of a listening TCP port as "name (PID: n)", "Unknown (PID: n)" or "Unknown process".
std::string find_port_owner(std::uint16_t port);

std::string last_error_text();
std::string socket_error_text(int code);

}  // namespace korvane::shell::platform
