/*
 * Splits a script in one pass, collecting characters in cur and flushing a trimmed, non-blank
 * piece at each semicolon outside quotes and comments.
 */
#include "jobs/statements.h"

namespace dravik::jobs {

std::vector<std::string> split_statements(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    std::size_t b = cur.find_first_not_of(" \t\r\n");
    if (b != std::string::npos) {
      std::size_t e = cur.find_last_not_of(" \t\r\n");
      out.push_back(cur.substr(b, e - b + 1));
    }
    cur.clear();
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
      // The loop's ++i skips the comment's newline, so one is added back to keep the lines apart.
      cur += '\n';
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      std::size_t end = s.find("*/", i + 2);
      // An unclosed block comment swallows the rest of the script.
      i = end == std::string_view::npos ? s.size() : end + 1;
      cur += ' ';
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      cur += c;
      for (++i; i < s.size(); ++i) {
        cur += s[i];
        if (s[i] == c) {
          // A doubled single quote stays inside the literal, so 'it''s' is one string.
          if (c == '\'' && i + 1 < s.size() && s[i + 1] == '\'') {
            cur += s[++i];
            continue;
          }
          break;
        }
      }
      continue;
    }
    if (c == ';') {
      flush();
      continue;
    }
    cur += c;
  }
  flush();
  return out;
}

}  // namespace dravik::jobs
