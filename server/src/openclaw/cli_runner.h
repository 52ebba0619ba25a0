#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace dravik::openclaw {

// How one run of the command line ended. The program is started directly (no shell), so nothing
// in its arguments is ever interpreted; its standard input is empty so that a prompt fails
// instead of waiting forever.
struct CliOutput {
  int exit_code = -1;      // -signal when it was killed by a signal
  std::string out, err;    // each cut at the cap
  bool timed_out = false;  // killed after the time limit
  bool too_large = false;  // killed once its output passed the cap
};

struct CliLimits {
  std::chrono::milliseconds timeout{15000};
  std::size_t output_cap = std::size_t{1} << 20;
};

// Runs `program` with `args`. Fails (status 404) when the program does not exist or cannot be
// executed, otherwise answers how it ended; the caller decides what a non-zero exit means.
Result<CliOutput> run_cli(const std::filesystem::path& program,
                          const std::vector<std::string>& args, const CliLimits& limits);

// The first executable file called `name` in the directories of PATH.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

}  // namespace dravik::openclaw
