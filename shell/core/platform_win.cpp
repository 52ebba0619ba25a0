/*
 * Implements the shell's platform layer for Windows: conversion between UTF-8 and the system's
 * wide strings, child processes whose output and error streams arrive on pipes, polling and ending
 * them, a blocking HTTP GET, path lookups and a single-instance lock per logged-on session. Every
 * piped start goes through create_piped, which builds the command line with append_quoted and
 * hands back the pipes' read ends. spawn_with_pipes passes those ends to the caller, whose later
 * calls of read_pipe, poll_exit, terminate_forced, close_pipe and close_process work on them,
 * while run_capture reads them to the end itself. Failures become text through error_text, and the
 * only shared state is the job object that shell_job creates on first use.
 */
#ifdef _WIN32
#include "platform.h"  // first: sockets before windows.h

#include <shellapi.h>
#include <winhttp.h>

#include <cstdlib>

#include "parsers.h"

namespace korvane::shell::platform {

namespace {
// Two passes: the first call, with no buffer, returns the number of wide characters needed, and
// the second fills a string of exactly that size. The explicit length means no terminator is
// counted or added, and an empty input returns early because a zero length would make the call
// fail.
std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// The mirror of widen, with the same two passes and the same early return on empty input.
std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

// Produces the system's message for the code with its trailing line break and spaces removed, then
// the number, e.g. "Access is denied. (os error 5)".
std::string error_text(DWORD code) {
  wchar_t* buf = nullptr;
  // The HTTP client's codes have their texts in its own module.
  HMODULE winhttp = code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST
                        ? GetModuleHandleW(L"winhttp.dll")
                        : nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through &buf, which
  // is why it is released with LocalFree. If no text exists, buf stays null and only " (os error
  // N)" is returned.
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                     (winhttp ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM),
                 winhttp, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring msg = buf ? buf : L"";
  if (buf) LocalFree(buf);
  while (!msg.empty() && (msg.back() == L'\n' || msg.back() == L'\r' || msg.back() == L' '))
    msg.pop_back();
  return narrow(msg) + " (os error " + std::to_string(code) + ")";
}

// The standard command-line quoting of the C runtime, so each argument arrives unchanged.
void append_quoted(std::wstring& cmd, const std::wstring& arg) {
  // An argument without whitespace or quotes is appended as is. An empty one still gets quoted,
  // since otherwise it would vanish between the separating spaces.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    cmd += arg;
    return;
  }
  cmd += L'"';
  // Backslashes matter only before a quote or before the closing quote, so each run of them is
  // counted first and written out once the character that follows is known.
  for (auto it = arg.begin();; ++it) {
    std::size_t slashes = 0;
    while (it != arg.end() && *it == L'\\') ++it, ++slashes;
    if (it == arg.end()) {
      cmd.append(slashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      // Before a quote, every backslash is doubled and one more escapes the quote: x"y becomes
      // "x\"y".
      cmd.append(slashes * 2 + 1, L'\\');
      cmd += L'"';
    } else {
      cmd.append(slashes, L'\\');
      cmd += *it;
    }
  }
  cmd += L'"';
}

// The result of create_piped. On success, ok is true, the process handle and both read ends are
// open and belong to the caller, and the thread handle is already closed. On failure, error holds
// the system code and no handle is left open.
struct Child {
  PROCESS_INFORMATION pi{};
  HANDLE out = INVALID_HANDLE_VALUE;
  HANDLE err = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  bool ok = false;
};

// The job that holds the backend: its only handle is this process's, and closing it (which the
// system does when the shell ends in any way) kills every process in it.
HANDLE shell_job() {
  // A function-local static, so it is created once even with concurrent callers. A failed creation
  // or configuration caches a null handle, and tied children then run outside any job.
  static HANDLE job = [] {
    HANDLE h = CreateJobObjectW(nullptr, nullptr);
    if (!h) return h;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(h, JobObjectExtendedLimitInformation, &info, sizeof info)) {
      CloseHandle(h);
      return HANDLE{nullptr};
    }
    return h;
  }();
  return job;
}

Child create_piped(const std::string& program, const std::vector<std::string>& args,
                   bool null_stdin, bool tie_to_shell = false) {
  Child c;
  // The pipes are created inheritable so their write ends can be handed to the child.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out_r, out_w, err_r, err_w;
  if (!CreatePipe(&out_r, &out_w, &sa, 0)) return c.error = GetLastError(), c;
  if (!CreatePipe(&err_r, &err_w, &sa, 0)) {
    c.error = GetLastError();
    CloseHandle(out_r), CloseHandle(out_w);
    return c;
  }
  // The read ends are made non-inheritable, so no child holds a read end of its own output pipes.
  SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  // A null input handle gives the child no standard input; otherwise the child shares the shell's
  // own.
  si.hStdInput = null_stdin ? nullptr : GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out_w;
  si.hStdError = err_w;
  std::wstring cmd;
  append_quoted(cmd, widen(program));
  for (const auto& a : args) {
    cmd += L' ';
    append_quoted(cmd, widen(a));
  }
  // A tied child starts suspended so it is in the job before it can run a single instruction (and
  // start children of its own outside it).
  const DWORD flags = CREATE_NO_WINDOW | (tie_to_shell ? CREATE_SUSPENDED : 0);
  // Handle inheritance must be TRUE for the pipe write ends to reach the child. With no
  // application name, the first token of cmd is the program, which the system searches for.
  BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                           &si, &c.pi);
  // The error code is read before the CloseHandle calls below, which can change it.
  c.error = ok ? 0 : GetLastError();
  // Closing the shell's copies of the write ends lets reads see the end of the stream once the
  // child, and anything that inherited the ends, has closed them.
  CloseHandle(out_w);
  CloseHandle(err_w);
  if (!ok) {
    CloseHandle(out_r), CloseHandle(err_r);
    return c;
  }
  if (tie_to_shell) {
    // A failed assignment is ignored, and the child is resumed either way.
    if (HANDLE job = shell_job()) AssignProcessToJobObject(job, c.pi.hProcess);
    ResumeThread(c.pi.hThread);
  }
  CloseHandle(c.pi.hThread);
  c.out = out_r;
  c.err = err_r;
  c.ok = true;
  return c;
}

