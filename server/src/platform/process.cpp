/*
 * Holds the checks and quoting used on both systems: check_runnable rejects arguments with NUL
 * characters and programs that are not executable files, and windows_command_line builds one
 * command line by quoting the program and each argument with quote_windows_argument.
 */
#include "platform/process.h"

#include "platform/platform.h"

namespace dravik::platform {

// The NUL test comes first, so a bad argument gets 400 even when the program is also missing.
Status check_runnable(const std::filesystem::path& program, const std::vector<std::string>& args) {
  const std::string shown = path_to_utf8(program);
  for (const auto& a : args)
    if (a.find('\0') != std::string::npos)
      return Error{400, "An argument for " + shown + " holds a NUL character."};
  if (!is_executable_file(program)) return Error{404, "No executable program at " + shown + "."};
  return {};
}

std::string quote_windows_argument(std::string_view text) {
  std::string out = "\"";
  // Backslashes are counted, not copied, because how many to write depends on what follows them.
  std::size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // One backslash then a quote gives three backslashes and the quote: two for the backslash, one
    // for the quote.
    if (c == '"') {
      // Every backslash before a quote is escaped, then the quote itself.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      // Backslashes before any other character stay literal, so a path like a\b is copied
      // unchanged.
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote would escape it.
  out.append(backslashes * 2, '\\');
  // A trailing single backslash, as in dir\, becomes two before this quote.
  out += '"';
  return out;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line = quote_windows_argument(program);
  for (const auto& a : args) {
    line += ' ';
    line += quote_windows_argument(a);
  }
  return line;
}

}  // namespace dravik::platform
