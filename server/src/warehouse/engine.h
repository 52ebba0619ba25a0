#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result.h"

namespace dravik::warehouse {

struct ColumnInfo {
  std::string name;
  std::string data_type;  // in the warehouse's own type names (BIGINT, STRING, …)
  std::string comment;
};

struct TableInfo {
  std::string name;
  std::string comment;
  std::vector<ColumnInfo> columns;            // without the partition columns
  std::vector<ColumnInfo> partition_columns;  // empty for an unpartitioned table
  std::optional<std::int64_t> lifecycle;      // days
  std::int64_t created_at = 0;                // Unix seconds
};

struct SchemaInfo {
  std::string name;
  std::string comment;
};

struct TablePage {
  std::vector<TableInfo> tables;  // summaries: name, comment, partition columns, lifecycle
  std::int64_t total = 0;         // tables in the schema
};

// One cell of a result. Binary values stay bytes; the caller decides how to show them.
struct Blob {
  std::string bytes;
};
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

struct ResultColumn {
  std::string name;
  std::string type;  // warehouse type when the column comes straight from a table, else derived
};

// Receives a statement's rows as they are produced; returning false stops the statement.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual bool columns(const std::vector<ResultColumn>& columns) = 0;
  virtual bool row(std::vector<Value>&& values) = 0;
};

struct StatementOutcome {
  enum class Kind { Rows, Changed, Flag, Definition } kind = Kind::Rows;
  std::int64_t rows_affected = 0;  // Changed
  std::string message;             // a short summary for the job log
};

// A working session on one project, the unit a query job runs in. It remembers the
// `SET vexa.…` flags of earlier statements. Not thread-safe except interrupt(), which any thread
// may call to stop the statement that is running (it then ends with a "cancelled" error, 499).
class Session {
 public:
  virtual ~Session() = default;
  virtual Result<StatementOutcome> execute(std::string_view statement, RowSink* sink) = 0;
  virtual void interrupt() = 0;
  virtual const std::map<std::string, std::string>& flags() const = 0;
};

// A live link to one warehouse. Every method is safe to call from several threads.
class Engine {
 public:
  virtual ~Engine() = default;

  virtual bool has_project(std::string_view project) const = 0;
  // Schemas in display order: `default` first, then by name.
  virtual Result<std::vector<SchemaInfo>> list_schemas(std::string_view project) = 0;
  virtual Result<TablePage> list_tables(std::string_view project, std::string_view schema,
                                        std::int64_t offset, std::int64_t limit) = 0;
  virtual Result<TableInfo> describe_table(std::string_view project, std::string_view schema,
                                           std::string_view table) = 0;
  virtual Result<std::unique_ptr<Session>> open_session(std::string_view project,
                                                        std::string_view schema) = 0;
};

}  // namespace dravik::warehouse
