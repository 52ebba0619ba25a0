/*
 * Loads the server's access token from the data directory, or makes and stores a new one, and
 * finds the token that an incoming request carries. load_or_create_access_token reads the file
 * through read_token, keeps its text only if looks_like_token accepts it, and otherwise writes
 * fresh random hex through write_token. token_equals compares a request's token with the loaded
 * one, and request_token searches the header, then every Cookie header through cookie_value, then
 * the query parameter.
 */
#include "http/access_token.h"

#include <sodium.h>

#include <array>

#include "platform/platform.h"
#include "util/log.h"

namespace dravik::http {

namespace fs = std::filesystem;

namespace {

// Thirty-two random bytes become 64 hex characters, two per byte.
constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kTokenChars = kTokenBytes * 2;

// Accepts only the shape this file writes: exactly 64 characters of digits and lowercase a to f,
// so an uppercase "A" makes the file count as invalid.
bool looks_like_token(std::string_view text) {
  if (text.size() != kTokenChars) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Trailing newlines and carriage returns are dropped as well as spaces and tabs, so a token file
// saved with a final newline still matches.
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return std::string(s);
}

Result<std::string> read_token(const fs::path& file) {
  auto read = platform::read_private_file(file, 256);
  if (!read)
    return internal_error("cannot read the access token file " + platform::path_to_utf8(file) +
                          ": " + read.error().message);
  // A successful read with no content value yields the empty string, which the caller treats as
  // "no token yet" and logs nothing for.
  if (!read.value()) return std::string();
  return trim(*read.value());
}

Status write_token(const fs::path& file, const std::string& token) {
  auto written = platform::write_private_file(file, token);
  if (!written)
    return internal_error("cannot write the access token file " + platform::path_to_utf8(file) +
                          ": " + written.error().message);
  return {};
}

}  // namespace

Result<std::string> load_or_create_access_token(const fs::path& data_dir) {
  // The library must be initialised before randombytes_buf and sodium_memcmp are used.
  if (sodium_init() < 0) return internal_error("the cryptography library failed to start");
  const fs::path file = data_dir / kAccessTokenFile;
  auto existing = read_token(file);
  if (!existing) return existing.error();
  if (looks_like_token(existing.value())) return existing.value();
  if (!existing.value().empty())
    log::error("the access token file " + file.string() + " held no valid token; made a new one");
  std::array<unsigned char, kTokenBytes> raw;
  randombytes_buf(raw.data(), raw.size());
  // sodium_bin2hex writes a terminating NUL, so it needs 2 × 32 + 1 bytes; the resize below drops
  // that NUL.
  std::string token(kTokenChars + 1, '\0');
  sodium_bin2hex(token.data(), token.size(), raw.data(), raw.size());
  token.resize(kTokenChars);
  // The raw bytes are wiped once they exist only as hex.
  sodium_memzero(raw.data(), raw.size());
  // The new token is returned only after it has been written, so a failed write leaves no token in
  // use.
  if (auto s = write_token(file, token); !s) return s.error();
  log::info("created the access token in " + file.string());
  return token;
}

bool token_equals(std::string_view given, std::string_view expected) {
  // A length mismatch returns before any byte is compared. An empty expected token never matches,
  // even an empty given token.
  if (given.size() != expected.size() || expected.empty()) return false;
  return sodium_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

// Splits on ';', strips leading spaces and requires an exact name match. For example, "a=1;
// korvane_token=abc " with that name yields "abc". The first match wins, and parts without '=' are
// skipped.
std::string cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    std::size_t end = header.find(';');
    std::string_view part = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    std::size_t eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name)
      return trim(part.substr(eq + 1));
  }
  return {};
}

std::string request_token(const httplib::Request& req) {
  auto header = req.headers.find(kAccessTokenHeader);
  // A header that is present wins even if its value is empty; only a missing header falls through
  // to the cookies.
  if (header != req.headers.end()) return header->second;
  auto cookies = req.headers.equal_range("Cookie");
  for (auto it = cookies.first; it != cookies.second; ++it) {
    std::string v = cookie_value(it->second, kAccessTokenCookie);
    if (!v.empty()) return v;
  }
  auto param = req.params.find(kAccessTokenParam);
  if (param != req.params.end()) return param->second;
  return {};
}

}  // namespace dravik::http
