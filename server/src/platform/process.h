#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

// Running another program and collecting what it prints, one form per platform
// (process_posix.cpp with posix_spawn, process_windows.cpp with CreateProcessW; the shared parts
// in process.cpp).
namespace dravik::platform {

// How a run ended. The program is started directly (no shell, no console window), with empty
// standard input, so nothing in its arguments is ever interpreted and a prompt fails instead of
// waiting forever.
struct ProcessOutput {
  int exit_code = -1;      // kKilledExitCode when this side ended it; -signal on POSIX
  std::string out, err;    // each cut at the cap
  bool timed_out = false;  // ended after the time limit
  bool too_large = false;  // ended once its output passed the cap
};

// The exit code reported for a run this side ended (the same on every platform).
inline constexpr int kKilledExitCode = -9;

struct ProcessLimits {
  std::chrono::milliseconds timeout{15000};
  std::size_t output_cap = std::size_t{1} << 20;
};

// Runs `program` with `args` and waits until it and everything it started have closed their
// output, or the limits end them all (a process group on POSIX, a job object on Windows). Fails
// with status 404 when the program cannot be started, 400 when an argument holds a NUL
// character (no system can pass one on).
Result<ProcessOutput> run_process(const std::filesystem::path& program,
                                  const std::vector<std::string>& args,
                                  const ProcessLimits& limits);

// The checks both systems make before starting anything: 400 for an argument holding a NUL
// character, 404 for a program that is not an executable file.
Status check_runnable(const std::filesystem::path& program, const std::vector<std::string>& args);

// Whether `file` is a regular file this process may execute.
bool is_executable_file(const std::filesystem::path& file);

// The first executable file called `name` in the absolute directories of PATH (on Windows also
// `name`.exe and `name`.com). Names with a directory part are not searched.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// `text` (UTF-8) as one argument of a Windows command line, always in quotes, in the form the
// C runtime's and CommandLineToArgvW's parsing turns back into exactly `text`: backslashes are
// doubled only before a quote or the closing quote, quotes are escaped.
std::string quote_windows_argument(std::string_view text);

// The whole command line: the program and every argument, each quoted as above.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace dravik::platform
