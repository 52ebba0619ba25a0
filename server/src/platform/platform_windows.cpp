// The Windows forms of the platform layer: files and folders private through an access list that
// names the current user alone, and console control events as stop requests.
#ifdef _WIN32
#include <windows.h>
// (after windows.h)
#include <aclapi.h>

#include <io.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/platform.h"

namespace dravik::platform {

namespace fs = std::filesystem;

std::string windows_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
    text.pop_back();
  if (text.empty()) return "Windows error " + std::to_string(code);
  return path_to_utf8(fs::path(text));
}

namespace {

std::string error_text(DWORD code) { return windows_error_text(code); }

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};

// The current user's SID (the token's user), copied.
std::vector<unsigned char> user_sid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> info(size);
  if (size == 0 || !GetTokenInformation(raw, TokenUser, info.data(), size, &size)) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  std::vector<unsigned char> copy(GetLengthSid(sid));
  CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
  return copy;
}

// An access list with one entry: full control for the current user, passed on to files and
// folders created inside (for a folder).
class UserOnlyAcl {
 public:
  UserOnlyAcl() : sid_(user_sid()) {
    if (sid_.empty()) return;
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid_.data());
    PACL made = nullptr;
    if (SetEntriesInAclW(1, &access, nullptr, &made) == ERROR_SUCCESS) acl_.reset(made);
    InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor_, TRUE, static_cast<PACL>(acl_.get()), FALSE);
    // Protected: nothing of the parent folder's list is added to it.
    SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    attributes_ = SECURITY_ATTRIBUTES{sizeof attributes_, &descriptor_, FALSE};
  }
  bool ok() const { return acl_ != nullptr; }
  PACL acl() const { return static_cast<PACL>(acl_.get()); }
  // For creating a file or folder with the list from the start (no moment without it).
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
  PSID sid() { return sid_.data(); }

 private:
  std::vector<unsigned char> sid_;
  std::unique_ptr<void, LocalFreer> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// Replaces the access list of an open file (the handle needs WRITE_DAC).
DWORD protect(HANDLE handle, UserOnlyAcl& acl) {
  return SetSecurityInfo(handle, SE_FILE_OBJECT,
                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                         nullptr, acl.acl(), nullptr);
}

// LocalSystem: the operating system itself, which reaches every file whatever its list says.
bool is_local_system(PSID sid) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID system = nullptr;
  if (!AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system))
    return false;
  const bool same = EqualSid(sid, system);
  FreeSid(system);
  return same;
}

// Whether the access list of an open file or a named path allows the current user alone (and
// the system account, which no list keeps out).
bool user_only(PACL dacl, PSECURITY_DESCRIPTOR descriptor, PSID sid) {
  // No list at all means everyone has access.
  if (!dacl || !descriptor) return false;
  ACL_SIZE_INFORMATION info{};
  if (!GetAclInformation(dacl, &info, sizeof info, AclSizeInformation)) return false;
  bool user_allowed = false;
  for (DWORD i = 0; i < info.AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return false;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    PSID holder = reinterpret_cast<PSID>(&allowed->SidStart);
    if (EqualSid(holder, sid))
      user_allowed = true;
    else if (!is_local_system(holder))
      return false;
  }
  return user_allowed;
}

bool handle_is_private(HANDLE handle, PSID sid) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                      nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  bool result = user_only(dacl, descriptor, sid);
  LocalFree(descriptor);
  return result;
}

void (*g_on_stop)() = nullptr;

