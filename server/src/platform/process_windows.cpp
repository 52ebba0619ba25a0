// The Windows form of running a program: CreateProcessW without a console window, inside a job
// object (so a time-out ends whatever it started), output through anonymous pipes, each read on a
// thread of its own (anonymous pipes cannot be waited for with a time-out).
#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cwctype>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/platform.h"
#include "platform/process.h"

namespace dravik::platform {

namespace fs = std::filesystem;

namespace {

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::string error_text(DWORD code) { return windows_error_text(code); }

// UTF-8 to UTF-16; nothing when the text is not valid UTF-8.
std::optional<std::wstring> widen(std::string_view text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), n);
  return out;
}

std::wstring lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// What one pipe delivered, shared between its reading thread and the waiting one.
struct Collected {
  std::mutex mutex;
  std::condition_variable changed;
  int open = 2;
  bool too_large = false;
};

void read_pipe(HANDLE pipe, std::string& into, std::size_t cap, Collected& state) {
  std::array<char, 8192> buf{};
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(pipe, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr) || got == 0)
      break;
    std::lock_guard lock(state.mutex);
    into.append(buf.data(), got);
    if (into.size() > cap) {
      into.resize(cap);
      state.too_large = true;
      state.changed.notify_all();
      break;
    }
  }
  std::lock_guard lock(state.mutex);
  --state.open;
  state.changed.notify_all();
}

}  // namespace

// Windows runs any file as a program whatever its name, and runs a batch file through cmd.exe,
// which parses the command line again by rules no quoting can make safe for outside text: only
// real programs (.exe, .com) are run.
bool is_executable_file(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return false;
  const std::wstring ext = lower(file.extension().wstring());
  return ext == L".exe" || ext == L".com";
}

std::optional<fs::path> find_on_path(std::string_view name) {
  if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos) return std::nullopt;
  const wchar_t* path = _wgetenv(L"PATH");
  if (!path) return std::nullopt;
  const fs::path base = path_from_utf8(name);
  std::wstring all(path);
  std::size_t start = 0;
  while (start <= all.size()) {
    std::size_t end = all.find(L';', start);
    if (end == std::wstring::npos) end = all.size();
    fs::path dir(all.substr(start, end - start));
    // Relative entries would search the server's current folder.
    if (dir.is_absolute()) {
      for (const wchar_t* ext : {L"", L".exe", L".com"}) {
        fs::path candidate = dir / base;
        if (*ext) candidate += ext;
        if (is_executable_file(candidate)) return candidate;
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

Result<ProcessOutput> run_process(const fs::path& program, const std::vector<std::string>& args,
                                  const ProcessLimits& limits) {
  const std::string shown = path_to_utf8(program);
  if (auto runnable = check_runnable(program, args); !runnable) return runnable.error();
  auto command = widen(windows_command_line(shown, args));
  if (!command) return Error{400, "An argument for " + shown + " is not UTF-8 text."};

  // Only the child's ends are inheritable, and only they are handed on (the handle list), so
  // no other handle of the server leaks into it, whichever thread starts a program at once.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE raw_read = nullptr, raw_write = nullptr;
  if (!CreatePipe(&raw_read, &raw_write, &inheritable, 0))
    return internal_error("cannot make pipes: " + error_text(GetLastError()));
  Handle out_read(raw_read), out_write(raw_write);
  if (!CreatePipe(&raw_read, &raw_write, &inheritable, 0))
    return internal_error("cannot make pipes: " + error_text(GetLastError()));
  Handle err_read(raw_read), err_write(raw_write);
  SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
  Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                         OPEN_EXISTING, 0, nullptr));
  if (nul.get() == INVALID_HANDLE_VALUE)
    return internal_error("cannot open NUL: " + error_text(GetLastError()));

  std::array<HANDLE, 3> inherited{nul.get(), out_write.get(), err_write.get()};
  SIZE_T attr_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<unsigned char> attr_buffer(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buffer.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size))
    return internal_error("cannot prepare the program's start: " + error_text(GetLastError()));
  struct AttrList {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~AttrList() { DeleteProcThreadAttributeList(list); }
  } attr_guard{attrs};
  UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                            sizeof(HANDLE) * inherited.size(), nullptr, nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul.get();
  startup.StartupInfo.hStdOutput = out_write.get();
  startup.StartupInfo.hStdError = err_write.get();
  startup.lpAttributeList = attrs;

  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return internal_error("cannot make a job object: " + error_text(GetLastError()));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION kill_on_close{};
  kill_on_close.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &kill_on_close,
                          sizeof kill_on_close);

  PROCESS_INFORMATION info{};
  // Suspended until it is in the job, so nothing it starts can escape it.
  if (!CreateProcessW(program.c_str(), command->data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                          EXTENDED_STARTUPINFO_PRESENT,
                      nullptr, nullptr, &startup.StartupInfo, &info)) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
        code == ERROR_ACCESS_DENIED || code == ERROR_BAD_EXE_FORMAT)
      return Error{404, "Cannot run " + shown + ": " + error_text(code)};
    return internal_error("Cannot run " + shown + ": " + error_text(code));
  }
  Handle process(info.hProcess), thread(info.hThread);
  AssignProcessToJobObject(job.get(), process.get());
  ResumeThread(thread.get());
  // The child holds its own copies; ours would keep the pipes open after it ends.
  out_write.reset();
  err_write.reset();
  nul.reset();

  ProcessOutput result;
  Collected state;
  std::thread out_reader(read_pipe, out_read.get(), std::ref(result.out), limits.output_cap,
                         std::ref(state));
  std::thread err_reader(read_pipe, err_read.get(), std::ref(result.err), limits.output_cap,
                         std::ref(state));
  const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
  {
    std::unique_lock lock(state.mutex);
    if (!state.changed.wait_until(lock, deadline,
                                  [&] { return state.open == 0 || state.too_large; }))
      result.timed_out = true;
    result.too_large = state.too_large;
  }
  if (!result.timed_out && !result.too_large) {
    // Both outputs closed; the program itself may still be finishing.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (WaitForSingleObject(process.get(), static_cast<DWORD>(std::max<long long>(
                                               left.count(), 0))) == WAIT_TIMEOUT)
      result.timed_out = true;
  }
  const bool killed = result.timed_out || result.too_large;
  if (killed) {
    TerminateJobObject(job.get(), 1);
    // In case the job could not take it (an outer job that forbids nesting).
    TerminateProcess(process.get(), 1);
  }
  // Ending the job closes every write end, so both readers finish.
  out_reader.join();
  err_reader.join();
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  result.exit_code = killed ? kKilledExitCode : static_cast<int>(code);
  return result;
}

}  // namespace dravik::platform
#endif
