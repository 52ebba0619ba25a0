#pragma once

#include <ctime>
#include <filesystem>
#include <string>

// The few operating-system facts the server needs, one form per platform.
namespace dravik::platform {

// The user's application-data directory for this product: %APPDATA%\Korvane Desktop on
// Windows, $XDG_DATA_HOME/korvane-desktop (or ~/.local/share/korvane-desktop) elsewhere.
std::filesystem::path default_data_dir();

std::tm local_time(std::time_t t);

}  // namespace dravik::platform
