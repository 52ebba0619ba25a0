#pragma once

#include <cstdint>
#include <filesystem>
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

// What the table detail shows beside the definition, read from the engine itself.
struct TableDetail {
  TableInfo info;
  std::string owner;
  std::string table_type;         // MANAGED_TABLE for every local table
  std::int64_t record_count = 0;  // rows now
  std::int64_t size_bytes = 0;    // storage of the rows and their indexes
  std::int64_t modified_at = 0;   // Unix seconds of the last change of definition or data
};

// An access entry the engine records for a table (GRANT … ON TABLE … TO …).
struct TableGrant {
  std::string principal;
  std::string principal_type;           // USER or ROLE
  std::vector<std::string> privileges;  // in table_privileges() order
};

// Every table privilege, in the order they are listed; the owner holds all of them.
inline const std::vector<std::string>& table_privileges() {
  static const std::vector<std::string> all = {"Describe", "Select", "Alter",
                                               "Update",   "Drop",   "Download"};
  return all;
}

// An object a BLOB cell refers to.
struct StoredObject {
  std::string reference;
  std::string mime_type;  // as stored; may be empty
  std::string file_name;  // as stored; may be empty
  std::int64_t size = 0;
  std::filesystem::path file;  // where its bytes are read from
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

// One step of a statement's plan, as the engine will run it ("SCAN orders", "USE TEMP B-TREE FOR
// ORDER BY"); depth is its nesting under other steps.
struct PlanStep {
  std::string detail;
  int depth = 0;
};

struct StatementPlan {
  std::vector<PlanStep> steps;
  std::vector<std::string> tables_read;   // tables the statement opens for reading
  std::int64_t estimated_input_rows = 0;  // their rows summed: one pass over each
  bool blocking = false;  // a sort or grouping reads all input before the first row leaves
};

// The engine's own count of the work a running statement has done.
struct WorkDone {
  std::int64_t rows_scanned = 0;   // rows stepped over by table scans
  std::int64_t rows_produced = 0;  // rows handed to the sink
};

// Receives a statement's plan before it runs, then its work as it goes, on the statement's own
// thread. Statements the engine carries out without a plan report neither.
class ProgressListener {
 public:
  virtual ~ProgressListener() = default;
  virtual void planned(const StatementPlan& plan) = 0;
  virtual void progressed(const WorkDone& work) = 0;
};

// Binary cells leave the server as X'…' text with upper-case hex digits, the form the
// workbench's binary previews and the Parquet export read back.
std::string hex_literal(std::string_view bytes);
// The bytes of an X'…' text (either case of X, even count of hex digits), or nothing.
std::optional<std::string> parse_hex_literal(std::string_view text);

// A working session on one project, the unit a query job runs in. It remembers the
// `SET vexa.…` flags of earlier statements. Not thread-safe except interrupt(), which any thread
// may call to stop the statement that is running (it then ends with a "cancelled" error, 499).
class Session {
 public:
  virtual ~Session() = default;
  virtual Result<StatementOutcome> execute(std::string_view statement, RowSink* sink) = 0;
  virtual void interrupt() = 0;
  virtual const std::map<std::string, std::string>& flags() const = 0;
  // Null stops the reports; the listener must outlive the statements it watches.
  virtual void set_progress_listener(ProgressListener* listener) = 0;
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

  virtual Result<TableDetail> table_detail(std::string_view project, std::string_view schema,
                                           std::string_view table) = 0;
  // The recorded grants of a table (the owner's own rights are implied, not listed here).
  virtual Result<std::vector<TableGrant>> table_grants(std::string_view project,
                                                       std::string_view schema,
                                                       std::string_view table) = 0;
  // The first `limit` rows of a table, columns in table order (partition columns last), with
  // the table's own column types.
  virtual Status preview_table(std::string_view project, std::string_view schema,
                               std::string_view table, std::int64_t limit, RowSink& sink) = 0;

  // Keeps bytes in the project's object store and answers the reference a BLOB cell holds.
  virtual Result<std::string> put_object(std::string_view project, std::string_view bytes,
                                         std::string_view mime_type,
                                         std::string_view file_name) = 0;
  // The object a reference names, when it belongs to this warehouse and `project`: a reference
  // of another warehouse or project is refused (403), one that names nothing is 404.
  virtual Result<StoredObject> find_object(std::string_view project,
                                           std::string_view reference) = 0;
};

}  // namespace dravik::warehouse