// Reads until ReadFile fails, as a pipe does once every write end is closed, or returns zero
// bytes. Any failure ends the loop and returns what was read so far.
std::string read_all(HANDLE h) {
  std::string s;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) s.append(buf, n);
  return s;
}
}  // namespace

// Starts the child with the shell's standard input and tied to the shell's job. Ownership of the
// process handle and both pipes passes to the caller, who releases them with close_process and
// close_pipe; on failure only the error text is set.
SpawnResult spawn_with_pipes(const std::string& program, const std::vector<std::string>& args) {
  SpawnResult r;
  Child c = create_piped(program, args, false, true);
  if (!c.ok) {
    r.error = error_text(c.error);
    return r;
  }
  SpawnedProcess p;
  p.process.pid = c.pi.dwProcessId;
  p.process.handle = c.pi.hProcess;
  p.stdout_pipe = c.out;
  p.stderr_pipe = c.err;
  r.spawned = p;
  return r;
}

void terminate_forced(const ProcessHandle& process) {
  // The exit code is 1, and a handle already cleared by close_process makes this a no-op.
  if (process.handle) TerminateProcess(process.handle, 1);
}

ExitPoll poll_exit(ProcessHandle& process) {
  ExitPoll poll;
  DWORD code = 0;
  if (!GetExitCodeProcess(process.handle, &code)) {
    poll.state = ExitPoll::State::Error;
    poll.text = error_text(GetLastError());
  } else if (code == STILL_ACTIVE && WaitForSingleObject(process.handle, 0) == WAIT_TIMEOUT) {
    poll.state = ExitPoll::State::Running;
  } else {
    poll.state = ExitPoll::State::Exited;
    poll.status = ExitStatus{false, static_cast<int>(code)};
    poll.text = describe_exit_status(poll.status);
  }
  return poll;
}

// Clears both fields, so a second call does nothing.
void close_process(ProcessHandle& process) {
  if (process.handle) CloseHandle(process.handle);
  process.handle = nullptr;
  process.pid = 0;
}

// Returns the byte count read, 0 at end of stream, or -1 with error filled in.
long read_pipe(NativePipe pipe, char* buffer, std::size_t size, std::string& error) {
  DWORD n = 0;
  if (ReadFile(pipe, buffer, static_cast<DWORD>(size), &n, nullptr)) return static_cast<long>(n);
  DWORD code = GetLastError();
  // An anonymous pipe reports that every write end is closed as ERROR_BROKEN_PIPE, so this case
  // maps to end of stream.
  if (code == ERROR_BROKEN_PIPE) return 0;
  error = error_text(code);
  return -1;
}

