// The backend's per-user access token, which the shell hands to its page: the backend creates it
// in its default data directory at its first start (the shell starts it without --data-dir).
#pragma once

#include <filesystem>
#include <string>

namespace korvane::shell {

inline constexpr const char* kAccessTokenFile = "access-token";

// The backend's default data directory: $XDG_DATA_HOME/korvane-desktop, else
// ~/.local/share/korvane-desktop; %APPDATA%\Korvane Desktop on Windows.
std::filesystem::path backend_data_dir();

// The token from `dir`/access-token without surrounding white space; empty when the file is
// missing, unreadable, too long or not printable ASCII (a token is never anything else).
std::string read_access_token(const std::filesystem::path& dir);

}  // namespace korvane::shell
