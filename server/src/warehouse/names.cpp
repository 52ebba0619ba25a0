#include "warehouse/names.h"

#include <cctype>

namespace dravik::warehouse {

namespace {

// The cast to unsigned char comes first because passing a negative char, as bytes above 0x7f are
// where char is signed, to std::isalnum is undefined behaviour.
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

Status check_plain(std::string_view what, std::string_view name, std::size_t max,
                   bool allow_hyphen) {
  if (name.empty()) return bad_request("The " + std::string(what) + " name is empty.");
  if (name.size() > max)
    return bad_request("The " + std::string(what) + " name is longer than " + std::to_string(max) +
                       " characters.");
  // ok starts from the rule for the first character, and the loop then ANDs in every character,
  // the first one included; so "_abc" and "-abc" fail on their first character, and "a-b" passes
  // only when allow_hyphen is set.
  bool ok = is_alnum(name[0]);
  for (char c : name) ok = ok && (is_alnum(c) || c == '_' || (allow_hyphen && c == '-'));
  if (!ok)
    return bad_request("The " + std::string(what) +
                       " name may contain only letters, digits and underscores" +
                       (allow_hyphen ? std::string(" or hyphens") : std::string()) +
                       ", starting with a letter or digit.");
  return {};
}

}  // namespace

// Only leading and trailing whitespace is removed and inner spaces stay; an all-space input gives
// an empty string because b walks up to e.
std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

Status check_warehouse_name(std::string_view name) {
  return check_plain("warehouse", name, 64, true);
}
Status check_project_name(std::string_view name) {
  return check_plain("project", name, 128, false);
}
Status check_schema_name(std::string_view name) { return check_plain("schema", name, 128, false); }

Status check_table_name(std::string_view name) {
  if (name.empty()) return bad_request("The table name is empty.");
  if (name.size() > 128) return bad_request("The table name is longer than 128 characters.");
  // A table name may start with an underscore but not with a digit, the reverse of check_plain's
  // first-character rule.
  bool ok = std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_';
  for (char c : name) ok = ok && (is_alnum(c) || c == '_');
  if (!ok)
    return bad_request(
        "The table name may contain only letters, digits and underscores, starting with a "
        "letter or underscore.");
  return {};
}

// Doubling each quote keeps it from closing the identifier early; for example, a"b becomes "a""b".
std::string quote_ident(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

Result<Endpoint> parse_endpoint(std::string_view raw) {
  std::string text = trim(raw);
  if (text.empty()) return bad_request("The endpoint is empty.");
  auto sep = text.find("://");
  // The text is echoed in messages only when it is at most 200 bytes and has no control byte;
  // where char is signed, bytes above 0x7f compare below 0x20, so text holding them is not echoed
  // either.
  bool printable = text.size() <= 200;
  for (char c : text) printable = printable && c >= 0x20 && c != 0x7f;
  std::string shown = printable ? "'" + text + "'" : "the endpoint";
  // A sep of 0 catches input such as "://x", whose scheme is empty.
  if (sep == std::string::npos || sep == 0)
    return bad_request("The endpoint " + shown +
                       " is not a URL; use local://NAME for a local warehouse.");
  std::string scheme = text.substr(0, sep);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string rest = text.substr(sep + 3);
  if (scheme == "local") {
    // local://NAME, with at most one trailing slash.
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.empty())
      return bad_request("The endpoint " + shown + " names no warehouse; use local://NAME.");
    if (auto s = check_warehouse_name(rest); !s) return s.error();
    return Endpoint{Endpoint::Kind::Local, rest};
  }
  if (scheme == "http" || scheme == "https") {
    std::string host = rest.substr(0, rest.find_first_of("/?#"));
    if (host.empty()) return bad_request("The endpoint " + shown + " has no host name.");
    return Endpoint{Endpoint::Kind::Remote, {}};
  }
  return bad_request("The endpoint " + shown +
                     " is not a warehouse URL; use local://NAME for a local warehouse.");
}

}  // namespace dravik::warehouse
