#pragma once

#include <httplib.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace dravik::http {

// The per-user access token: only whoever can read the data directory (the OS user who runs
// the server) learns it, and every request must carry it.
inline constexpr const char* kAccessTokenFile = "access-token";
inline constexpr const char* kAccessTokenHeader = "X-Korvane-Token";
inline constexpr const char* kAccessTokenCookie = "korvane_token";
inline constexpr const char* kAccessTokenParam = "token";

// Reads <data_dir>/access-token, or creates it (32 random bytes as hex, mode 0600) at the first
// start. A file that does not hold a token is replaced; one that cannot be read is an error.
Result<std::string> load_or_create_access_token(const std::filesystem::path& data_dir);

// Compares in constant time (for tokens of the expected length).
bool token_equals(std::string_view given, std::string_view expected);

// The token a request carries: the header, else the cookie, else the query parameter.
std::string request_token(const httplib::Request& req);
// The value of one cookie in a Cookie header; empty when absent.
std::string cookie_value(std::string_view cookie_header, std::string_view name);

}  // namespace dravik::http
