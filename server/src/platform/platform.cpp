#include "platform/platform.h"

#include <cstdlib>

namespace dravik::platform {

namespace fs = std::filesystem;

fs::path default_data_dir() {
#ifdef _WIN32
  if (const char* appdata = std::getenv("APPDATA"); appdata && *appdata)
    return fs::path(appdata) / "Korvane Desktop";
  return fs::current_path() / "Korvane Desktop";
#else
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    return fs::path(xdg) / "korvane-desktop";
  if (const char* home = std::getenv("HOME"); home && *home)
    return fs::path(home) / ".local" / "share" / "korvane-desktop";
  return fs::current_path() / ".korvane-desktop";
#endif
}

std::tm local_time(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
}

}  // namespace dravik::platform
