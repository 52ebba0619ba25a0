/*
 * Lets semantic code look at the warehouse through the engine and project that a Probe holds:
 * describing a table, sampling its rows, running a SELECT and evaluating an aggregate expression.
 * CollectingSink gathers results, keeping the columns and rows the engine hands over and answering
 * false once it holds its limit of rows. query is the common path: it trims and checks the text,
 * wraps it as a sub-query with a LIMIT and runs it in a session opened on the default schema.
 * evaluate_metric builds its query on top of that path.
 */
#include "semantic/probe.h"

#include <algorithm>
#include <cctype>

#include "warehouse/names.h"

namespace dravik::semantic {

namespace {

// row answers false once the count reaches limit, e.g. with limit 2 the second row gets false; a
// limit of 0 or less answers false on the first row, after keeping it.
class CollectingSink : public warehouse::RowSink {
 public:
  explicit CollectingSink(std::int64_t limit) : limit_(limit) {}
  bool columns(const std::vector<warehouse::ResultColumn>& columns) override {
    rows_.columns = columns;
    return true;
  }
  bool row(std::vector<warehouse::Value>&& values) override {
    rows_.rows.push_back(std::move(values));
    return static_cast<std::int64_t>(rows_.rows.size()) < limit_;
  }
  Rows take() { return std::move(rows_); }

 private:
  std::int64_t limit_;
  Rows rows_;
};

// The first word in lower case after leading spaces and opening parentheses, so "  (Select ..."
// gives "select"; text that starts with a non-letter gives an empty word.
std::string lower_word(std::string_view sql) {
  std::size_t i = 0;
  while (i < sql.size() && (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == '(')) ++i;
  std::string w;
  while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])))
    w += static_cast<char>(std::tolower(static_cast<unsigned char>(sql[i++])));
  return w;
}

// "SELECT 1 ;\n" becomes "SELECT 1", so a single statement ending in a semicolon passes the
// inner-semicolon check in query.
std::string strip_trailing_semicolons(std::string_view sql) {
  std::string s(sql);
  while (!s.empty() && (std::isspace(static_cast<unsigned char>(s.back())) || s.back() == ';'))
    s.pop_back();
  return s;
}

}  // namespace

// A name without a dot goes to schema default and its text is the bare table, so "orders" and
// "default.orders" both give the text orders. Only the first dot splits, so "a.b.c" gives table
// "b.c", which is left to check_table_name.
Result<TableName> parse_table_name(std::string_view text) {
  std::string t = warehouse::trim(text);
  TableName out;
  auto dot = t.find('.');
  if (dot == std::string::npos) {
    out.schema = "default";
    out.table = t;
  } else {
    out.schema = t.substr(0, dot);
    out.table = t.substr(dot + 1);
  }
  if (auto s = warehouse::check_schema_name(out.schema); !s)
    return bad_request("\"" + t + "\" is not a table name: " + s.error().message);
  if (auto s = warehouse::check_table_name(out.table); !s)
    return bad_request("\"" + t + "\" is not a table name: " + s.error().message);
  out.text = out.schema == "default" ? out.table : out.schema + "." + out.table;
  return out;
}

Result<warehouse::TableInfo> Probe::describe(const TableName& t) const {
  return engine_->describe_table(project_, t.schema, t.table);
}

Result<Rows> Probe::sample(const TableName& t, std::int64_t limit) const {
  CollectingSink sink(limit);
  if (auto s = engine_->preview_table(project_, t.schema, t.table, limit, sink); !s)
    return s.error();
  return sink.take();
}

Result<Rows> Probe::query(std::string_view select_sql, std::int64_t limit) const {
  std::string sql = strip_trailing_semicolons(select_sql);
  std::string first = lower_word(sql);
  // WITH is allowed so that common table expressions pass; after trimming, a semicolon anywhere in
  // the text rejects it.
  if (first != "select" && first != "with")
    return bad_request("Only SELECT queries can be checked.");
  if (sql.find(';') != std::string::npos) return bad_request("A query must be a single statement.");
  auto session = engine_->open_session(project_, "default");
  if (!session) return session.error();
  // As a sub-query the text can only read, whatever it holds.
  std::string wrapped =
      "SELECT * FROM (\n" + sql + "\n) AS checked_query LIMIT " + std::to_string(limit);
  CollectingSink sink(limit);
  auto outcome = session.value()->execute(wrapped, &sink);
  if (!outcome) return outcome.error();
  return sink.take();
}

Result<warehouse::Value> Probe::evaluate_metric(const std::string& table,
                                                const std::string& expression) const {
  auto name = parse_table_name(table);
  if (!name) return name.error();
  std::string expr = warehouse::trim(expression);
  if (expr.empty()) return bad_request("The metric has no expression.");
  // Asking for two rows lets a non-aggregate expression show itself: on a table with two or more
  // rows it gives two, which fails the one-row check.
  auto rows = query("SELECT " + expr + " AS metric_value FROM " + name.value().text, 2);
  if (!rows) return rows.error();
  if (rows.value().rows.size() != 1 || rows.value().rows[0].size() != 1)
    return bad_request("The expression must give one value per table (an aggregate).");
  return rows.value().rows[0][0];
}

// Doubles come through std::to_string, so 2.5 gives "2.500000", and any alternative not listed
// gives an empty string.
std::string value_text(const warehouse::Value& v) {
  if (std::holds_alternative<std::int64_t>(v)) return std::to_string(std::get<std::int64_t>(v));
  if (std::holds_alternative<double>(v)) {
    std::string s = std::to_string(std::get<double>(v));
    return s;
  }
  if (std::holds_alternative<std::string>(v)) return std::get<std::string>(v);
  if (std::holds_alternative<warehouse::Blob>(v)) return "<binary>";
  return "";
}

}  // namespace dravik::semantic
