#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

// The few operating-system facts the server needs, one form per platform (platform_posix.cpp,
// platform_windows.cpp; the shared parts in platform.cpp).
namespace dravik::platform {

// The user's application-data directory for this product: %APPDATA%\Korvane Desktop on
// Windows, $XDG_DATA_HOME/korvane-desktop (or ~/.local/share/korvane-desktop) elsewhere.
std::filesystem::path default_data_dir();

std::tm local_time(std::time_t t);

// Paths as UTF-8 text and back. On Windows a path is wide and `.string()` goes through the ANSI
// code page, which cannot hold every name (Chinese folder names on a Western system).
std::string path_to_utf8(const std::filesystem::path& path);

#ifdef _WIN32
// The system's text for a Windows error code, in UTF-8 ("Windows error N" when it has none).
std::string windows_error_text(unsigned long code);
#endif
std::filesystem::path path_from_utf8(std::string_view text);

// "Private" below means: only the current user can read or change it. On POSIX the mode has no
// group or other bits (0600 files, 0700 folders); on Windows the access list is protected (nothing
// inherited) and allows the current user's SID alone, and a folder passes it on to what is created
// inside it.

// The contents of a private file, at most `max_bytes` of them; nothing when the file does not
// exist. A link at the file's name is refused, not followed. A file that others can reach is made
// private first, whoever wrote it.
Result<std::optional<std::string>> read_private_file(const std::filesystem::path& file,
                                                     std::size_t max_bytes);

// Who may reach a file this layer writes: the process's defaults (0644 on POSIX, the folder's
// inherited access list on Windows), or the current user alone (see "private" above).
enum class FileAccess { ordinary, private_to_user };

// Temporary files of interrupted writes carry this prefix (a start-up may clear them; listings
// skip them).
inline constexpr std::string_view kTempPrefix = ".~write-";

// Creates `file` new (an existing file or a link at its name is an error, never opened), writes
// all of `bytes` and flushes them to the disk.
Status write_new_file(const std::filesystem::path& file, std::string_view bytes, FileAccess access);

// Moves `from` over `to` (a file, or a folder onto a name that is free) and makes the move
// durable: the folder is flushed on POSIX, the move is written through on Windows. A file open
// for reading at `to` on Windows is waited for a moment before giving up.
Status replace_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Swaps two folders in one step where the file system can (Linux); false where it cannot, and
// the caller moves them one after the other.
bool exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// Flushes a folder's entries (the names made, moved or removed in it) to the disk.
void sync_directory(const std::filesystem::path& dir);

// Replaces `file` with `bytes` so that a reader, or a crash at any moment, sees either the old
// file or the complete new one: written to a new file with a unique name beside it (kTempPrefix,
// never through a link left there), flushed, then moved over the old one (replace_path).
Status write_file_atomically(const std::filesystem::path& file, std::string_view bytes,
                             FileAccess access);

// write_file_atomically with the file private to the user.
Status write_private_file(const std::filesystem::path& file, std::string_view bytes);

// A file opened for reading at any offset, by any number of threads at once. Others may still
// rename or delete the file while it is open (Windows included).
class ReadOnlyFile {
 public:
  static Result<ReadOnlyFile> open(const std::filesystem::path& file);
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  std::uint64_t size() const { return size_; }
  // Exactly `n` bytes at `offset` into `out`; an error when the file ends before them.
  Status read_at(std::uint64_t offset, std::size_t n, char* out) const;

 private:
  ReadOnlyFile(std::intptr_t handle, std::uint64_t size) : handle_(handle), size_(size) {}
  void close();
  std::intptr_t handle_ = -1;  // a descriptor on POSIX, a HANDLE on Windows
  std::uint64_t size_ = 0;
};

// The whole of a file the server may replace while it is read (settings, SQL files, the
// operator library): opened as ReadOnlyFile is, so on Windows a save over it is not held up by
// the read; the read sees the old file or the new one whole. Nothing when the file does not
// exist; an error when it holds more than `max_bytes`.
Result<std::optional<std::string>> read_shared_file(
    const std::filesystem::path& file, std::size_t max_bytes = static_cast<std::size_t>(-1));

// The CPU time the calling thread has used, in nanoseconds (0 when the system cannot say).
std::int64_t thread_cpu_time_ns();

// This process's id.
std::uint64_t process_id();

// A name for a temporary file that no other write, thread or process picks: kTempPrefix, `stem`,
// the process id, a random part and a counter.
std::string unique_temp_name(std::string_view stem);

// The running program's own file (the executable, or the JVM's when loaded as a library).
std::filesystem::path executable_path();

// Flushes what was written through `stream` to the disk (fflush, then the system's flush).
bool flush_to_disk(std::FILE* stream);

// Makes an existing file private; with `create`, makes it (empty, private) when it is missing.
// For files other libraries create with the process's default permissions (SQLite).
Status make_file_private(const std::filesystem::path& file, bool create);

// Creates `dir` with its parents when missing and makes it private.
Status make_private_directory(const std::filesystem::path& dir);

// Whether only the current user has access to `path` (read back from the file system).
bool is_private(const std::filesystem::path& path);

// Calls `on_stop` once when the process is asked to stop: SIGINT or SIGTERM on POSIX (taken on a
// thread of their own; SIGPIPE is ignored), a console control event on Windows (Ctrl+C,
// Ctrl+Break, the console closing, log-off or shutdown).
void handle_stop_requests(void (*on_stop)());

// Overwrites memory that held a secret, in a way the compiler keeps.
void secure_zero(void* data, std::size_t size);

}  // namespace dravik::platform
