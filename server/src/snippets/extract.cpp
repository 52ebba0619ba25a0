/*
 * Pulls annotated SQL snippets out of a file's text and derives facts about each statement by
 * plain text scanning, without a SQL parser. code_only is the shared base: it blanks comments and
 * quoted strings position for position. That way statement_end, statement_tables and
 * uses_identifier never match inside them, and has_date_literal reads the strings it collects.
 * extract_snippets walks the content line by line and gathers the annotations after each @snippet.
 * It then cuts the statement that follows at its first semicolon or at the next @snippet line, and
 * fills in tables and the date flag from the trimmed text.
 */
#include "snippets/extract.h"

#include <algorithm>
#include <cctype>

namespace dravik::snippets {

namespace {

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The annotation of a comment line ("@snippet", rest) or an empty tag.
std::pair<std::string, std::string> annotation(std::string_view line) {
  std::string t = trim(line);
  if (t.rfind("--", 0) != 0) return {};
  std::string body = trim(std::string_view(t).substr(2));
  if (body.empty() || body[0] != '@') return {};
  std::size_t end = 1;
  // The tag runs over letters, digits and underscores after the @, so an @ alone gives the tag
  // "@".
  while (end < body.size() &&
         (std::isalnum(static_cast<unsigned char>(body[end])) || body[end] == '_'))
    ++end;
  return {lower(body.substr(0, end)), trim(std::string_view(body).substr(end))};
}

bool ident_char(char c) {
  // Bytes of 0x80 and above count as identifier characters, so UTF-8 names stay whole words.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The statement text with quoted strings and comments blanked, so scanning never looks into
// them; `strings` keeps the quoted texts.
std::string code_only(std::string_view sql, std::vector<std::string>* strings = nullptr) {
  // The copy keeps the input's length, so offsets found in it apply to the original text.
  std::string out(sql);
  for (std::size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      while (i < sql.size() && sql[i] != '\n') out[i++] = ' ';
      continue;
    }
    if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      std::size_t end = sql.find("*/", i + 2);
      end = end == std::string_view::npos ? sql.size() : end + 2;
      for (; i < end; ++i) out[i] = ' ';
      // Steps back one because the outer loop increments i.
      --i;
      continue;
    }
    if (c == '\'') {
      std::string text;
      out[i] = ' ';
      for (++i; i < sql.size(); ++i) {
        if (sql[i] == '\'' && i + 1 < sql.size() && sql[i + 1] == '\'') {
          // A doubled quote is stored once in the collected text.
          text += '\'';
          out[i] = out[i + 1] = ' ';
          ++i;
          continue;
        }
        out[i] = ' ';
        // The closing quote is blanked and ends the string; an unclosed string runs to the end.
        if (sql[i] == '\'') break;
        text += sql[i];
      }
      if (strings) strings->push_back(text);
    }
  }
  return out;
}

// Where the statement that starts at `from` ends: after its first semicolon outside quotes
// and comments, else at the end.
std::size_t statement_end(std::string_view s, std::size_t from) {
  // Only the tail from `from` is blanked, so quotes or comments before it have no effect here.
  std::string code = code_only(s.substr(from));
  std::size_t semi = code.find(';');
  return semi == std::string::npos ? s.size() : from + semi + 1;
}

}  // namespace

std::vector<std::string> statement_tables(std::string_view sql) {
  std::string code = code_only(sql);
  std::vector<std::string> words;
  for (std::size_t i = 0; i < code.size();) {
    // Words are runs of identifier characters, dots, backticks and double quotes, so db.table and
    // `x`.`y` come out as one word. An opening parenthesis becomes its own word to mark a
    // sub-query.
    if (ident_char(code[i]) || code[i] == '`' || code[i] == '"') {
      std::size_t b = i;
      while (i < code.size() &&
             (ident_char(code[i]) || code[i] == '.' || code[i] == '`' || code[i] == '"'))
        ++i;
      words.push_back(code.substr(b, i - b));
    } else {
      if (code[i] == '(') words.emplace_back("(");
      ++i;
    }
  }
  static const char* const kLead[] = {"from", "join", "into", "update", "table"};
  std::vector<std::string> out;
  for (std::size_t k = 0; k + 1 < words.size(); ++k) {
    std::string w = lower(words[k]);
    if (std::find(std::begin(kLead), std::end(kLead), w) == std::end(kLead)) continue;
    std::string name = words[k + 1];
    std::string lname = lower(name);
    // A parenthesis or a keyword such as SELECT, TABLE, IF or OVERWRITE after a lead word names no
    // table. For example, INSERT OVERWRITE TABLE t still yields t through the following TABLE.
    if (name == "(" || lname == "select" || lname == "table" || lname == "if" ||
        lname == "overwrite")
      continue;
    name.erase(
        std::remove_if(name.begin(), name.end(), [](char c) { return c == '`' || c == '"'; }),
        name.end());
    // Quotes are stripped, a name starting with a digit is skipped, and each name is kept once in
    // first-seen order.
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  }
  return out;
}

