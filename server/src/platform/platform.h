#pragma once

#include <cstddef>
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

// Replaces `file` with `bytes` atomically: written to a new private file beside it (never through
// a link left at that name), flushed, then renamed over the old one.
Status write_private_file(const std::filesystem::path& file, std::string_view bytes);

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