void close_pipe(NativePipe pipe) {
  // Both null and INVALID_HANDLE_VALUE mean no pipe, because Child starts its pipe fields at the
  // latter.
  if (pipe && pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
}

std::optional<Captured> run_capture(const std::string& program,
                                    const std::vector<std::string>& args) {
  // The child gets no standard input and is not tied to the job. Only a failed start returns
  // nullopt.
  Child c = create_piped(program, args, true);
  if (!c.ok) return std::nullopt;
  // Drain standard error on its own thread so a full pipe cannot stall the child.
  struct Drain {
    HANDLE pipe;
    std::string text;
  } err{c.err, {}};
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* drain = static_cast<Drain*>(p);
        drain->text = read_all(drain->pipe);
        return 0;
      },
      &err, 0, nullptr);
  Captured cap;
  // Standard output is read on this thread while the other thread reads standard error.
  cap.out = read_all(c.out);
  if (t) {
    // err lives in this frame, so the thread must finish before err.text is moved out or the frame
    // ends.
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
  } else {
    // Without the thread, standard error is read here, only after standard output has ended.
    err.text = read_all(c.err);
  }
  cap.err = std::move(err.text);
  // The streams can end before the process does, and waiting makes the exit code final rather than
  // STILL_ACTIVE.
  WaitForSingleObject(c.pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(c.pi.hProcess, &code);
  cap.exit_code = static_cast<int>(code);
  CloseHandle(c.out), CloseHandle(c.err), CloseHandle(c.pi.hProcess);
  return cap;
}

// No handles are inherited, and DETACHED_PROCESS gives the child no console. Both returned handles
// are closed at once, so the shell keeps no reference and reports only whether creation succeeded.
bool spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  std::wstring cmd;
  append_quoted(cmd, widen(program));
  for (const auto& a : args) {
    cmd += L' ';
    append_quoted(cmd, widen(a));
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                      nullptr, &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

// The program is passed as the target of the system's "open" action, with the arguments quoted as
// in create_piped and joined by single spaces. It returns an empty string on success and the error
// text on failure.
std::string open_detached(const std::string& program, const std::vector<std::string>& args) {
  std::wstring file = widen(program);
  std::wstring parameters;
  for (const auto& a : args) {
    if (!parameters.empty()) parameters += L' ';
    append_quoted(parameters, widen(a));
  }
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // The call returns once the program is started (this process ends right after), and a failure
  // comes back as an error instead of a message box.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return last_error_text();
  return {};
}

namespace {
// Owns one WinHTTP handle and closes it on destruction; being non-copyable, each handle is closed
// once. In http_get they are destroyed in reverse order: request, connection, session.
struct InternetHandle {
  HINTERNET h = nullptr;
  InternetHandle(HINTERNET handle) : h(handle) {}
  ~InternetHandle() {
    if (h) WinHttpCloseHandle(h);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  explicit operator bool() const { return h != nullptr; }
};
}  // namespace

HttpGet http_get(const std::string& url, std::chrono::milliseconds timeout) {
  HttpGet result;
  // Reads the system error at the moment of failure and returns a copy of result with only error
  // set.
  auto fail = [&result] {
    result.error = error_text(GetLastError());
    return result;
  };
  std::wstring wide_url = widen(url);
  // The host and path are copied into these fixed buffers. A URL whose parts do not fit makes the
  // crack call fail, and that failure is reported like any other error.
  wchar_t host[256];
  wchar_t path[2048];
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.lpszHostName = host;
  parts.dwHostNameLength = static_cast<DWORD>(std::size(host));
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = static_cast<DWORD>(std::size(path));
  if (!WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts)) return fail();
  // Loopback only: no proxy may stand between the shell and its backend.
  InternetHandle session(WinHttpOpen(L"Korvane", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return fail();
  // The same value is used for each of the four limits, which are resolving, connecting, sending
  // and receiving.
  const int ms = static_cast<int>(timeout.count());
  // Without the time limits the client keeps its default settings.
  WinHttpSetTimeouts(session.h, ms, ms, ms, ms);
  // nPort is the port written in the URL, or the scheme's default when none is written.
  InternetHandle connection(WinHttpConnect(session.h, host, parts.nPort, 0));
  if (!connection) return fail();
  InternetHandle request(WinHttpOpenRequest(connection.h, L"GET", path, nullptr, WINHTTP_NO_REFERER,
                                            WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
  if (!request) return fail();
  if (!WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                          0, 0) ||
      !WinHttpReceiveResponse(request.h, nullptr))
    return fail();
  DWORD status = 0;
  DWORD size = sizeof status;
  // FLAG_NUMBER returns the status as a DWORD, and size gives the buffer's size in bytes.
  if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return fail();
  HttpResponse response;
  response.status = static_cast<int>(status);
  // The loop ends when no more data is available. Each chunk is sized to what is reported, and
  // only the bytes actually read are kept. Any status, including an error status, counts as a
  // response, and the caller decides what it means.
  for (;;) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request.h, &available)) return fail();
    if (available == 0) break;
    std::string chunk(available, '\0');
    DWORD read = 0;
    if (!WinHttpReadData(request.h, chunk.data(), available, &read)) return fail();
    response.body.append(chunk.data(), read);
  }
  result.response = std::move(response);
  return result;
}

std::optional<std::filesystem::path> executable_path() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  // n equal to the buffer's size means the path was truncated, so it is treated as a failure.
  if (n == 0 || n >= buf.size()) return std::nullopt;
  buf.resize(n);
  return std::filesystem::path(buf);
}

