// Startup failures as values, with the rendering the startup log uses and the texts of the error
// panel on the splash page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvane::shell {

struct JavaNotFound {};
struct JarNotFound {
  std::string message;
};
struct PortInUse {
  std::uint16_t port = 0;
  std::string process_info;
};
struct BackendTimeout {
  std::uint64_t elapsed_secs = 0;
};
struct SpawnFailed {
  std::string error;
};
// The backend process ended before it answered its health check.
struct BackendExited {
  std::string status;                    // in words, e.g. "exit code 1"
  std::vector<std::string> last_output;  // its last lines on either stream, oldest first
};

using StartupError =
    std::variant<JavaNotFound, JarNotFound, PortInUse, BackendTimeout, SpawnFailed, BackendExited>;

// A text in double quotes with backslashes, quotes and control characters escaped, so a Windows
// path shows doubled backslashes and a line break cannot split a log line.
std::string debug_quote(std::string_view text);

// The rendering written after "Startup failed: ", e.g. `PortInUse { port: 8899, process_info: "x"
// }`.
std::string debug_render(const StartupError& error);

struct ErrorDescription {
  std::string message;
  std::string hint;
};

inline constexpr const char* kJavaDownloadUrl = "https://adoptium.net/temurin/releases/?version=21";

// `log_file` is named in the hints that send the user to the log.
ErrorDescription describe_startup_error(const StartupError& error, const std::string& log_file);

}  // namespace korvane::shell
