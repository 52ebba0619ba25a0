#include "agent/sql_safety.h"

#include <cctype>
#include <variant>
#include <vector>

#include "jobs/jobs.h"
#include "warehouse/dialect.h"

namespace dravik::agent {

namespace {

// The words of a statement outside quotes and comments, upper-cased.
std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '\'' || c == '"' || c == '`') {
      char q = c;
      ++i;
      while (i < s.size()) {
        if (s[i] == q) {
          if (i + 1 < s.size() && s[i + 1] == q) {
            i += 2;
            continue;
          }
          break;
        }
        ++i;
      }
      ++i;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      auto end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? s.size() : end + 2;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      std::string w;
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_'))
        w.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(s[i++]))));
      out.push_back(std::move(w));
    } else {
      ++i;
    }
  }
  return out;
}

// Words that change data or definitions wherever they stand in a SQLite statement (a WITH can
// lead into an INSERT or a DELETE; a SELECT cannot write, but the check costs nothing).
bool has_write_word(const std::vector<std::string>& ws) {
  static const char* kWrites[] = {"INSERT", "UPDATE", "DELETE",   "REPLACE", "DROP",   "CREATE",
                                  "ALTER",  "ATTACH", "DETACH",   "PRAGMA",  "VACUUM", "REINDEX",
                                  "GRANT",  "REVOKE", "TRUNCATE", "MERGE",   "UPSERT"};
  for (const auto& w : ws)
    for (const char* k : kWrites)
      if (w == k) return true;
  return false;
}

SqlClass statement_class(std::string_view statement) {
  auto ws = words(statement);
  if (ws.empty()) return {false, "The statement is empty."};
  // EXPLAIN only describes what would run; the local warehouse refuses it with a message.
  if (ws.front() == "EXPLAIN") return {true, ""};
  auto plan = warehouse::dialect::parse(statement);
  if (!plan) return {false, "The statement cannot be read: " + plan.error().message};
  const auto& p = plan.value();
  if (std::holds_alternative<warehouse::dialect::Describe>(p) ||
      std::holds_alternative<warehouse::dialect::ShowTables>(p) ||
      std::holds_alternative<warehouse::dialect::ShowPartitions>(p))
    return {true, ""};
  if (std::holds_alternative<warehouse::dialect::Passthrough>(p) &&
      (ws.front() == "SELECT" || ws.front() == "WITH") && !has_write_word(ws))
    return {true, ""};
  return {false, ws.front() + " changes the warehouse."};
}

}  // namespace

SqlClass classify_sql(std::string_view script) {
  auto statements = jobs::split_statements(script);
  if (statements.empty()) return {false, "The SQL text is empty."};
  for (const auto& s : statements) {
    auto c = statement_class(s);
    if (!c.read_only) return c;
  }
  return {true, ""};
}

}  // namespace dravik::agent
