/*
 * Checks bracket depth in one linear scan before handing the body to nlohmann's non-throwing
 * parser, so that both deep nesting and invalid JSON come back as 400 results instead of
 * exceptions.
 */
#include "http/json_body.h"

#include <string>

namespace dravik::http {

bool json_depth_within(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > max_depth) return false;
        break;
      case ']':
      case '}':
        // Closers never push depth below zero, so stray closing brackets earn no extra room:
        // "]]][[" still counts as two levels.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

Result<nlohmann::json> parse_json_body(std::string_view text) {
  if (!json_depth_within(text))
    return bad_request("The request body nests arrays or objects deeper than " +
                       std::to_string(kMaxJsonDepth) + " levels.");
  auto body = nlohmann::json::parse(text, nullptr, false);
  if (body.is_discarded()) return bad_request("The request body is not valid JSON.");
  return body;
}

}  // namespace dravik::http
