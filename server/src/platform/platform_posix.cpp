// The POSIX forms of the platform layer.
#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include "platform/platform.h"

namespace dravik::platform {

namespace fs = std::filesystem;

namespace {

// The C library's message for an errno value.
std::string error_text(int code) { return std::strerror(code); }

}  // namespace

Result<std::optional<std::string>> read_private_file(const fs::path& file, std::size_t max_bytes) {
  // O_NOFOLLOW makes the open fail when the name is a symbolic link; only ENOENT means the file is
  // absent.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return internal_error("cannot read " + file.string() + ": " + error_text(errno));
  }
  // Whoever made it, it stays private to the user from now on.
  struct stat st {};
  // 077 covers the group and other bits; any of them set resets the mode to 0600.
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
  // Reading stops at end of file or at max_bytes, whichever comes first, and the buffer is trimmed
  // to what was read.
  std::string out(max_bytes, '\0');
  std::size_t got = 0;
  while (got < max_bytes) {
    ssize_t n = ::read(fd, out.data() + got, max_bytes - got);
    // A read interrupted by a signal is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return internal_error("cannot read " + file.string() + ": " + error_text(err));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return std::optional<std::string>{std::move(out)};
}

Status write_new_file(const fs::path& file, std::string_view bytes, FileAccess access) {
  const mode_t mode = access == FileAccess::private_to_user ? 0600 : 0644;
  // O_CREAT with O_EXCL fails on anything at the name, a link included; the mode is still reduced
  // by the umask.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return internal_error("cannot create " + file.string() + ": " + error_text(errno));
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 is reported as ENOSPC.
      const int err = n < 0 ? errno : ENOSPC;
      ::close(fd);
      return internal_error("cannot write " + file.string() + ": " + error_text(err));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // The data reaches the disk before the caller's rename, so the name never points at an unflushed
  // file.
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return internal_error("cannot flush " + file.string() + ": " + error_text(err));
  }
  if (::close(fd) != 0)
    return internal_error("cannot flush " + file.string() + ": " + error_text(errno));
  return {};
}

Status replace_path(const fs::path& from, const fs::path& to) {
  // rename replaces the target in one step; the folder is then flushed so the new name survives a
  // crash.
  if (::rename(from.c_str(), to.c_str()) != 0)
    return internal_error("cannot move " + from.string() + ": " + error_text(errno));
  sync_directory(to.has_parent_path() ? to.parent_path() : fs::path("."));
  return {};
}

bool exchange_paths(const fs::path& a, const fs::path& b) {
#ifdef SYS_renameat2
  // RENAME_EXCHANGE, defined here for a direct syscall call; any failure returns false and the
  // caller moves the folders one after the other.
  constexpr unsigned kRenameExchange = 1u << 1;
  return ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), kRenameExchange) == 0;
#else
  (void)a;
  (void)b;
  return false;
#endif
}

void sync_directory(const fs::path& dir) {
  // Failures to open or flush the folder are ignored.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
}

Result<ReadOnlyFile> ReadOnlyFile::open(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return internal_error("cannot open " + file.string() + ": " + error_text(errno));
  struct stat st {};
  // Only regular files are accepted.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISREG(st.st_mode) ? errno : EINVAL;
    ::close(fd);
    return internal_error("cannot open " + file.string() + ": " + error_text(err));
  }
  return ReadOnlyFile(fd, static_cast<std::uint64_t>(st.st_size));
}

void ReadOnlyFile::close() {
  // Safe to call twice: the handle is -1 after the first call.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

Status ReadOnlyFile::read_at(std::uint64_t offset, std::size_t n, char* out) const {
  std::size_t done = 0;
  while (done < n) {
    // pread does not move the descriptor's shared offset, so threads can read at once. A return of
    // 0 means the file ended early.
    ssize_t r =
        ::pread(static_cast<int>(handle_), out + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return internal_error("cannot read the file: " + error_text(errno));
    if (r == 0) return internal_error("cannot read the file: it ends before the bytes asked for");
    done += static_cast<std::size_t>(r);
  }
  return {};
}

std::int64_t thread_cpu_time_ns() {
  timespec ts{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
  // Seconds times 10^9 plus the nanosecond part.
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

fs::path executable_path() {
  std::error_code ec;
  // Linux's /proc link to the running binary; an empty path when it cannot be read.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

bool flush_to_disk(std::FILE* stream) {
  return std::fflush(stream) == 0 && ::fsync(::fileno(stream)) == 0;
}

Status make_file_private(const fs::path& file, bool create) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  if (fd < 0) {
    // Without create, a missing file is not an error.
    if (!create && errno == ENOENT) return {};
    return internal_error("cannot open " + file.string() + ": " + error_text(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
  ::close(fd);
  return {};
}

Status make_private_directory(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir))
    return internal_error("cannot create the directory " + dir.string() + ": " +
                          (ec ? ec.message() : "a file is in the way"));
  // owner_all with replace gives mode 0700.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec)
    return internal_error("cannot make the directory " + dir.string() +
                          " private to this user: " + ec.message());
  return {};
}

bool is_private(const fs::path& path) {
  struct stat st {};
  // lstat judges a link itself, not its target; the owner must be the effective user.
  return ::lstat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

void handle_stop_requests(void (*on_stop)()) {
  // Block the stop signals in every thread (threads made later inherit the mask) and take them
  // on one waiting thread, where it is safe to do real work in response.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Ignored, so a write to a closed socket or pipe returns EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::thread([set, on_stop] {
    int sig = 0;
    // Waits for one signal only, so on_stop runs at most once.
    sigwait(&set, &sig);
    on_stop();
  }).detach();
}

void secure_zero(void* data, std::size_t size) {
  // Stores through a volatile pointer are kept even though the memory is not read again.
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size-- > 0) *p++ = 0;
}

}  // namespace dravik::platform
#endif
