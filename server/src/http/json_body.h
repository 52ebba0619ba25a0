#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "util/result.h"

namespace dravik::http {

// Deeper nesting than this is refused before parsing: writing a value out again recurses once
// per level, so a body of a few hundred kilobytes of brackets would otherwise exhaust the stack.
inline constexpr int kMaxJsonDepth = 256;

// Whether arrays and objects nest at most max_depth deep. Looks only at brackets outside
// strings, so it answers for any text (valid JSON or not) in one pass without recursion.
bool json_depth_within(std::string_view text, int max_depth = kMaxJsonDepth);

// Parses a request body: 400 with a clear message for invalid JSON or too deep nesting.
Result<nlohmann::json> parse_json_body(std::string_view text);

}  // namespace dravik::http
