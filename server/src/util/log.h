#pragma once

#include <string_view>

namespace dravik::log {

// Lifecycle and request lines go to standard output, errors to standard error; the desktop
// shell copies both streams line by line into its startup log, so every call writes exactly
// one whole line under a lock. Never pass a secret to these functions.
void info(std::string_view line);
void error(std::string_view line);

}  // namespace dravik::log
