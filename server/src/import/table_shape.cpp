/*
 * Turns imported text into table structure: it guesses column types from sample cells, builds a
 * CREATE TABLE from a header row and samples, vets a task's own DDL through the warehouse dialect
 * parser, and converts each cell into a warehouse Value. The private parsers in the anonymous
 * namespace serve both type inference and conversion, but inference is stricter about booleans.
 * generate_ddl threads one `taken` list through column_name_for so that every name it emits is
 * unique.
 */
#include "import/table_shape.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <variant>

#include "warehouse/dialect.h"
#include "warehouse/names.h"

namespace dravik::imports {

namespace {

std::string_view trim_view(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// from_chars rejects a leading '+', so it is stripped first. The whole text must be consumed and
// overflow fails, so "+42" gives 42 while "12.0" and "99999999999999999999" fail.
bool parse_int(std::string_view s, std::int64_t& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// The 64-character cap bounds the copy. strtod must consume everything, so a lone "-" fails. A
// finite result is required, so "1e999" (infinity) is refused.
bool parse_double(std::string_view s, double& out) {
  if (s.empty() || s.size() > 64) return false;
  // strtod reads hexadecimal, infinities and NaN too; a data file means none of them.
  for (char c : s)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' ||
          c == 'e' || c == 'E'))
      return false;
  std::string text(s);
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(out);
}

// Returns 1, 0 or -1 for not a boolean, matching without case. Conversion uses this wider word
// list.
int bool_value(std::string_view s) {
  static const char* truths[] = {"true", "yes", "y", "t", "1"};
  static const char* lies[] = {"false", "no", "n", "f", "0"};
  for (auto* t : truths)
    if (iequals(s, t)) return 1;
  for (auto* f : lies)
    if (iequals(s, f)) return 0;
  return -1;
}

// Inference accepts only the words true and false, so a column of 0/1 or y/n is inferred as BIGINT
// or STRING, not BOOLEAN.
bool word_bool(std::string_view s) { return iequals(s, "true") || iequals(s, "false"); }

// YYYY-MM-DD or YYYY/MM/DD, then optionally [ T]HH:MM[:SS[.fraction]]; the normal form is
// "YYYY-MM-DD HH:MM:SS" (or the date alone when `date_only`).
bool parse_datetime(std::string_view s, std::string& out, bool date_only) {
  // Reads exactly n decimal digits starting at `at`. It fails when the text is too short or any
  // character is not a digit.
  auto digits = [&](std::size_t at, std::size_t n, int& v) {
    if (at + n > s.size()) return false;
    v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
      v = v * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, mo, d, h = 0, mi = 0, sec = 0;
  // The second separator must equal the first, so "YYYY-MM/DD" fails.
  if (!digits(0, 4, y) || s.size() < 10 || (s[4] != '-' && s[4] != '/') || s[7] != s[4] ||
      !digits(5, 2, mo) || !digits(8, 2, d))
    return false;
  // February allows 29 here. The next line then refuses the 29th outside leap years: year 1900
  // fails, year 2000 passes.
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1 || d > days[mo - 1]) return false;
  if (mo == 2 && d == 29 && !((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return false;
  std::size_t at = 10;
  if (at < s.size()) {
    if (s[at] != ' ' && s[at] != 'T') return false;
    if (!digits(at + 1, 2, h) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(at + 4, 2, mi))
      return false;
    at += 6;
    if (at < s.size() && s[at] == ':') {
      if (!digits(at + 1, 2, sec)) return false;
      at += 3;
      // Fraction digits must be present after the dot but are dropped from the normal form, so
      // seconds are truncated.
      if (at < s.size() && s[at] == '.') {
        ++at;
        std::size_t n = 0;
        while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) ++at, ++n;
        if (n == 0) return false;
      }
    }
    // A trailing Z is accepted and discarded without any offset conversion. Any other suffix, such
    // as +08:00, fails the end check.
    if (at < s.size() && s[at] == 'Z') ++at;
    if (at != s.size() || h > 23 || mi > 59 || sec > 59) return false;
  }
  char buf[32];
  if (date_only)
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, mo, d);
  else
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, sec);
  out = buf;
  return true;
}

// Takes the leading run of letters, digits and underscores, upper-cased, so "decimal(10,2)" gives
// "DECIMAL".
std::string base_type(std::string_view type) {
  std::size_t n = 0;
  while (n < type.size() && (std::isalnum(static_cast<unsigned char>(type[n])) || type[n] == '_'))
    ++n;
  return upper(type.substr(0, n));
}

// Quote and backslash get a backslash, and newline and CR become \n and \r. For example, O'Brien
// becomes 'O\'Brien'.
std::string sql_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c == '\r') {
      out += "\\r";
      continue;
    }
    out.push_back(c);
  }
  return out + "'";
}

}  // namespace

