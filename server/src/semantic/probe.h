#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"
#include "warehouse/engine.h"

namespace dravik::semantic {

// A table as a package names it: "table" in the project's default schema or "schema.table".
struct TableName {
  std::string schema;
  std::string table;
  std::string text;  // as written in the package: schema-qualified unless the schema is default
};
// Both parts must be plain identifiers, so that the name can stand in SQL as it is.
Result<TableName> parse_table_name(std::string_view text);

struct Rows {
  std::vector<warehouse::ResultColumn> columns;
  std::vector<std::vector<warehouse::Value>> rows;
};

// Reads from one project of a warehouse on behalf of the package tools. Only reads: every
// statement it runs is a single SELECT (or WITH … SELECT) wrapped as a sub-query, so that
// nothing a package holds can change data.
class Probe {
 public:
  Probe(std::shared_ptr<warehouse::Engine> engine, std::string project)
      : engine_(std::move(engine)), project_(std::move(project)) {}

  const std::string& project() const { return project_; }
  Result<warehouse::TableInfo> describe(const TableName& t) const;
  Result<Rows> sample(const TableName& t, std::int64_t limit) const;
  // At most `limit` rows of a query.
  Result<Rows> query(std::string_view select_sql, std::int64_t limit) const;
  // Evaluates a metric expression over its table; answers its value on the whole table.
  Result<warehouse::Value> evaluate_metric(const std::string& table,
                                           const std::string& expression) const;

 private:
  std::shared_ptr<warehouse::Engine> engine_;
  std::string project_;
};

std::string value_text(const warehouse::Value& v);

}  // namespace dravik::semantic
