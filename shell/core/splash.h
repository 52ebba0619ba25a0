// The splash page protocol: the shell drives the page only by evaluating calls of its three
// functions updateStep, showError and allDone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane::shell {

// A window whose page can evaluate a script. Implementations must be callable from the startup
// thread and must not wait for the script's result.
class SplashWindow {
 public:
  virtual ~SplashWindow() = default;
  // Nothing on success; the error text when the request could not be made (window gone).
  virtual std::optional<std::string> eval(const std::string& script) = 0;
  // Asks the window to close; errors are ignored.
  virtual void close() = 0;
};

// Makes a text safe inside a single-quoted script string literal, so the page receives it exactly:
// backslash, apostrophe and line feed as the protocol requires, and also carriage return, the line
// and paragraph separators and every other control character, any of which would otherwise end
// the literal or the script.
std::string escape_js(std::string_view text);

void eval_splash(SplashWindow& splash, const std::string& script);
void update_step(SplashWindow& splash, int index, std::string_view status,
                 std::optional<std::string_view> text = std::nullopt);
void show_error(SplashWindow& splash, std::string_view message, std::string_view hint);

}  // namespace korvane::shell