// Blank samples are skipped, and each flag can only switch off. The order of checks decides ties:
// "1" is also a double, so an all-integer column stops at BIGINT. ["1","2.5"] clears all_int but
// keeps all_num, giving DOUBLE.
std::string infer_type(const std::vector<std::string_view>& samples) {
  bool any = false, all_int = true, all_num = true, all_bool = true, all_time = true;
  std::string scratch;
  for (auto raw : samples) {
    auto s = trim_view(raw);
    if (s.empty()) continue;
    any = true;
    std::int64_t i;
    double d;
    if (all_int && !parse_int(s, i)) all_int = false;
    if (all_num && !parse_double(s, d)) all_num = false;
    if (all_bool && !word_bool(s)) all_bool = false;
    if (all_time && !parse_datetime(s, scratch, false)) all_time = false;
  }
  if (!any) return "STRING";
  if (all_bool) return "BOOLEAN";
  if (all_int) return "BIGINT";
  if (all_num) return "DOUBLE";
  if (all_time) return "DATETIME";
  return "STRING";
}

// Lower-cases ASCII letters and digits and collapses each run of other characters into one
// underscore; leading ones never start and trailing ones are trimmed. "Order ID (#)" gives
// order_id. Text with nothing usable gives col_ plus the one-based index, so index 0 gives col_1.
std::string column_name_for(std::string_view header, std::size_t index,
                            std::vector<std::string>& taken) {
  std::string name;
  for (unsigned char c : trim_view(header)) {
    if (std::isalnum(c)) {
      name.push_back(static_cast<char>(std::tolower(c)));
    } else if (!name.empty() && name.back() != '_') {
      name.push_back('_');
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  if (name.size() > 100) name.resize(100);
  if (name.empty()) name = "col_" + std::to_string(index + 1);
  // This prefix is applied after the 100-character cut, so a name can reach 102 characters.
  if (std::isdigit(static_cast<unsigned char>(name[0]))) name = "c_" + name;
  std::string unique = name;
  // Suffixes start at 2 and are compared without case: a second "Order id" header becomes
  // order_id_2.
  for (int n = 2;; ++n) {
    bool clash = std::any_of(taken.begin(), taken.end(),
                             [&](const std::string& t) { return iequals(t, unique); });
    if (!clash) break;
    unique = name + "_" + std::to_string(n);
  }
  taken.push_back(unique);
  return unique;
}

// The table name is trimmed and checked by warehouse::check_table_name before it is placed inside
// backticks.
Result<std::string> generate_ddl(std::string_view table, const std::vector<Row>& sample) {
  std::string name = warehouse::trim(table);
  if (auto s = warehouse::check_table_name(name); !s) return s.error();
  if (sample.empty() || sample[0].empty())
    return bad_request("The file has no header row to name the columns from.");
  const Row& header = sample[0];
  std::size_t width = header.size();
  // The width is the widest sample row, so cells beyond the header still get columns, named col_N
  // because their header is empty.
  for (const auto& r : sample) width = std::max(width, r.size());
  std::vector<std::string> taken;
  std::string ddl = "CREATE TABLE `" + name + "` (\n";
  for (std::size_t c = 0; c < width; ++c) {
    std::string head = c < header.size() && header[c] ? *header[c] : std::string();
    std::vector<std::string_view> values;
    for (std::size_t r = 1; r < sample.size(); ++r)
      if (c < sample[r].size() && sample[r][c]) values.push_back(*sample[r][c]);
    std::string col = column_name_for(head, c, taken);
    ddl += "  `" + col + "` " + infer_type(values);
    std::string comment(trim_view(head));
    // A comment is written only when the trimmed header differs from the generated name, so a
    // header already written as order_id gets none.
    if (!comment.empty() && comment != col) ddl += " COMMENT " + sql_quote(comment);
    ddl += c + 1 < width ? ",\n" : "\n";
  }
  ddl += ");";
  return ddl;
}

// Table, project and schema are compared without case. Project and schema may be omitted.
// Partitioned tables are refused.
Result<warehouse::TableInfo> check_task_ddl(std::string_view ddl, std::string_view table,
                                            std::string_view project) {
  auto plan = warehouse::dialect::parse(ddl);
  if (!plan) return bad_request("The DDL cannot be run: " + plan.error().message);
  auto* create = std::get_if<warehouse::dialect::CreateTable>(&plan.value());
  if (!create)
    return bad_request("The DDL must be a single CREATE TABLE statement with a column list.");
  const auto& ref = create->ref;
  if (!iequals(ref.table, table))
    return bad_request("The DDL creates table " + ref.table + ", not the target table " +
                       std::string(table) + ".");
  if (!ref.project.empty() && !iequals(ref.project, project))
    return bad_request("The DDL creates its table in project " + ref.project +
                       ", not in the target project.");
  if (!ref.schema.empty() && !iequals(ref.schema, "default"))
    return bad_request("Imports create tables in the default schema; the DDL names schema " +
                       ref.schema + ".");
  if (!create->info.partition_columns.empty())
    return bad_request("Imports cannot load partitioned tables; remove PARTITIONED BY.");
  warehouse::TableInfo info = create->info;
  // The name is replaced by `table` as passed, so its case follows the target rather than the DDL.
  info.name = std::string(table);
  return info;
}

Result<warehouse::Value> convert_cell(const Cell& cell, std::string_view type) {
  const std::string base = base_type(type);
  const bool text_type =
      base == "STRING" || base == "VARCHAR" || base == "CHAR" || base == "JSON" || base == "BLOB";
  // A missing cell is always null. Text types keep the raw, untrimmed cell, even when it is empty.
  if (!cell) return warehouse::Value{};
  if (text_type) return warehouse::Value{*cell};
  auto s = trim_view(*cell);
  // For other types, blank text, "null" in any case, and \N all mean null.
  if (s.empty() || iequals(s, "null") || s == "\\N") return warehouse::Value{};
  auto expected = [&](const char* what) -> Error {
    // Shows at most 60 characters of the trimmed text in the message.
    std::string shown(s.substr(0, 60));
    return bad_request("'" + shown + "' is not " + what);
  };
  if (base == "TINYINT" || base == "SMALLINT" || base == "INT" || base == "INTEGER" ||
      base == "BIGINT") {
    std::int64_t v;
    if (!parse_int(s, v)) {
      // Spreadsheets write whole numbers as 12.0.
      double d;
      // 9.007199254740992e15 is 2^53, within which whole doubles convert to int64 exactly. "12.0"
      // gives 12, and "12.5" fails.
      if (!parse_double(s, d) || d != std::floor(d) || std::fabs(d) > 9.007199254740992e15)
        return expected("a whole number");
      v = static_cast<std::int64_t>(d);
    }
    // Bounds follow the type's width, so "300" fails for TINYINT and 3000000000 fails for INT.
    std::int64_t lo = INT64_MIN, hi = INT64_MAX;
    if (base == "TINYINT") lo = -128, hi = 127;
    if (base == "SMALLINT") lo = -32768, hi = 32767;
    if (base == "INT" || base == "INTEGER") lo = INT32_MIN, hi = INT32_MAX;
    if (v < lo || v > hi) return expected(("a " + base + " (out of range)").c_str());
    return warehouse::Value{v};
  }
  if (base == "BOOLEAN") {
    int b = bool_value(s);
    if (b < 0) return expected("a boolean (true or false)");
    // Booleans are stored as the integers 1 and 0.
    return warehouse::Value{std::int64_t{b}};
  }
  if (base == "FLOAT" || base == "DOUBLE") {
    double d;
    if (!parse_double(s, d)) return expected("a number");
    return warehouse::Value{d};
  }
  if (base == "DECIMAL" || base == "NUMERIC") {
    double d;
    if (!parse_double(s, d)) return expected("a decimal number");
    // The number is only checked through double. The trimmed text itself is kept, so digits beyond
    // double precision survive.
    return warehouse::Value{std::string(s)};
  }
  if (base == "DATE" || base == "DATETIME" || base == "TIMESTAMP" || base == "TIMESTAMP_NTZ") {
    std::string out;
    // DATE drops any time part. The other date-time types normalize to YYYY-MM-DD HH:MM:SS.
    if (!parse_datetime(s, out, base == "DATE"))
      return expected(base == "DATE" ? "a date (YYYY-MM-DD)"
                                     : "a date and time (YYYY-MM-DD HH:MM:SS)");
    return warehouse::Value{out};
  }
  if (base == "BINARY") {
    // When warehouse::parse_hex_literal accepts the trimmed text, its bytes are used. Otherwise
    // the cell's own untrimmed bytes become the blob.
    if (auto bytes = warehouse::parse_hex_literal(s))
      return warehouse::Value{warehouse::Blob{*bytes}};
    return warehouse::Value{warehouse::Blob{*cell}};
  }
  // Types the reader cannot check (ARRAY, MAP, STRUCT, intervals) keep the text as written.
  return warehouse::Value{*cell};
}

}  // namespace dravik::imports