BOOL WINAPI console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (g_on_stop) g_on_stop();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends when this returns: wait here while the main thread shuts down (it
      // ends the process itself when done; Windows allows a few seconds).
      if (g_on_stop) g_on_stop();
      Sleep(10000);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

Result<std::optional<std::string>> read_private_file(const fs::path& file, std::size_t max_bytes) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction itself, which is then refused.
  // Shared for writing and deletion too: a save of the file moves a new one over it meanwhile.
  Handle h(CreateFileW(file.c_str(), GENERIC_READ | READ_CONTROL | WRITE_DAC,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
      return std::optional<std::string>{};
    return internal_error("cannot read " + path_to_utf8(file) + ": " + error_text(code));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info))
    return internal_error("cannot read " + path_to_utf8(file) + ": " + error_text(GetLastError()));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return internal_error("cannot read " + path_to_utf8(file) + ": it is a link");
  // Whoever made it, it stays private to the user from now on.
  UserOnlyAcl acl;
  if (acl.ok() && !handle_is_private(h.get(), acl.sid())) protect(h.get(), acl);
  std::string out(max_bytes, '\0');
  std::size_t got = 0;
  while (got < max_bytes) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(max_bytes - got, 1 << 20));
    if (!ReadFile(h.get(), out.data() + got, want, &n, nullptr))
      return internal_error("cannot read " + path_to_utf8(file) + ": " +
                            error_text(GetLastError()));
    if (n == 0) break;
    got += n;
  }
  out.resize(got);
  return std::optional<std::string>{std::move(out)};
}

Status write_new_file(const fs::path& file, std::string_view bytes, FileAccess access) {
  UserOnlyAcl acl;
  SECURITY_ATTRIBUTES* attributes = nullptr;
  if (access == FileAccess::private_to_user) {
    if (!acl.ok()) return internal_error("cannot make an access list for " + path_to_utf8(file));
    attributes = acl.attributes();
  }
  // CREATE_NEW never opens what is there, a link included.
  Handle h(CreateFileW(file.c_str(), GENERIC_WRITE, 0, attributes, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE)
    return internal_error("cannot create " + path_to_utf8(file) + ": " +
                          error_text(GetLastError()));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 24));
    DWORD written = 0;
    if (!WriteFile(h.get(), bytes.data() + done, want, &written, nullptr) || written == 0)
      return internal_error("cannot write " + path_to_utf8(file) + ": " +
                            error_text(GetLastError()));
    done += written;
  }
  if (!FlushFileBuffers(h.get()))
    return internal_error("cannot flush " + path_to_utf8(file) + ": " + error_text(GetLastError()));
  return {};
}

namespace {

// MoveFileExW refuses to replace a file that a reader still holds open, even one that opened it
// with FILE_SHARE_DELETE. A rename with POSIX semantics (Windows 10 1709 and later, NTFS) moves
// the name to the new file at once and leaves the reader its old one. The error is kept for the
// caller when the system has no such rename.
bool replace_with_posix_semantics(const fs::path& from, const fs::path& to, DWORD& code) {
  Handle h(CreateFileW(
      from.c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) return false;
  // The name goes to the kernel as it is: absolute, in its verbatim form.
  std::wstring target = fs::absolute(to).wstring();
  if (target.rfind(LR"(\\?\)", 0) == 0) {
  } else if (target.rfind(LR"(\\)", 0) == 0) {
    target = LR"(\\?\UNC\)" + target.substr(2);
  } else {
    target = LR"(\\?\)" + target;
  }
  const std::size_t bytes = target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, target.data(), bytes);
  // FileRenameInfoEx (22); MinGW's header names it only for a later API level than ours.
  constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  if (SetFileInformationByHandle(h.get(), kFileRenameInfoEx, info,
                                 static_cast<DWORD>(buffer.size())))
    return true;
  const DWORD failed = GetLastError();
  // Only a clearer reason replaces the first one (a system without the rename says so).
  if (failed != ERROR_INVALID_PARAMETER && failed != ERROR_NOT_SUPPORTED &&
      failed != ERROR_INVALID_FUNCTION)
    code = failed;
  return false;
}

}  // namespace

Status replace_path(const fs::path& from, const fs::path& to) {
  // A reader that opened the old file without FILE_SHARE_DELETE (an editor, a virus scanner)
  // blocks the move for a moment; it is tried again for about a second.
  DWORD code = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return {};
    code = GetLastError();
    if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) break;
    if (replace_with_posix_semantics(from, to, code)) return {};
    Sleep(50);
  }
  return internal_error("cannot move " + path_to_utf8(from) + ": " + error_text(code));
}

bool exchange_paths(const fs::path&, const fs::path&) { return false; }

