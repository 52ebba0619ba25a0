/*
 * Finds the backend's data directory for the platform and reads the access token file there,
 * returning an empty string for anything other than one short run of printable ASCII.
 */
#include "access_token.h"

#include <cstdlib>
#include <fstream>

#include "platform.h"

namespace korvane::shell {

// A missing or empty variable falls back: on Windows to a relative directory, elsewhere to
// HOME/.local/share or, without HOME, the current directory.
std::filesystem::path backend_data_dir() {
#ifdef _WIN32
  if (const wchar_t* appdata = _wgetenv(L"APPDATA"); appdata && *appdata)
    return std::filesystem::path(appdata) / L"Korvane Desktop";
  return std::filesystem::path(L"Korvane Desktop");
#else
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
    return std::filesystem::path(data) / "korvane-desktop";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / ".local/share/korvane-desktop";
#endif
}

std::string read_access_token(const std::filesystem::path& dir) {
  constexpr std::size_t kMaxBytes = 512;
  std::ifstream in(dir / kAccessTokenFile, std::ios::binary);
  if (!in) return {};
  // Reads one byte past the limit, so a 600-byte file gives 513 and is refused rather than cut
  // short.
  std::string text(kMaxBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxBytes) return {};
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  // Only the ends are trimmed; for example, "ab cd\n" trims to "ab cd" and is refused for its
  // inner space.
  text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  for (unsigned char c : text)
    if (c <= 0x20 || c >= 0x7f) return {};
  return text;
}

}  // namespace korvane::shell