const char* java_executable_name() { return "java.exe"; }

std::vector<std::string> installed_java_candidates() {
  std::string pf = "C:\\Program Files";
  // Falls back to the usual default when the variable is unset or empty. The returned paths are
  // not checked for existence here.
  if (const wchar_t* v = _wgetenv(L"ProgramFiles"); v && *v) pf = narrow(v);
  return {pf + "\\Eclipse Adoptium\\jdk-21\\bin\\java.exe",
          pf + "\\Eclipse Adoptium\\jdk-17\\bin\\java.exe", pf + "\\Temurin\\jdk-21\\bin\\java.exe",
          pf + "\\Temurin\\jdk-17\\bin\\java.exe"};
}

// Looks up the PID listening on the port in netstat's output, then the image name for that PID
// through a tasklist query in CSV without a header. Results look like "name.exe (PID: 1234)",
// "Unknown (PID: 1234)" when no name is found, or "Unknown process" when no PID is found.
std::string find_port_owner(std::uint16_t port) {
  auto netstat = run_capture("netstat", {"-ano", "-p", "TCP"});
  if (!netstat) return "Unknown process";
  auto pid = parse_netstat_pid(lossy_utf8(netstat->out), port);
  if (!pid) return "Unknown process";
  auto tasklist = run_capture("tasklist", {"/FI", "PID eq " + *pid, "/FO", "CSV", "/NH"});
  if (tasklist) {
    if (auto name = parse_tasklist_name(lossy_utf8(tasklist->out)))
      return (name->empty() ? std::string("Unknown") : *name) + " (PID: " + *pid + ")";
  }
  return "Unknown (PID: " + *pid + ")";
}

std::unique_ptr<InstanceLock> InstanceLock::try_acquire(const std::string& name,
                                                        const std::filesystem::path&) {
  // The session's own namespace: one shell per logged-on session, as the hand-over's name.
  std::wstring wide = widen(name);
  for (auto& ch : wide)
    if (ch == L'\\') ch = L'-';  // the one backslash allowed is the namespace's
  // The mutex is created without ownership, because the lock is the mutex's existence, not its
  // ownership. CreateMutexW sets ERROR_ALREADY_EXISTS even when it succeeds, so this check detects
  // an instance in the same session.
  HANDLE h = CreateMutexW(nullptr, FALSE, (L"Local\\" + wide).c_str());
  // When creation fails, a lock without a handle is still returned, and the caller carries on as
  // the sole instance.
  if (!h) return std::unique_ptr<InstanceLock>(new InstanceLock);
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    return nullptr;
  }
  std::unique_ptr<InstanceLock> lock(new InstanceLock);
  // The mutex stays open for the lock's lifetime; the destructor closes it, and the name is
  // released once no handle to it remains.
  lock->handle_ = h;
  return lock;
}

InstanceLock::~InstanceLock() {
  if (handle_) CloseHandle(handle_);
}

std::filesystem::path runtime_dir() {
  std::error_code ec;
  // On error the error_code overload returns an empty path instead of throwing.
  return std::filesystem::temp_directory_path(ec);
}

// Wide conversion keeps non-ASCII path characters, which a narrow code page could lose.
std::filesystem::path path_from_utf8(const std::string& text) { return widen(text); }
std::string path_to_utf8(const std::filesystem::path& path) { return narrow(path.wstring()); }

// Must be called right after the failed call, before anything else can change the thread's last
// error.
std::string last_error_text() { return error_text(GetLastError()); }
// Socket error codes share the system message table, so the same lookup serves them.
std::string socket_error_text(int code) { return error_text(static_cast<DWORD>(code)); }

}  // namespace korvane::shell::platform
#endif
