#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "util/result.h"

namespace dravik::storage {

// Turns a path taken from a request into a location under root. The request form is relative,
// "/"-separated and plain: absolute paths, drive letters, back-slashes, NUL, empty, "." and ".."
// segments are refused, and so is anything that a symbolic link would lead outside root.
// An empty text names root itself and is allowed only when allow_root is set.
Result<std::filesystem::path> confine(const std::filesystem::path& root, std::string_view rel,
                                      bool allow_root = false);

// Writes content to file so that a reader (or a crash at any moment) sees either the old file
// or the complete new one: a temporary file beside it, flushed to disk, then renamed over it.
Status write_atomically(const std::filesystem::path& file, std::string_view content);

// Temporary files of interrupted writes carry this prefix; listings skip them and start-up
// clears them.
inline constexpr std::string_view kTempPrefix = platform::kTempPrefix;
void remove_stale_temp_files(const std::filesystem::path& root);

Result<std::string> read_text_file(const std::filesystem::path& file);

// Milliseconds since the epoch of a file's last modification.
std::int64_t last_modified_ms(const std::filesystem::path& p);

// The "/"-separated form of p relative to root.
std::string relative_text(const std::filesystem::path& root, const std::filesystem::path& p);

}  // namespace dravik::storage
