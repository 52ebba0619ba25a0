// The operating-system layer of the shell: process creation with pipes, forced termination,
// running a helper command and capturing its output, the executable's own path, and the
// platform's Java and port-owner conventions. Windows follows the product's own conventions;
// Linux uses the natural equivalents.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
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
// output and error on new pipes, without a console window. The child's life is tied to this
// process: it is killed when the shell ends in any way, `kill -9` included (a parent-death signal
// on Linux, a job object that kills on close on Windows), so a crashed shell never leaves a
// backend holding the port.
SpawnResult spawn_with_pipes(const std::string& program, const std::vector<std::string>& args);

// Forced termination; errors are ignored by the caller.
void terminate_forced(const ProcessHandle& process);

// How a process ended: its exit code, or (POSIX) the signal that ended it.
struct ExitStatus {
  bool signalled = false;
  int value = 0;
};
// The status in words: "exit code 3", "killed by signal 9 (SIGKILL)", or on Windows an NTSTATUS
// such as "exit code 0xC0000005 (access violation)".
std::string describe_exit_status(const ExitStatus& status);

struct ExitPoll {
  enum class State { Running, Exited, Error } state = State::Running;
  ExitStatus status;  // Exited
  std::string text;   // Exited: the status in words; Error: the error text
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

// Hands `program` with `args` to the operating system's shell to open, detached from this process
// and without a console window (on Windows through the shell, so an installer that needs
// administrator rights gets its elevation prompt). Empty when it started, else the error in words.
std::string open_detached(const std::string& program, const std::vector<std::string>& args);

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

// An exclusive per-user lock that the operating system releases when the process ends, however it
// ends: a lock file held with flock on POSIX (in `dir`), a named mutex in the session on Windows.
class InstanceLock {
 public:
  // Nothing when another process holds the lock (or it cannot be made).
  static std::unique_ptr<InstanceLock> try_acquire(const std::string& name,
                                                   const std::filesystem::path& dir);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  InstanceLock() = default;
#ifdef _WIN32
  HANDLE handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// The directory for per-user runtime files: $XDG_RUNTIME_DIR, else the temporary directory.
std::filesystem::path runtime_dir();

// Paths and UTF-8 text: on Windows a path is wide and `.string()` goes through the C locale, so
// every conversion between paths and text goes through these.
std::filesystem::path path_from_utf8(const std::string& text);
std::string path_to_utf8(const std::filesystem::path& path);

std::string last_error_text();
std::string socket_error_text(int code);

}  // namespace korvane::shell::platform
