/*
 * Rewrites the dates inside quoted SQL literals while copying comments and every other character
 * unchanged. One scan finds each quoted literal and recognises a date by its shape alone. It picks
 * a target from a per-literal entry, or else the request-wide date, and writes the target in the
 * literal's own separator form. Targets must be real calendar dates, but the literals they replace
 * need only look like dates. A per-literal entry that matched nothing, or a request for SQL with
 * no date-shaped literal, fails the whole call.
 */
#include "snippets/date_rewrite.h"

#include <cctype>
#include <optional>

namespace dravik::snippets {
namespace {

struct Date {
  int year = 0, month = 0, day = 0;
  char separator = 0;  // '-', '/' or 0 for yyyyMMdd
  // Equality ignores the separator, so an entry keyed 20240131 also matches the literal
  // '2024-01-31'.
  bool operator==(const Date& o) const {
    return year == o.year && month == o.month && day == o.day;
  }
};

bool digits(std::string_view s) {
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return !s.empty();
}

// Callers pass only short digit strings (at most four digits), so no sign or overflow handling is
// needed.
int number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The shape of a date (digits and separators), as the snippet index recognises date literals.
std::optional<Date> shape(std::string_view s) {
  Date d;
  // Eight digits are read as yyyyMMdd; for example, 20240229 gives year 2024, month 2, day 29.
  if (s.size() == 8 && digits(s)) {
    d = {number(s.substr(0, 4)), number(s.substr(4, 2)), number(s.substr(6, 2)), 0};
    return d;
  }
  // Ten characters with the same separator at positions 4 and 7 are required, so a mixed form such
  // as 2024-01/31 is rejected.
  if (s.size() == 10 && (s[4] == '-' || s[4] == '/') && s[7] == s[4] && digits(s.substr(0, 4)) &&
      digits(s.substr(5, 2)) && digits(s.substr(8, 2))) {
    d = {number(s.substr(0, 4)), number(s.substr(5, 2)), number(s.substr(8, 2)), s[4]};
    return d;
  }
  return std::nullopt;
}

bool real(const Date& d) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Year 0 and month or day 0 are rejected.
  if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1) return false;
  // The Gregorian leap rule makes 2000 and 2024 leap years but not 1900, so 1900-02-29 fails.
  const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
  const int days = d.month == 2 && leap ? 29 : kDays[d.month - 1];
  return d.day <= days;
}

std::optional<Date> calendar_date(std::string_view text) {
  auto d = shape(trimmed(text));
  if (!d || !real(*d)) return std::nullopt;
  return d;
}

std::string pad(int n, int width) {
  std::string s = std::to_string(n);
  // Zeros pad up to the width and a wider number is kept whole, so pad(7, 2) gives 07 and
  // pad(12345, 4) gives 12345.
  return std::string(width > static_cast<int>(s.size()) ? width - s.size() : 0, '0') + s;
}

// The date written in the form of `like`.
std::string written(const Date& date, char separator) {
  std::string sep = separator ? std::string(1, separator) : "";
  return pad(date.year, 4) + sep + pad(date.month, 2) + sep + pad(date.day, 2);
}

Error not_a_date(const std::string& value) {
  return bad_request("日期无效：" + value +
                     "（需要 yyyy-MM-dd、yyyyMMdd 或 yyyy/MM/dd 形式的日期）");
}

}  // namespace

bool is_calendar_date(std::string_view text) { return calendar_date(text).has_value(); }

Result<DateRewrite> rewrite_dates(std::string_view sql, const DateRewriteRequest& request) {
  std::optional<Date> everywhere;
  if (!request.date.empty()) {
    // A non-empty request date must be a real calendar date; an empty one means there is no
    // default target.
    everywhere = calendar_date(request.date);
    if (!everywhere) return not_a_date(request.date);
  }
  // Per-literal entries: the literal's date (any form) to the new date.
  std::vector<std::pair<Date, Date>> by_literal;
  std::vector<bool> used;
  for (const auto& [from, to] : request.dates) {
    // The key only needs a date shape, because it must match literals that may not be real dates.
    // The value must be a real date.
    auto f = shape(trimmed(from));
    if (!f) return bad_request("不是日期字面量：" + from);
    auto t = calendar_date(to);
    if (!t) return not_a_date(to);
    by_literal.emplace_back(*f, *t);
    used.push_back(false);
  }

  DateRewrite out;
  bool any_literal = false;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    // Comments are copied as they are: a date there is not part of the statement.
    if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      // A line comment runs up to the newline, which the main loop then copies.
      std::size_t end = sql.find('\n', i);
      end = end == std::string_view::npos ? sql.size() : end;
      out.sql.append(sql.substr(i, end - i));
      // i is set one before the end because the loop increments it.
      i = end - 1;
      continue;
    }
    if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      std::size_t end = sql.find("*/", i + 2);
      // An unclosed block comment runs to the end of the SQL.
      end = end == std::string_view::npos ? sql.size() : end + 2;
      out.sql.append(sql.substr(i, end - i));
      i = end - 1;
      continue;
    }
    if (c != '\'') {
      out.sql += c;
      continue;
    }
    // A quoted literal: find its end (a doubled quote stays inside).
    std::size_t j = i + 1;
    while (j < sql.size()) {
      // A doubled quote is skipped as a pair so it does not end the literal.
      if (sql[j] == '\'' && j + 1 < sql.size() && sql[j + 1] == '\'') {
        j += 2;
        continue;
      }
      if (sql[j] == '\'') break;
      ++j;
    }
    const std::string_view body = sql.substr(i + 1, j - i - 1);
    // Spaces inside the quotes are kept and only the trimmed core is replaced, so ' 2024-01-31 '
    // keeps both spaces.
    const std::string_view core = trimmed(body);
    auto literal = shape(core);
    std::optional<Date> target;
    if (literal) {
      any_literal = true;
      for (std::size_t k = 0; k < by_literal.size(); ++k)
        if (by_literal[k].first == *literal) {
          target = by_literal[k].second;
          used[k] = true;
        }
      // With no per-literal match, the request-wide date applies if there is one.
      if (!target) target = everywhere;
    }
    out.sql += '\'';
    if (target) {
      const std::size_t lead = static_cast<std::size_t>(core.data() - body.data());
      // The target takes the literal's separator, so '20240131' moved to 2024-03-05 becomes
      // '20240305'.
      std::string now = written(*target, literal->separator);
      out.sql.append(body.substr(0, lead));
      out.sql += now;
      out.sql.append(body.substr(lead + core.size()));
      out.replaced.emplace_back(std::string(core), now);
    } else {
      out.sql.append(body);
    }
    // An unterminated literal gets no closing quote, so the output keeps the input's shape.
    if (j < sql.size()) out.sql += '\'';
    i = j;
  }
  // any_literal is set by any date-shaped literal, even one that received no new target.
  if ((everywhere || !by_literal.empty()) && !any_literal)
    return bad_request("该 SQL 片段没有可改写的日期字面量");
  for (std::size_t k = 0; k < by_literal.size(); ++k)
    if (!used[k]) {
      // request.dates is a std::map, so position k in by_literal is its k-th key in sorted order.
      auto it = request.dates.begin();
      std::advance(it, static_cast<long>(k));
      return bad_request("SQL 片段中没有日期字面量：" + it->first);
    }
  return out;
}

}  // namespace dravik::snippets
