#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/result.h"
#include "warehouse/engine.h"

// The warehouse SQL the workbench writes, read into plans the local engine can carry out on
// SQLite. Only the shapes listed here are understood; everything else is refused with a
// message rather than handed to SQLite to guess at.
namespace dravik::warehouse::dialect {

// A table named in a statement: [project.][schema.]table.
struct TableRef {
  std::string project;  // empty when not written
  std::string schema;   // empty when not written
  std::string table;
};

struct SetFlag {
  std::string key;  // vexa.…
  std::string value;
};

struct CreateTable {
  bool if_not_exists = false;
  TableRef ref;
  TableInfo info;  // name, comment, columns, partition columns, lifecycle
};

struct CreateTableAs {
  bool if_not_exists = false;
  TableRef ref;
  std::string comment;
  std::optional<std::int64_t> lifecycle;
  std::string query;  // the SELECT, names still in warehouse form
};

struct DropTable {
  bool if_exists = false;
  TableRef ref;
};

struct CreateSchema {
  bool if_not_exists = false;
  std::string project;
  std::string schema;
  std::string comment;
};

// INSERT INTO|OVERWRITE [TABLE] t [PARTITION (p='v', q)] SELECT … | VALUES …
struct InsertPartition {
  bool overwrite = false;
  TableRef ref;
  std::vector<std::pair<std::string, std::optional<std::string>>> partition;  // value as SQL text
  std::string query;         // SELECT … or VALUES …, names still in warehouse form
  bool column_list = false;  // INSERT INTO t (a, b) …: handed to SQLite as written
};

// GRANT privilege[, …] ON TABLE t TO [USER|ROLE] principal, and REVOKE … FROM …
struct Grant {
  bool revoke = false;
  TableRef ref;
  std::vector<std::string> privileges;  // canonical names (see table_privileges()); ALL expanded
  std::string principal;
  std::string principal_type;  // USER or ROLE
};

// DESC|DESCRIBE [EXTENDED] t: a table's columns (and partition columns), with EXTENDED also its
// properties; answered from the catalog.
struct Describe {
  TableRef ref;
  bool extended = false;
};

// SHOW TABLES [IN|FROM [project.]schema]: the tables of a schema (the session's own by default).
struct ShowTables {
  std::string project;  // empty when not written
  std::string schema;   // empty: the session's schema
};

// SHOW PARTITIONS t: the partitions the rows of a partitioned table fall into.
struct ShowPartitions {
  TableRef ref;
};

// SELECT, WITH, INSERT INTO t (columns) … VALUES/SELECT, UPDATE, DELETE: run as written once table
// names are mapped.
struct Passthrough {
  std::string sql;
};

using Plan =
    std::variant<SetFlag, CreateTable, CreateTableAs, DropTable, CreateSchema, InsertPartition,
                 Grant, Describe, ShowTables, ShowPartitions, Passthrough>;

// One statement (a trailing semicolon is fine, a second statement is not). Errors are 400s
// whose message says what is not supported.
Result<Plan> parse(std::string_view statement);

// The SQLite column type that keeps a warehouse type's values faithfully.
std::string sqlite_type_for(std::string_view warehouse_type);
// The warehouse type name of a value SQLite produced (for results without a declared type).
std::string warehouse_type_for_sqlite(std::string_view sqlite_decl);

// The CREATE TABLE statement of a table in this dialect, with its comments, partition columns and
// lifecycle; parse() reads it back into the same definition. The name is schema-qualified unless
// the schema is `default`.
std::string create_table_ddl(const TableInfo& table, std::string_view schema);

// Maps warehouse table names in a query to the names the session's SQLite connection knows:
// project.schema.table and schema.table become attached-database references, with the
// session's own schema as `main`. String literals and comments are left alone.
// A three-part name of another project is refused.
Result<std::string> map_names(std::string_view sql, std::string_view project,
                              std::string_view session_schema,
                              const std::vector<std::string>& schemas);

}  // namespace dravik::warehouse::dialect
