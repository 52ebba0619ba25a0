/*
 * Runs the command-line tool through the platform process layer and copies its exit code, both
 * output streams and the timeout and size flags into a CliOutput; a launch failure passes through
 * unchanged as the error.
 */
#include "openclaw/cli_runner.h"

#include "platform/process.h"

namespace dravik::openclaw {

namespace fs = std::filesystem;

std::optional<fs::path> find_on_path(const std::string& name) {
  return platform::find_on_path(name);
}

Result<CliOutput> run_cli(const fs::path& program, const std::vector<std::string>& args,
                          const CliLimits& limits) {
  auto ran = platform::run_process(program, args, {limits.timeout, limits.output_cap});
  if (!ran) return ran.error();
  CliOutput out;
  out.exit_code = ran.value().exit_code;
  out.out = std::move(ran.value().out);
  out.err = std::move(ran.value().err);
  out.timed_out = ran.value().timed_out;
  out.too_large = ran.value().too_large;
  return out;
}

}  // namespace dravik::openclaw
