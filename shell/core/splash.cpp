/*
 * Composes the script calls that drive the splash page and evaluates them in its window, escaping
 * caller text so it arrives unchanged inside single-quoted literals. eval_splash only reports a
 * failed evaluation on standard error, so a vanished window does not stop the caller.
 */
#include "splash.h"

#include <cstdio>
#include <iostream>

namespace korvane::shell {

std::string escape_js(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\'') {
      out += "\\'";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else if (c == 0xE2 && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // U+2028 and U+2029 are line terminators inside script string literals.
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // Skips the two continuation bytes already handled.
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

void eval_splash(SplashWindow& splash, const std::string& script) {
  if (auto error = splash.eval(script))
    std::cerr << "[splash] Failed to eval JS: " << *error << "\n";
}

void update_step(SplashWindow& splash, int index, std::string_view status,
                 std::optional<std::string_view> text) {
  // status goes in unescaped, while text is escaped. For example, update_step(s, 2, "active",
  // "Wait") gives updateStep(2, 'active', 'Wait').
  std::string script = "updateStep(" + std::to_string(index) + ", '" + std::string(status) + "'";
  if (text) script += ", '" + escape_js(*text) + "'";
  script += ")";
  eval_splash(splash, script);
}

void show_error(SplashWindow& splash, std::string_view message, std::string_view hint) {
  eval_splash(splash, "showError('" + escape_js(message) + "', '" + escape_js(hint) + "')");
}

}  // namespace korvane::shell
