#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "store/sqlite.h"
#include "warehouse/engine.h"

namespace dravik::warehouse {

// The built-in warehouse: <root>/<warehouse>/<project>/<schema>.db, one SQLite database per
// schema. Each schema database keeps its tables' warehouse metadata (types, comments, partition
// columns, lifecycle) beside the tables themselves, so a project directory is complete on its
// own and can be copied or backed up as files.
class LocalWarehouse : public Engine, public std::enable_shared_from_this<LocalWarehouse> {
 public:
  static constexpr const char* kDefaultSchema = "default";

  // root is the directory that holds all local warehouses; name has been checked by
  // check_warehouse_name (checked again here).
  static Result<std::shared_ptr<LocalWarehouse>> open(const std::filesystem::path& root,
                                                      const std::string& name);

  const std::string& name() const { return name_; }
  // Creates the project (its directory and `default` schema) when it does not exist yet.
  Status ensure_project(std::string_view project);
  Status create_schema(std::string_view project, std::string_view schema, std::string_view comment);

  bool has_project(std::string_view project) const override;
  Result<std::vector<SchemaInfo>> list_schemas(std::string_view project) override;
  Result<TablePage> list_tables(std::string_view project, std::string_view schema,
                                std::int64_t offset, std::int64_t limit) override;
  Result<TableInfo> describe_table(std::string_view project, std::string_view schema,
                                   std::string_view table) override;
  Result<std::unique_ptr<Session>> open_session(std::string_view project,
                                                std::string_view schema) override;
  Result<TableDetail> table_detail(std::string_view project, std::string_view schema,
                                   std::string_view table) override;
  Result<std::vector<TableGrant>> table_grants(std::string_view project, std::string_view schema,
                                               std::string_view table) override;
  Status preview_table(std::string_view project, std::string_view schema, std::string_view table,
                       std::int64_t limit, RowSink& sink) override;
  Result<std::string> put_object(std::string_view project, std::string_view bytes,
                                 std::string_view mime_type, std::string_view file_name) override;
  Result<StoredObject> find_object(std::string_view project, std::string_view reference) override;

  // The file of a schema; names are checked, so the path never leaves the warehouse directory.
  Result<std::filesystem::path> schema_file(std::string_view project,
                                            std::string_view schema) const;

 private:
  LocalWarehouse(std::filesystem::path dir, std::string name)
      : dir_(std::move(dir)), name_(std::move(name)) {}

  struct Handle {
    std::mutex mutex;
    sql::Database db;
  };
  // A shared connection per schema for catalog reads.
  Result<std::shared_ptr<Handle>> reader(std::string_view project, std::string_view schema);
  // A table's definition, read under its schema's reader, which stays locked while this lives.
  struct LockedTable {
    std::shared_ptr<Handle> handle;
    std::unique_lock<std::mutex> lock;
    TableInfo info;
  };
  Result<LockedTable> locked_table(std::string_view project, std::string_view schema,
                                   std::string_view table);

  std::filesystem::path dir_;
  std::string name_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Handle>> readers_;
};

// Schema-database helpers, shared by the engine and the bulk loaders that build warehouses.
namespace local {

// Makes the metadata tables when they are missing.
Status init_schema_db(sql::Database& db);
// Creates the SQLite table and records its metadata; `db_alias` is the attached name to use
// ("main" for the database itself). Fails when the table exists.
Status create_table(sql::Database& db, const std::string& db_alias, const TableInfo& info);
Result<std::optional<TableInfo>> read_table(sql::Database& db, const std::string& db_alias,
                                            std::string_view table);
// Records that a table's data changed now.
Status touch_table(sql::Database& db, const std::string& db_alias, std::string_view table);
// Where a project keeps the objects its BLOB cells refer to: beside its schema databases, under a
// name no schema file can take.
std::filesystem::path object_dir(const std::filesystem::path& project_dir);
// The account that owns what the local warehouse holds: the user running the server.
std::string local_owner();

}  // namespace local

}  // namespace dravik::warehouse
