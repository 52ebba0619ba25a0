/*
 * Converts raw bytes to and from SQLite blob literals of the form X'...'. hex_literal writes two
 * upper-case hex digits for each byte, and parse_hex_literal accepts either case for both the X
 * and the digits. It returns nullopt for any malformed text, so parsing the output of hex_literal
 * gives back the original bytes.
 */
#include <optional>
#include <string>
#include <string_view>

#include "warehouse/engine.h"

namespace dravik::warehouse {

std::string hex_literal(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The reserve covers two digits per byte, plus the X and the two quotes.
  out.reserve(bytes.size() * 2 + 3);
  out += "X'";
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  out += '\'';
  return out;
}

std::optional<std::string> parse_hex_literal(std::string_view text) {
  if (text.size() < 3 || (text[0] != 'X' && text[0] != 'x') || text[1] != '\'' ||
      text.back() != '\'')
    return std::nullopt;
  // Example: "X'0A1'" leaves the digits "0A1", whose length is odd, so the result is nullopt;
  // "X''" gives an empty string.
  std::string_view digits = text.substr(2, text.size() - 3);
  if (digits.size() % 2 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    int hi = value(digits[i]), lo = value(digits[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

}  // namespace dravik::warehouse