bool has_date_literal(std::string_view sql) {
  std::vector<std::string> strings;
  code_only(sql, &strings);
  auto digits = [](std::string_view s, std::size_t b, std::size_t n) {
    if (b + n > s.size()) return false;
    for (std::size_t i = b; i < b + n; ++i)
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
  };
  for (const auto& raw : strings) {
    std::string s = trim(raw);
    // Spaces inside the quotes are ignored. Here a ten-character date form may be followed by more
    // text, such as a time.
    if (s.size() == 8 && digits(s, 0, 8)) return true;
    if (s.size() >= 10 && digits(s, 0, 4) && (s[4] == '-' || s[4] == '/') && digits(s, 5, 2) &&
        s[7] == s[4] && digits(s, 8, 2))
      return true;
  }
  return false;
}

bool uses_identifier(std::string_view sql, std::string_view word) {
  if (word.empty()) return false;
  // The match ignores case. Because dots are not identifier characters, a column inside a dotted
  // name such as t.col is also found.
  std::string code = lower(code_only(sql));
  std::string w = lower(word);
  // Each occurrence is tried in turn, one character further each time, until one has no identifier
  // character on either side.
  for (std::size_t at = code.find(w); at != std::string::npos; at = code.find(w, at + 1)) {
    bool left = at == 0 || !ident_char(code[at - 1]);
    bool right = at + w.size() >= code.size() || !ident_char(code[at + w.size()]);
    if (left && right) return true;
  }
  return false;
}

std::vector<Extracted> extract_snippets(std::string_view content) {
  std::vector<Extracted> out;
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t eol = content.find('\n', pos);
    std::size_t next = eol == std::string_view::npos ? content.size() : eol + 1;
    auto [tag, rest] = annotation(content.substr(pos, next - pos));
    // A @snippet line without a name is passed over like any other line.
    if (tag != "@snippet" || rest.empty()) {
      pos = next;
      continue;
    }
    Extracted snippet;
    snippet.name = rest;
    pos = next;
    // Further annotations and blank lines up to the statement.
    while (pos < content.size()) {
      eol = content.find('\n', pos);
      next = eol == std::string_view::npos ? content.size() : eol + 1;
      std::string_view line = content.substr(pos, next - pos);
      auto [t, r] = annotation(line);
      if (t == "@description") {
        snippet.description = r;
      } else if (t == "@keywords") {
        std::size_t b = 0;
        std::string list = r;
        // Full-width commas and semicolons separate keywords too.
        for (std::size_t at; (at = list.find("\xEF\xBC\x8C")) != std::string::npos;)
          list.replace(at, 3, ",");
        for (char& c : list)
          if (c == ';') c = ',';
        // b may reach list.size() so the last, possibly empty, piece is taken; empty pieces are
        // dropped.
        while (b <= list.size()) {
          std::size_t e = list.find(',', b);
          if (e == std::string::npos) e = list.size();
          std::string k = trim(std::string_view(list).substr(b, e - b));
          if (!k.empty()) snippet.keywords.push_back(k);
          b = e + 1;
        }
      } else if (t == "@rewrite") {
        snippet.rewrite_policy = r;
      } else if (t == "@snippet" ||
                 (!trim(line).empty() && t.empty() && trim(line).rfind("--", 0) != 0)) {
        break;
      } else if (!t.empty()) {
        // An unknown annotation is left alone.
      }
      pos = next;
    }
    // A @snippet right after the annotations means this name has no statement, so the outer loop
    // restarts at that line.
    if (pos >= content.size() || annotation(content.substr(pos, next - pos)).first == "@snippet")
      continue;  // a name with no statement under it
    std::size_t end = statement_end(content, pos);
    // A following snippet's annotation ends this one even without a semicolon.
    std::size_t marker = content.find("@snippet", pos);
    if (marker != std::string_view::npos && marker < end) {
      std::size_t line_start = content.rfind('\n', marker);
      end = line_start == std::string_view::npos ? marker : line_start + 1;
    }
    // An empty statement adds no snippet, but pos moves to end either way.
    snippet.sql_text = trim(content.substr(pos, end - pos));
    if (!snippet.sql_text.empty()) {
      snippet.tables = statement_tables(snippet.sql_text);
      snippet.has_date_literal = has_date_literal(snippet.sql_text);
      out.push_back(std::move(snippet));
    }
    pos = end;
  }
  return out;
}

}  // namespace dravik::snippets
