// The startup log: one plain-text file beside the executable, truncated at each start and
// appended to by the startup thread, the backend output copiers and the event loop. Every error of
// the log is ignored: nothing in the shell depends on it.
#pragma once

#include <filesystem>
#include <string_view>

namespace korvane::shell {

inline constexpr const char* kStartupLogName = "korvane-desktop-startup.log";

// Where the log goes; set once at start (the executable's directory) and by tests.
void set_startup_log_path(const std::filesystem::path& path);
std::filesystem::path startup_log_path();

// The directory of the executable, or "." when its path or parent is unknown.
std::filesystem::path default_startup_log_dir();

// Creates or truncates the log and writes the header line.
void create_startup_log();

// Appends "[HH:MM:SS.mmm] text\n", opening and closing the file for this one line.
void log_startup(std::string_view text);

}  // namespace korvane::shell