void sync_directory(const fs::path& dir) {
  // NTFS journals its names, and MOVEFILE_WRITE_THROUGH has flushed a move; a folder handle
  // flushes what else is pending where the file system allows it.
  Handle h(CreateFileW(dir.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (h.get() != INVALID_HANDLE_VALUE) FlushFileBuffers(h.get());
}

Result<ReadOnlyFile> ReadOnlyFile::open(const fs::path& file) {
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return internal_error("cannot open " + path_to_utf8(file) + ": " + error_text(GetLastError()));
  LARGE_INTEGER size{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) {
    CloseHandle(h);
    return internal_error("cannot open " + path_to_utf8(file) + ": not a file");
  }
  return ReadOnlyFile(reinterpret_cast<std::intptr_t>(h),
                      static_cast<std::uint64_t>(size.QuadPart));
}

void ReadOnlyFile::close() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

Status ReadOnlyFile::read_at(std::uint64_t offset, std::size_t n, char* out) const {
  std::size_t done = 0;
  while (done < n) {
    // The offset travels with the call, so threads reading at once do not share a position.
    OVERLAPPED at{};
    const std::uint64_t position = offset + done;
    at.Offset = static_cast<DWORD>(position & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - done, 1 << 24));
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), out + done, want, &got, &at)) {
      const DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF)
        return internal_error("cannot read the file: it ends before the bytes asked for");
      return internal_error("cannot read the file: " + error_text(code));
    }
    if (got == 0) return internal_error("cannot read the file: it ends before the bytes asked for");
    done += got;
  }
  return {};
}

std::int64_t thread_cpu_time_ns() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  auto ticks = [](const FILETIME& t) {
    return (static_cast<std::int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  // Both are counted in 100 ns units.
  return (ticks(kernel) + ticks(user)) * 100;
}

std::uint64_t process_id() { return GetCurrentProcessId(); }

fs::path executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool flush_to_disk(std::FILE* stream) {
  if (std::fflush(stream) != 0) return false;
  const intptr_t handle = _get_osfhandle(_fileno(stream));
  return handle != -1 && FlushFileBuffers(reinterpret_cast<HANDLE>(handle));
}

Status make_file_private(const fs::path& file, bool create) {
  UserOnlyAcl acl;
  if (!acl.ok()) return internal_error("cannot make an access list for " + path_to_utf8(file));
  Handle h(CreateFileW(file.c_str(), READ_CONTROL | WRITE_DAC,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, acl.attributes(),
                       create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (!create && (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)) return {};
    return internal_error("cannot open " + path_to_utf8(file) + ": " + error_text(code));
  }
  if (!handle_is_private(h.get(), acl.sid())) {
    if (DWORD code = protect(h.get(), acl); code != ERROR_SUCCESS)
      return internal_error("cannot make " + path_to_utf8(file) + " private: " + error_text(code));
  }
  return {};
}

Status make_private_directory(const fs::path& dir) {
  UserOnlyAcl acl;
  if (!acl.ok()) return internal_error("cannot make an access list for " + path_to_utf8(dir));
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  // A new folder gets the list as it is made; an existing one has it replaced below.
  if (!ec && !CreateDirectoryW(dir.c_str(), acl.attributes()) &&
      GetLastError() != ERROR_ALREADY_EXISTS)
    ec = std::error_code(static_cast<int>(GetLastError()), std::system_category());
  if (ec || !fs::is_directory(dir))
    return internal_error("cannot create the directory " + path_to_utf8(dir) + ": " +
                          (ec ? ec.message() : "a file is in the way"));
  // The path is passed as a copy: the function's parameter is not const.
  std::wstring name = dir.wstring();
  DWORD code = SetNamedSecurityInfoW(
      name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, acl.acl(), nullptr);
  if (code != ERROR_SUCCESS)
    return internal_error("cannot make the directory " + path_to_utf8(dir) +
                          " private to this user: " + error_text(code));
  return {};
}

bool is_private(const fs::path& path) {
  std::vector<unsigned char> sid = user_sid();
  if (sid.empty()) return false;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring name = path.wstring();
  if (GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  bool result = user_only(dacl, descriptor, sid.data());
  LocalFree(descriptor);
  return result;
}

void handle_stop_requests(void (*on_stop)()) {
  g_on_stop = on_stop;
  SetConsoleCtrlHandler(console_event, TRUE);
}

void secure_zero(void* data, std::size_t size) { SecureZeroMemory(data, size); }

}  // namespace dravik::platform
#endif
