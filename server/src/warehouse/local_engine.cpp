/*
 * Runs the warehouse on local SQLite files: each project is a directory under the warehouse root,
 * and each schema is one `<schema>.db` file in it, whose `_vexa_tables`, `_vexa_schema` and
 * `_vexa_grants` tables hold the catalog beside the user's tables. LocalWarehouse answers catalog
 * calls through one cached reader connection per schema, each guarded by its handle's mutex, and
 * opens a LocalSession for each query job. A session opens its own schema as `main`, attaches up
 * to nine others under their names, and only then installs an authorizer. Each statement is parsed
 * by the dialect into a plan and sent by std::visit to a matching run overload. Statements the
 * engine issues itself run inside an Internal scope that the authorizer lets through; user SQL is
 * mapped to attached names, checked, planned for the progress listener and stepped into the
 * RowSink.
 */
#include "warehouse/local_engine.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "blobs/object_store.h"
#include "warehouse/dialect.h"
#include "warehouse/names.h"

namespace dravik::warehouse {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace local {

namespace {

// Serializes columns as a JSON array of {name, type, comment} objects, the text stored in the
// columns and partition_columns fields of `_vexa_tables` and read back by columns_from.
Json columns_json(const std::vector<ColumnInfo>& cols) {
  Json out = Json::array();
  for (const auto& c : cols)
    out.push_back({{"name", c.name}, {"type", c.data_type}, {"comment", c.comment}});
  return out;
}

// Inverse of columns_json. Parsing does not throw (its third argument is false), so stored text
// that is not a JSON array gives an empty list instead of an error, and a missing key in an
// element becomes an empty string.
std::vector<ColumnInfo> columns_from(const std::string& text) {
  std::vector<ColumnInfo> out;
  auto j = Json::parse(text, nullptr, false);
  if (!j.is_array()) return out;
  for (const auto& c : j)
    out.push_back({c.value("name", ""), c.value("type", ""), c.value("comment", "")});
  return out;
}

}  // namespace

// Creates the three catalog tables when they are absent, so it can run on every open of a schema
// file, then adds modified_at to files that lack it. Table names are NOCASE, so `Orders` and
// `orders` share one catalog row, and a grant is keyed by all four of its fields, so granting the
// same privilege twice still leaves a single row.
Status init_schema_db(sql::Database& db) {
  if (auto s = db.exec(
          "CREATE TABLE IF NOT EXISTS _vexa_tables ("
          " name TEXT PRIMARY KEY COLLATE NOCASE,"
          " comment TEXT NOT NULL DEFAULT '',"
          " columns TEXT NOT NULL,"
          " partition_columns TEXT NOT NULL DEFAULT '[]',"
          " lifecycle INTEGER,"
          " created_at INTEGER NOT NULL,"
          " modified_at INTEGER);"
          "CREATE TABLE IF NOT EXISTS _vexa_schema (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
          "CREATE TABLE IF NOT EXISTS _vexa_grants ("
          " table_name TEXT NOT NULL COLLATE NOCASE,"
          " principal TEXT NOT NULL,"
          " principal_type TEXT NOT NULL,"
          " privilege TEXT NOT NULL,"
          " PRIMARY KEY (table_name, principal, principal_type, privilege));");
      !s)
    return s;
  // Schemas written before changes were tracked gain the column; their tables count as last
  // changed when they were created.
  auto has =
      db.prepare("SELECT 1 FROM pragma_table_info('_vexa_tables') WHERE name = 'modified_at'");
  // A returned row means the column is there already and the file needs nothing more.
  if (!has) return has.error();
  if (has.value().step() == SQLITE_ROW) return {};
  // Finishes the probe statement before ALTER TABLE runs, so no read is pending on the connection
  // while its schema changes.
  has = sql::Statement();
  auto s = db.exec("ALTER TABLE _vexa_tables ADD COLUMN modified_at INTEGER");
  // Two connections opening the same old file can both try to add the column; the one that loses
  // sees a duplicate-column error, which counts as success.
  if (!s && s.error().message.find("duplicate column") == std::string::npos) return s;
  return {};
}

// Stamps the catalog row of `table` with the current Unix seconds. db_alias is "main" or a quoted
// attached name and picks which schema file's catalog is updated; a name with no catalog row
// changes nothing and still succeeds.
Status touch_table(sql::Database& db, const std::string& db_alias, std::string_view table) {
  auto st = db.prepare("UPDATE " + db_alias +
                       "._vexa_tables SET modified_at = strftime('%s','now') WHERE name = ?");
  if (!st) return st.error();
  st.value().bind(1, table);
  if (st.value().step() != SQLITE_DONE) return internal_error(db.last_error());
  return {};
}

// Builds and runs CREATE TABLE with the data columns followed by the partition columns, each type
// mapped through sqlite_type_for, then records the definition in the target schema's
// `_vexa_tables`. Callers wrap it in a transaction, so the SQLite table, its partition index and
// the catalog row appear together or not at all.
Status create_table(sql::Database& db, const std::string& db_alias, const TableInfo& info) {
  if (info.columns.empty()) return bad_request("A table needs at least one column.");
  std::string ddl = "CREATE TABLE " + db_alias + "." + quote_ident(info.name) + " (";
  bool first = true;
  // Partition columns become ordinary trailing columns: columns (id BIGINT) with partition (ds
  // STRING) give a two-column SQLite table id, ds.
  for (const auto* group : {&info.columns, &info.partition_columns})
    for (const auto& c : *group) {
      ddl +=
          (first ? "" : ", ") + quote_ident(c.name) + " " + dialect::sqlite_type_for(c.data_type);
      first = false;
    }
  ddl += ")";
  if (auto s = db.exec(ddl); !s) {
    // SQLite's "already exists" error becomes a 400 naming the table; any other failure passes
    // through unchanged.
    if (s.error().message.find("already exists") != std::string::npos)
      return bad_request("Table " + info.name + " already exists.");
    return s;
  }
  if (!info.partition_columns.empty()) {
    // Partition pruning and overwrites filter on these columns.
    std::string idx = "CREATE INDEX " + db_alias + "." + quote_ident("_vexa_part_" + info.name) +
                      " ON " + quote_ident(info.name) + " (";
    for (std::size_t i = 0; i < info.partition_columns.size(); ++i)
      idx += (i ? ", " : "") + quote_ident(info.partition_columns[i].name);
    if (auto s = db.exec(idx + ")"); !s) return s;
  }
  // Parameter ?6 appears twice, so created_at and modified_at start out equal.
  auto st = db.prepare("INSERT INTO " + db_alias +
                       "._vexa_tables(name, comment, columns, partition_columns, lifecycle, "
                       "created_at, modified_at) VALUES (?, ?, ?, ?, ?, ?6, ?6)");
  if (!st) return st.error();
  st.value()
      .bind(1, info.name)
      .bind(2, info.comment)
      .bind(3, columns_json(info.columns).dump())
      .bind(4, columns_json(info.partition_columns).dump());
  if (info.lifecycle)
    st.value().bind(5, *info.lifecycle);
  else
    st.value().bind_null(5);
  // A created_at of 0 means "not given" and is replaced by the current time.
  st.value().bind(
      6, info.created_at ? info.created_at : static_cast<std::int64_t>(std::time(nullptr)));
  if (st.value().step() != SQLITE_DONE) return internal_error(db.last_error());
  return {};
}

// Looks up one table's definition in the catalog of db_alias. An absent row is a successful empty
// optional, so callers can tell "no such table" (their 404) from a failed query. Matching is
// case-insensitive through the NOCASE name column, and the returned name is the stored spelling,
// which callers then use in SQL.
Result<std::optional<TableInfo>> read_table(sql::Database& db, const std::string& db_alias,
                                            std::string_view table) {
  auto st = db.prepare(
      "SELECT name, comment, columns, partition_columns, lifecycle, created_at "
      "FROM " +
      db_alias + "._vexa_tables WHERE name = ?");
  if (!st) return st.error();
  st.value().bind(1, table);
  int rc = st.value().step();
  if (rc == SQLITE_DONE) return std::optional<TableInfo>{};
  if (rc != SQLITE_ROW) return internal_error(db.last_error());
  auto& q = st.value();
  TableInfo t;
  t.name = q.column_text(0);
  t.comment = q.column_text(1);
  t.columns = columns_from(q.column_text(2));
  t.partition_columns = columns_from(q.column_text(3));
  if (!q.column_is_null(4)) t.lifecycle = q.column_int(4);
  t.created_at = q.column_int(5);
  return std::optional<TableInfo>{std::move(t)};
}

// A project's blobs live in `_blobs` beside its schema files; list_schemas takes only regular
// `.db` files, so this directory is never read as a schema.
fs::path object_dir(const fs::path& project_dir) { return project_dir / "_blobs"; }

// The owner shown for every local table is the first non-empty value of USER, USERNAME or LOGNAME
// in the server's environment, else "local".
std::string local_owner() {
  for (const char* var : {"USER", "USERNAME", "LOGNAME"}) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  return "local";
}

}  // namespace local

namespace {

// Byte-wise ASCII case folding; the cast to unsigned char keeps tolower defined for bytes above
// 127.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The current row of a stepped statement as result values, binary cells kept as bytes.
std::vector<Value> row_values(sql::Statement& st, int columns) {
  // Each cell's variant follows the value's storage class in this row, not the declared column
  // type, so one column can yield an integer in one row and text in the next.
  sqlite3_stmt* raw = st.raw();
  std::vector<Value> values;
  values.reserve(static_cast<std::size_t>(columns));
  for (int i = 0; i < columns; ++i) {
    switch (sqlite3_column_type(raw, i)) {
      case SQLITE_INTEGER:
        values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(raw, i)));
        break;
      case SQLITE_FLOAT:
        values.emplace_back(sqlite3_column_double(raw, i));
        break;
      case SQLITE_TEXT:
        values.emplace_back(st.column_text(i));
        break;
      case SQLITE_BLOB: {
        // SQLite returns a null pointer for a zero-length blob; it becomes an empty Blob rather
        // than a null value.
        const auto* b = static_cast<const char*>(sqlite3_column_blob(raw, i));
        values.emplace_back(
            Blob{std::string(b ? b : "", static_cast<std::size_t>(sqlite3_column_bytes(raw, i)))});
        break;
      }
      // NULL becomes monostate, the empty cell.
      default:
        values.emplace_back(std::monostate{});
    }
  }
  return values;
}

// Opens an existing schema database; a missing file is "not found", never created here.
Result<sql::Database> open_existing(const fs::path& file, std::string_view schema) {
  // The error_code overload turns an unreadable path into false instead of throwing, so it is
  // reported as a missing schema.
  std::error_code ec;
  if (!fs::is_regular_file(file, ec))
    return not_found("Schema " + std::string(schema) + " does not exist.");
  auto db = sql::Database::open(file);
  if (!db) return db.error();
  // Every open runs init_schema_db, so an older file gains modified_at before first use.
  if (auto s = local::init_schema_db(db.value()); !s) return s.error();
  return std::move(db.value());
}

// Keeps user statements away from what would reach outside the warehouse (ATTACH of any
// file, PRAGMA) or corrupt it (the metadata tables, triggers, views).
int authorize(void* self, int action, const char* a, const char*, const char*, const char*);

// Holds one SQLite connection on the session's schema file plus the schemas attached to it, and
// the job's flags, written-table list and progress listener. schemas_ holds every schema name of
// the project at opening, the session's own included; CREATE SCHEMA in the session appends to it.
// Calls are single-threaded apart from interrupt().
class LocalSession : public Session {
 public:
  LocalSession(std::shared_ptr<LocalWarehouse> wh, std::string project, std::string schema,
               sql::Database db, std::vector<std::string> schemas)
      : wh_(std::move(wh)),
        project_(std::move(project)),
        schema_(std::move(schema)),
        db_(std::move(db)),
        schemas_(std::move(schemas)) {}

  // Must run once, after construction and before any execute; open_session does this. The
  // authorizer is installed only after the loop, because ATTACH is among the actions it denies and
  // these attaches run without an Internal scope.
  Status attach_others() {
    int attached = 0;
    for (const auto& s : schemas_) {
      if (iequals(s, schema_)) continue;
      // SQLite's default limit of attached databases; later schemas are reached by a session
      // opened on them.
      if (++attached > 9) break;
      if (auto s2 = attach(s); !s2) return s2;
    }
    sqlite3_set_authorizer(db_.raw(), authorize, this);
    return {};
  }

  // A parse error returns before anything touches the connection; each Plan alternative has its
  // own run overload, chosen at compile time by std::visit.
  Result<StatementOutcome> execute(std::string_view statement, RowSink* sink) override {
    auto plan = dialect::parse(statement);
    if (!plan) return plan.error();
    return std::visit([&](auto& p) { return run(p, sink); }, plan.value());
  }

  // The running step then returns SQLITE_INTERRUPT, which sqlite_error turns into the 499
  // "cancelled" error.
  void interrupt() override { sqlite3_interrupt(db_.raw()); }
  const std::map<std::string, std::string>& flags() const override { return flags_; }
  void set_progress_listener(ProgressListener* listener) override { listener_ = listener; }

  // Read by the authorizer on every action; while it is true the authorizer allows everything.
  bool internal() const { return internal_; }
  // Tables a user statement writes to, as the authorizer saw them while it was prepared.
  void note_write(const char* db, const char* table) {
    if (!db || !table) return;
    std::pair<std::string, std::string> entry{db, table};
    if (std::find(written_.begin(), written_.end(), entry) == written_.end())
      written_.push_back(std::move(entry));
  }

 private:
  // Internal statements (attaching, metadata) bypass the authorizer.
  struct Internal {
    // RAII switch for internal_. It matters while a statement is prepared, since SQLite asks the
    // authorizer while compiling. Scopes must not nest: the destructor sets false, not the earlier
    // value.
    explicit Internal(LocalSession& s) : s_(s) { s_.internal_ = true; }
    ~Internal() { s_.internal_ = false; }
    LocalSession& s_;
  };

  Status attach(const std::string& schema) {
    // The file is resolved from the validated names, so the path stays inside the warehouse
    // directory.
    auto file = wh_->schema_file(project_, schema);
    if (!file) return file.error();
    // The alias is the quoted schema name, the same form alias_of returns, so mapped SQL such as
    // `"sales".t` reaches this database.
    auto st = db_.prepare("ATTACH DATABASE ? AS " + quote_ident(schema));
    if (!st) return st.error();
    st.value().bind(1, file.value().string());
    if (st.value().step() != SQLITE_DONE) return internal_error(db_.last_error());
    return {};
  }

  // Reads the connection's last error text, so it has to be called before another statement runs
  // on db_. Authorization refusals become one fixed message; everything else is a 400 carrying
  // SQLite's own text.
  Error sqlite_error(int rc) {
    if (rc == SQLITE_INTERRUPT) return Error{499, "The statement was cancelled."};
    std::string msg = db_.last_error();
    if (rc == SQLITE_AUTH || msg.find("not authorized") != std::string::npos)
      return bad_request("The local warehouse does not allow this statement.");
    return bad_request(msg);
  }

  // The attached name of a schema written in a statement ("main" for the session's own).
  Result<std::string> alias_of(const dialect::TableRef& ref) {
    // The project may be named only when it matches the session's, case-insensitively; the
    // 128-character cut keeps a long name out of the message.
    if (!ref.project.empty() && !iequals(ref.project, project_))
      return bad_request("Tables of project " + ref.project.substr(0, 128) +
                         " cannot be reached from a session on project " + project_ + ".");
    // With a session on `default` and schemas {default, Sales}: `default.t` and plain `t` give
    // "main", while `sales.t` gives the quoted stored spelling `Sales`.
    if (ref.schema.empty() || iequals(ref.schema, schema_)) return std::string("main");
    for (const auto& s : schemas_)
      if (iequals(s, ref.schema)) return quote_ident(s);
    return not_found("Schema " + ref.schema.substr(0, 128) + " does not exist in project " +
                     project_ + ".");
  }

  // Sets alias even when the table lookup then fails. The returned definition carries the
  // catalog's spelling of the name, which callers use instead of ref.table.
  Result<TableInfo> table_of(const dialect::TableRef& ref, std::string& alias) {
    auto a = alias_of(ref);
    if (!a) return a.error();
    alias = a.value();
    Internal in(*this);
    auto t = local::read_table(db_, alias, ref.table);
    if (!t) return t.error();
    if (!t.value()) return not_found("Table " + ref.table + " does not exist.");
    return *t.value();
  }

  // Tells the listener how `sql` will run: the steps of SQLite's query plan, the tables its
  // program opens for reading (resolved from the root pages the program opens, so aliases and
  // subqueries do not hide them) and their sizes.
  void announce_plan(const std::string& sql) {
    // Reset before the listener check, so a statement run without a listener never inherits the
    // previous statement's count.
    scan_passes_ = 0;
    if (!listener_) return;
    Internal in(*this);
    StatementPlan plan;
    bool reads = false;
    {
      // EXPLAIN QUERY PLAN rows are (id, parent, unused, detail); a failure to prepare sends no
      // plan at all.
      auto st = db_.prepare("EXPLAIN QUERY PLAN " + sql);
      if (!st) return;
      std::map<std::int64_t, int> depth_of;
      while (st.value().step() == SQLITE_ROW) {
        std::int64_t id = st.value().column_int(0), parent = st.value().column_int(1);
        // A step whose parent is 0 or unseen sits at depth 0; a step whose parent is at depth 1
        // sits at depth 2.
        int depth = parent == 0 || !depth_of.count(parent) ? 0 : depth_of[parent] + 1;
        depth_of[id] = depth;
        std::string detail = st.value().column_text(3);
        // A temp b-tree (for ORDER BY, GROUP BY or DISTINCT) is filled from all input before its
        // first row is read.
        if (detail.rfind("USE TEMP B-TREE", 0) == 0) plan.blocking = true;
        // "SCAN CONSTANT ROW", as in SELECT 1, reads no table and so is not a pass.
        if (detail.rfind("SCAN ", 0) == 0 && detail != "SCAN CONSTANT ROW") ++scan_passes_;
        if (detail.rfind("SEARCH ", 0) == 0) reads = true;
        plan.steps.push_back({std::move(detail), depth});
      }
    }
    // A plan that neither scans nor searches opens no table: nothing more to resolve.
    if (!reads && scan_passes_ == 0) return listener_->planned(plan);
    // The bytecode of EXPLAIN gives (addr, opcode, p1, p2, p3, …); for OpenRead, p2 is the root
    // page and p3 the database index. The set collapses repeated opens of the same b-tree.
    std::set<std::pair<std::int64_t, std::int64_t>> opened;  // (database index, root page)
    {
      auto st = db_.prepare("EXPLAIN " + sql);
      if (!st) return;
      while (st.value().step() == SQLITE_ROW)
        if (st.value().column_text(1) == "OpenRead")
          opened.insert({st.value().column_int(4), st.value().column_int(3)});
    }
    std::map<std::int64_t, std::string> databases;
    if (auto st = db_.prepare("SELECT seq, name FROM pragma_database_list")) {
      while (st.value().step() == SQLITE_ROW)
        databases[st.value().column_int(0)] = st.value().column_text(1);
    }
    for (const auto& [db_index, root] : opened) {
      auto db = databases.find(db_index);
      if (db == databases.end()) continue;
      std::string alias = db->second == "main" ? "main" : quote_ident(db->second);
      auto st = db_.prepare("SELECT name FROM " + alias +
                            ".sqlite_schema WHERE type = 'table' AND rootpage = ?");
      if (!st) continue;
      st.value().bind(1, root);
      if (st.value().step() != SQLITE_ROW) continue;  // an index: its table is counted already
      std::string table = st.value().column_text(0);
      // Catalog tables and SQLite's own tables are the engine's bookkeeping, not input the user
      // asked for.
      if (table.rfind("_vexa_", 0) == 0 || table.rfind("sqlite_", 0) == 0) continue;
      // The largest rowid answers from the b-tree's edge, so sizing never scans the table.
      if (auto size = db_.prepare("SELECT max(_rowid_) FROM " + alias + "." + quote_ident(table));
          size && size.value().step() == SQLITE_ROW)
        plan.estimated_input_rows += size.value().column_int(0);
      // Tables of the session's own schema are listed bare; those of others as schema.table.
      plan.tables_read.push_back(db->second == "main" ? table : db->second + "." + table);
    }
    listener_->planned(plan);
  }

  // Reports the work of `stmt` every few thousand program steps while it runs.
  class ProgressScope {
   public:
    // Constructed after announce_plan, since report() adds scan_passes_ from the current plan. The
    // progress handler is per connection, so one scope is active at a time; produced points at the
    // caller's live row counter, read on each report.
    ProgressScope(LocalSession& s, sqlite3_stmt* stmt, const std::int64_t* produced)
        : s_(s), stmt_(stmt), produced_(produced) {
      // The handler fires every 4096 virtual machine instructions of the running statement.
      if (s_.listener_) sqlite3_progress_handler(s_.db_.raw(), 4096, &ProgressScope::tick, this);
    }
    // Removes the handler and sends one last report, so even a statement too short to trigger a
    // tick reports its totals.
    ~ProgressScope() {
      if (!s_.listener_) return;
      sqlite3_progress_handler(s_.db_.raw(), 0, nullptr, nullptr);
      report();
    }
    void report() {
      if (!s_.listener_) return;
      // SQLite counts the steps from one row to the next; the first row of every pass over a
      // table is reached without one.
      std::int64_t steps = sqlite3_stmt_status(stmt_, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0);
      // By that count, one full scan of a 1,000-row table gives 999 steps and one pass, reported
      // as 1,000; a plan that only searches reports 0 scanned rows.
      s_.listener_->progressed({steps > 0 ? steps + s_.scan_passes_ : 0, *produced_});
    }

   private:
    static int tick(void* self) {
      static_cast<ProgressScope*>(self)->report();
      // Returning non-zero would make SQLite interrupt the statement; 0 lets it go on.
      return 0;
    }
    LocalSession& s_;
    sqlite3_stmt* stmt_;
    const std::int64_t* produced_;
  };

  // Passes map_names the same project, own schema and schema list that alias_of uses, so mapped
  // names and plan targets agree.
  Result<std::string> mapped(std::string_view sql) {
    return dialect::map_names(sql, project_, schema_, schemas_);
  }

  Result<StatementOutcome> run(dialect::SetFlag& p, RowSink*) {
    // A later SET of the same key replaces the earlier value; flags last as long as the session.
    flags_[p.key] = p.value;
    return StatementOutcome{StatementOutcome::Kind::Flag, 0, p.key + " = " + p.value};
  }

  // Checks schemas_ case-insensitively and reports the stored spelling. The file is created
  // through the warehouse, then recorded and attached so later statements in this session can use
  // it; attaching runs as Internal because the authorizer, already installed, denies ATTACH.
  Result<StatementOutcome> run(dialect::CreateSchema& p, RowSink*) {
    if (!p.project.empty() && !iequals(p.project, project_))
      return bad_request("Schemas can be created in this session's project only.");
    for (const auto& s : schemas_)
      if (iequals(s, p.schema)) {
        if (p.if_not_exists)
          return StatementOutcome{StatementOutcome::Kind::Definition, 0,
                                  "Schema " + s + " already exists."};
        return bad_request("Schema " + s + " already exists.");
      }
    if (auto s = wh_->create_schema(project_, p.schema, p.comment); !s) return s.error();
    schemas_.push_back(p.schema);
    {
      Internal in(*this);
      if (auto s = attach(p.schema); !s) return s.error();
    }
    return StatementOutcome{StatementOutcome::Kind::Definition, 0,
                            "Schema " + p.schema + " created."};
  }

  // What a CREATE TABLE answers when its table is there already (or the lookup fails); nothing
  // when the table may be created.
  std::optional<Result<StatementOutcome>> existing_table(const std::string& alias,
                                                         const std::string& table,
                                                         bool if_not_exists) {
    Internal in(*this);
    auto existing = local::read_table(db_, alias, table);
    if (!existing) return Result<StatementOutcome>(existing.error());
    if (!existing.value()) return std::nullopt;
    if (if_not_exists)
      return Result<StatementOutcome>(StatementOutcome{StatementOutcome::Kind::Definition, 0,
                                                       "Table " + table + " already exists."});
    return Result<StatementOutcome>(bad_request("Table " + table + " already exists."));
  }

  // Existence is checked in the catalog before the transaction; create_table's own "already
  // exists" answer covers a SQLite table that has no catalog row.
  Result<StatementOutcome> run(dialect::CreateTable& p, RowSink*) {
    auto alias = alias_of(p.ref);
    if (!alias) return alias.error();
    if (auto existing = existing_table(alias.value(), p.ref.table, p.if_not_exists))
      return *existing;
    Internal in(*this);
    auto s =
        sql::in_transaction(db_, [&] { return local::create_table(db_, alias.value(), p.info); });
    if (!s) return s.error();
    return StatementOutcome{StatementOutcome::Kind::Definition, 0,
                            "Table " + p.ref.table + " created."};
  }

  // Order: resolve the alias, check existence, map names, prepare the query as a user statement so
  // the authorizer sees it, announce the plan, then create and record the table in one
  // transaction.
  Result<StatementOutcome> run(dialect::CreateTableAs& p, RowSink*) {
    auto alias = alias_of(p.ref);
    if (!alias) return alias.error();
    if (auto existing = existing_table(alias.value(), p.ref.table, p.if_not_exists))
      return *existing;
    auto query = mapped(p.query);
    if (!query) return query.error();
    // The query is checked on its own under the statement rules; creating the table that
    // holds its rows is then the engine's own work.
    {
      // Wrapping the query as a subquery means only a row-producing query compiles here; a failure
      // reuses sqlite_error's message mapping.
      auto probe = db_.prepare("SELECT * FROM (" + query.value() + ")");
      if (!probe) return sqlite_error(SQLITE_ERROR);
    }
    std::int64_t rows = 0;
    announce_plan(query.value());
    auto s = sql::in_transaction(db_, [&]() -> Status {
      std::string target = alias.value() + "." + quote_ident(p.ref.table);
      Internal in(*this);
      auto st = db_.prepare("CREATE TABLE " + target + " AS " + query.value());
      if (!st) return bad_request(st.error().message);
      const std::int64_t none = 0;
      int rc;
      {
        // A constant zero is passed as rows produced, because the rows go into the new table, not
        // to a sink.
        ProgressScope progress(*this, st.value().raw(), &none);
        rc = st.value().step();
      }
      if (rc != SQLITE_DONE) return sqlite_error(rc);
      // CREATE TABLE AS declares each column by its expression's affinity (such as INT, TEXT,
      // REAL, NUM or none); these are read back and turned into warehouse types.
      auto info = db_.prepare("SELECT name, type FROM pragma_table_info(?, ?)");
      if (!info) return info.error();
      info.value()
          .bind(1, p.ref.table)
          .bind(2, alias.value() == "main" ? "main"
                                           : alias.value().substr(1, alias.value().size() - 2));
      TableInfo t;
      t.name = p.ref.table;
      t.comment = p.comment;
      t.lifecycle = p.lifecycle;
      while (info.value().step() == SQLITE_ROW)
        t.columns.push_back({info.value().column_text(0),
                             dialect::warehouse_type_for_sqlite(info.value().column_text(1)), ""});
      // A table made by CREATE TABLE AS is never partitioned, and both its creation and change
      // times are now.
      auto meta = db_.prepare("INSERT INTO " + alias.value() +
                              "._vexa_tables(name, comment, columns, partition_columns, lifecycle, "
                              "created_at, modified_at) VALUES (?, ?, ?, '[]', ?, "
                              "strftime('%s','now'), strftime('%s','now'))");
      if (!meta) return meta.error();
      Json cols = Json::array();
      for (const auto& c : t.columns)
        cols.push_back({{"name", c.name}, {"type", c.data_type}, {"comment", ""}});
      meta.value().bind(1, t.name).bind(2, t.comment).bind(3, cols.dump());
      if (t.lifecycle)
        meta.value().bind(4, *t.lifecycle);
      else
        meta.value().bind_null(4);
      if (meta.value().step() != SQLITE_DONE) return internal_error(db_.last_error());
      // Counted inside the same transaction after the copy; if counting fails, the reported row
      // count stays 0 and the statement still succeeds.
      auto count = db_.prepare("SELECT count(*) FROM " + target);
      if (count && count.value().step() == SQLITE_ROW) rows = count.value().column_int(0);
      return {};
    });
    if (!s) return s.error();
    return StatementOutcome{
        StatementOutcome::Kind::Changed, rows,
        "Table " + p.ref.table + " created with " + std::to_string(rows) + " rows."};
  }

  // IF EXISTS turns only a 404 into success; a foreign project or unknown schema still fails. The
  // SQLite table and its catalog and grant rows are removed in one transaction, under the
  // catalog's spelling of the name.
  Result<StatementOutcome> run(dialect::DropTable& p, RowSink*) {
    std::string alias;
    auto t = table_of(p.ref, alias);
    if (!t) {
      if (t.error().status == 404 && p.if_exists)
        return StatementOutcome{StatementOutcome::Kind::Definition, 0,
                                "Table " + p.ref.table + " does not exist."};
      return t.error();
    }
    Internal in(*this);
    auto s = sql::in_transaction(db_, [&]() -> Status {
      if (auto e = db_.exec("DROP TABLE IF EXISTS " + alias + "." + quote_ident(t.value().name));
          !e)
        return e;
      for (const char* meta :
           {"._vexa_tables WHERE name = ?", "._vexa_grants WHERE table_name = ?"}) {
        auto del = db_.prepare("DELETE FROM " + alias + meta);
        if (!del) return del.error();
        del.value().bind(1, t.value().name);
        if (del.value().step() != SQLITE_DONE) return internal_error(db_.last_error());
      }
      return {};
    });
    if (!s) return s.error();
    return StatementOutcome{StatementOutcome::Kind::Definition, 0,
                            "Table " + t.value().name + " dropped."};
  }

  // Example: table (id, amount) partitioned by (ds, region) with PARTITION (region='eu', ds). Then
  // fixed is {none, 'eu'}, dynamic_pos is {0, -1}, and the query must give three columns c1..c3,
  // with c3 carrying ds. Rows are inserted as id, amount, ds, region from c1, c2, c3, 'eu'.
  Result<StatementOutcome> run(dialect::InsertPartition& p, RowSink*) {
    std::string alias;
    auto t = table_of(p.ref, alias);
    if (!t) return t.error();
    const TableInfo& info = t.value();
    const auto& parts = info.partition_columns;
    // A PARTITION clause is required exactly when the table has partition columns.
    if (!p.partition.empty() && parts.empty())
      return bad_request("Table " + info.name + " is not partitioned.");
    if (p.partition.empty() && !parts.empty())
      return bad_request("Table " + info.name +
                         " is partitioned; name its partition with "
                         "PARTITION (…).");
    // For every partition column, in table order: its fixed value, or the position of the
    // query column that carries it.
    std::vector<std::optional<std::string>> fixed(parts.size());
    std::vector<int> dynamic_pos(parts.size(), -1);
    std::vector<bool> named(parts.size(), false);
    int dynamic_count = 0;
    for (const auto& [col, value] : p.partition) {
      auto it = std::find_if(parts.begin(), parts.end(),
                             [&](const ColumnInfo& c) { return iequals(c.name, col); });
      if (it == parts.end())
        return bad_request(col.substr(0, 128) + " is not a partition column of " + info.name + ".");
      auto k = static_cast<std::size_t>(it - parts.begin());
      // A column named twice, in any letter case, is refused.
      if (named[k]) return bad_request("Partition column " + col + " is named twice.");
      named[k] = true;
      if (value)
        fixed[k] = *value;
      else
        dynamic_pos[k] = dynamic_count++;
    }
    // Every partition column must be named, either with a fixed value or as dynamic.
    for (std::size_t k = 0; k < parts.size(); ++k)
      if (!named[k])
        return bad_request("PARTITION (…) must name every partition column of " + info.name + "; " +
                           parts[k].name + " is missing.");

    auto mapped_query = mapped(p.query);
    if (!mapped_query) return mapped_query.error();
    const std::string& query = mapped_query.value();
    std::int64_t inserted = 0;
    std::string target = alias + "." + quote_ident(info.name);
    auto s = sql::in_transaction(db_, [&]() -> Status {
      // Prepared inside the transaction without Internal, so the user's query still passes the
      // authorizer; it is only compiled to count its columns.
      auto probe = db_.prepare("SELECT * FROM (" + query + ")");
      if (!probe) return bad_request(probe.error().message);
      int n = sqlite3_column_count(probe.value().raw());
      int expected = static_cast<int>(info.columns.size()) + dynamic_count;
      if (n != expected)
        return bad_request(
            "The query gives " + std::to_string(n) + " columns; " + info.name + " expects " +
            std::to_string(expected) + " (its columns" +
            (dynamic_count ? std::string(" and the dynamic partition columns") : std::string()) +
            ").");
      // Released before the staging table is replaced.
      probe = sql::Statement();
      {
        Internal in(*this);
        (void)db_.exec("DROP TABLE IF EXISTS temp._vexa_incoming");
        std::string cols;
        // Columns c1..cn carry no declared type, so staged values keep the types the query
        // produced.
        for (int i = 1; i <= n; ++i) cols += (i > 1 ? ", c" : "c") + std::to_string(i);
        if (auto e = db_.exec("CREATE TEMP TABLE _vexa_incoming (" + cols + ")"); !e) return e;
      }
      // The query runs once into temp, which the authorizer allows; the overwrite's DELETE and the
      // INSERT both read the staged rows.
      auto fill = db_.prepare("INSERT INTO temp._vexa_incoming SELECT * FROM (" + query + ")");
      if (!fill) return bad_request(fill.error().message);
      int rc = fill.value().step();
      fill = sql::Statement();
      if (rc != SQLITE_DONE) return sqlite_error(rc);

      Internal in(*this);
      // Dynamic partition values follow the data columns: with two data columns, the first dynamic
      // column is c3.
      auto dyn_col = [&](std::size_t k) {
        return "c" +
               std::to_string(info.columns.size() + static_cast<std::size_t>(dynamic_pos[k]) + 1);
      };
      // Fixed values alone delete their whole partition, even when the query gives no rows. With
      // dynamic columns, the EXISTS limits deletion to partitions present in the staged rows; IS
      // treats NULL as equal, so the NULL partition is replaced too.
      if (p.overwrite) {
        std::string where;
        for (std::size_t k = 0; k < parts.size(); ++k) {
          if (!fixed[k]) continue;
          where += (where.empty() ? " WHERE " : " AND ") + quote_ident(parts[k].name) + " = " +
                   *fixed[k];
        }
        if (dynamic_count > 0) {
          std::string match;
          for (std::size_t k = 0; k < parts.size(); ++k)
            if (!fixed[k])
              match += (match.empty() ? "" : " AND ") + std::string("i.") + dyn_col(k) + " IS " +
                       target + "." + quote_ident(parts[k].name);
          where += (where.empty() ? " WHERE " : " AND ") +
                   std::string("EXISTS (SELECT 1 FROM temp._vexa_incoming i WHERE ") + match + ")";
        }
        // A failed DELETE is reported through sqlite_error's mapping of the connection's message.
        if (auto e = db_.exec("DELETE FROM " + target + where); !e)
          return sqlite_error(SQLITE_ERROR);
      }
      std::string names, values;
      for (std::size_t i = 0; i < info.columns.size(); ++i) {
        names += (i ? ", " : "") + quote_ident(info.columns[i].name);
        values += (i ? ", c" : "c") + std::to_string(i + 1);
      }
      for (std::size_t k = 0; k < parts.size(); ++k) {
        names += ", " + quote_ident(parts[k].name);
        values += ", " + (fixed[k] ? *fixed[k] : dyn_col(k));
      }
      if (auto e = db_.exec("INSERT INTO " + target + " (" + names + ") SELECT " + values +
                            " FROM temp._vexa_incoming");
          !e)
        return bad_request(e.error().message);
      // Counts only the INSERT just run; rows deleted by an overwrite are not included.
      inserted = sqlite3_changes64(db_.raw());
      if (auto e = local::touch_table(db_, alias, info.name); !e) return e;
      // The staging table is dropped inside the transaction on success.
      return db_.exec("DROP TABLE temp._vexa_incoming");
    });
    // After a failure the staging table is dropped again; IF EXISTS makes this a no-op when it is
    // already gone.
    if (!s) {
      Internal in(*this);
      (void)db_.exec("DROP TABLE IF EXISTS temp._vexa_incoming");
      return s.error();
    }
    return StatementOutcome{StatementOutcome::Kind::Changed, inserted,
                            std::to_string(inserted) + " rows written to " + info.name + "."};
  }

  // Writes one row per privilege, all under the catalog's spelling of the table name. INSERT OR
  // IGNORE makes a repeated grant a no-op, and revoking a privilege never granted deletes nothing
  // and still succeeds.
  Result<StatementOutcome> run(dialect::Grant& p, RowSink*) {
    std::string alias;
    auto t = table_of(p.ref, alias);
    if (!t) return t.error();
    Internal in(*this);
    auto s = sql::in_transaction(db_, [&]() -> Status {
      for (const auto& priv : p.privileges) {
        auto st = db_.prepare(p.revoke ? "DELETE FROM " + alias +
                                             "._vexa_grants WHERE table_name = ? AND principal = ? "
                                             "AND principal_type = ? AND privilege = ?"
                                       : "INSERT OR IGNORE INTO " + alias +
                                             "._vexa_grants(table_name, principal, "
                                             "principal_type, privilege) VALUES (?, ?, ?, ?)");
        if (!st) return st.error();
        st.value()
            .bind(1, t.value().name)
            .bind(2, p.principal)
            .bind(3, p.principal_type)
            .bind(4, priv);
        if (st.value().step() != SQLITE_DONE) return internal_error(db_.last_error());
      }
      return {};
    });
    if (!s) return s.error();
    std::string list;
    // The summary lists the privileges in the order the statement gave them.
    for (const auto& priv : p.privileges) list += (list.empty() ? "" : ", ") + priv;
    return StatementOutcome{StatementOutcome::Kind::Definition, 0,
                            (p.revoke ? "Revoked " + list + " on " + t.value().name + " from "
                                      : "Granted " + list + " on " + t.value().name + " to ") +
                                p.principal + "."};
  }

  // The name of the schema a statement's table reference means (the session's own when none).
  Result<std::string> schema_name_of(const dialect::TableRef& ref) {
    if (!ref.project.empty() && !iequals(ref.project, project_))
      return bad_request("Tables of project " + ref.project.substr(0, 128) +
                         " cannot be reached from a session on project " + project_ + ".");
    if (ref.schema.empty() || iequals(ref.schema, schema_)) return schema_;
    for (const auto& s : schemas_)
      if (iequals(s, ref.schema)) return s;
    return not_found("Schema " + ref.schema.substr(0, 128) + " does not exist in project " +
                     project_ + ".");
  }

  // Rows made here rather than by SQLite, all of them text, handed to the sink.
  static Result<StatementOutcome> answer_rows(RowSink* sink, const std::vector<std::string>& names,
                                              std::vector<std::vector<std::string>> rows) {
    std::vector<ResultColumn> cols;
    for (const auto& n : names) cols.push_back({n, "STRING"});
    auto count = static_cast<std::int64_t>(rows.size());
    bool wanted = sink ? sink->columns(cols) : false;
    for (auto& r : rows) {
      if (!wanted) break;
      std::vector<Value> values;
      for (auto& text : r) values.emplace_back(std::move(text));
      wanted = sink->row(std::move(values));
    }
    return StatementOutcome{StatementOutcome::Kind::Rows, count, std::to_string(count) + " rows."};
  }

  static std::string utc_time(std::int64_t unix_seconds) {
    // Zero or negative means no time and gives an empty cell.
    if (unix_seconds <= 0) return {};
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char text[32];
    // Formats as YYYY-MM-DD HH:MM:SS followed by UTC, 23 characters, which fit the buffer.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
  }

  // Lists the data columns, then, for a partitioned table, a blank row, section headers and the
  // partition columns; EXTENDED appends detail rows. The plain schema name is resolved first
  // because table_detail takes a name rather than an alias.
  Result<StatementOutcome> run(dialect::Describe& p, RowSink* sink) {
    auto schema = schema_name_of(p.ref);
    if (!schema) return schema.error();
    std::string alias;
    auto t = table_of(p.ref, alias);
    if (!t) return t.error();
    const TableInfo& info = t.value();
    std::vector<std::vector<std::string>> rows;
    for (const auto& c : info.columns) rows.push_back({c.name, c.data_type, c.comment});
    if (!info.partition_columns.empty()) {
      rows.push_back({"", "", ""});
      rows.push_back({"# Partition Information", "", ""});
      rows.push_back({"# col_name", "data_type", "comment"});
      for (const auto& c : info.partition_columns) rows.push_back({c.name, c.data_type, c.comment});
    }
    if (p.extended) {
      // Size, owner and change time come through the warehouse's reader connection, not this
      // session's.
      auto d = wh_->table_detail(project_, schema.value(), info.name);
      if (!d) return d.error();
      const auto& detail = d.value();
      rows.push_back({"", "", ""});
      rows.push_back({"# Detailed Table Information", "", ""});
      rows.push_back({"Project", project_, ""});
      rows.push_back({"Schema", schema.value(), ""});
      rows.push_back({"Table", info.name, ""});
      rows.push_back({"Owner", detail.owner, ""});
      rows.push_back({"Table Type", detail.table_type, ""});
      rows.push_back({"Comment", info.comment, ""});
      rows.push_back({"Lifecycle", info.lifecycle ? std::to_string(*info.lifecycle) : "", ""});
      rows.push_back({"Record Count", std::to_string(detail.record_count), ""});
      rows.push_back({"Size (bytes)", std::to_string(detail.size_bytes), ""});
      rows.push_back({"Created", utc_time(info.created_at), ""});
      rows.push_back({"Last Modified", utc_time(detail.modified_at), ""});
    }
    return answer_rows(sink, {"col_name", "data_type", "comment"}, std::move(rows));
  }

  // Empty project and schema mean the session's own schema; the largest possible limit puts every
  // table on one page.
  Result<StatementOutcome> run(dialect::ShowTables& p, RowSink* sink) {
    dialect::TableRef where{p.project, p.schema, ""};
    auto schema = schema_name_of(where);
    if (!schema) return schema.error();
    auto page =
        wh_->list_tables(project_, schema.value(), 0, std::numeric_limits<std::int64_t>::max());
    if (!page) return page.error();
    std::vector<std::vector<std::string>> rows;
    for (const auto& t : page.value().tables) rows.push_back({t.name, t.comment});
    return answer_rows(sink, {"table_name", "comment"}, std::move(rows));
  }

  // Lists each distinct combination of partition values, sorted, as a path such as ds=a/region=eu;
  // a NULL value is shown as __DEFAULT_PARTITION__.
  Result<StatementOutcome> run(dialect::ShowPartitions& p, RowSink* sink) {
    std::string alias;
    auto t = table_of(p.ref, alias);
    if (!t) return t.error();
    const TableInfo& info = t.value();
    if (info.partition_columns.empty())
      return bad_request("Table " + info.name + " is not partitioned.");
    std::string cols;
    for (const auto& c : info.partition_columns)
      cols += (cols.empty() ? "" : ", ") + quote_ident(c.name);
    Internal in(*this);
    auto q = db_.prepare("SELECT DISTINCT " + cols + " FROM " + alias + "." +
                         quote_ident(info.name) + " ORDER BY " + cols);
    if (!q) return q.error();
    std::vector<std::vector<std::string>> rows;
    int rc;
    while ((rc = q.value().step()) == SQLITE_ROW) {
      std::string spec;
      for (std::size_t i = 0; i < info.partition_columns.size(); ++i) {
        int k = static_cast<int>(i);
        spec += (i ? "/" : "") + info.partition_columns[i].name + "=" +
                (q.value().column_is_null(k) ? std::string("__DEFAULT_PARTITION__")
                                             : q.value().column_text(k));
      }
      rows.push_back({std::move(spec)});
    }
    if (rc != SQLITE_DONE) return sqlite_error(rc);
    return answer_rows(sink, {"partition"}, std::move(rows));
  }

  // Tables are stamped only when rows actually changed; stamping errors are ignored, and written_
  // is cleared whatever the outcome.
  Result<StatementOutcome> run(dialect::Passthrough& p, RowSink* sink) {
    auto outcome = run_passthrough(p, sink);
    if (outcome && outcome.value().kind == StatementOutcome::Kind::Changed &&
        outcome.value().rows_affected > 0) {
      Internal in(*this);
      for (const auto& [db, table] : written_)
        (void)local::touch_table(db_, db == "main" ? db : quote_ident(db), table);
    }
    written_.clear();
    return outcome;
  }

  // written_ is cleared first, so it reflects only what the authorizer saw while this statement
  // was prepared. Preparing directly gives the tail, which is used to refuse a second statement:
  // for "SELECT 1; SELECT 2" the tail is "SELECT 2".
  Result<StatementOutcome> run_passthrough(dialect::Passthrough& p, RowSink* sink) {
    written_.clear();
    auto mapped_sql = mapped(p.sql);
    if (!mapped_sql) return mapped_sql.error();
    const std::string& sql = mapped_sql.value();
    const char* tail = nullptr;
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db_.raw(), sql.c_str(), static_cast<int>(sql.size()), &raw, &tail);
    sql::Statement st(raw);
    if (rc != SQLITE_OK) return sqlite_error(rc);
    // Text that holds only whitespace or comments prepares to a null statement.
    if (!raw) return bad_request("The statement is empty.");
    for (; tail && *tail; ++tail)
      if (!std::isspace(static_cast<unsigned char>(*tail)))
        return bad_request("Run one statement at a time.");
    // Announced after the single-statement check and before the ProgressScope, whose reports use
    // the plan's scan count.
    announce_plan(sql);
    std::int64_t rows = 0;
    ProgressScope progress(*this, raw, &rows);
    int n = sqlite3_column_count(raw);
    // No result columns means a statement that changes data or definitions: it is stepped once and
    // sqlite3_changes64 gives its row count.
    if (n == 0) {
      rc = st.step();
      if (rc != SQLITE_DONE) return sqlite_error(rc);
      auto changed = sqlite3_changes64(db_.raw());
      return StatementOutcome{StatementOutcome::Kind::Changed, changed,
                              std::to_string(changed) + " rows changed."};
    }
    std::vector<ResultColumn> cols;
    for (int i = 0; i < n; ++i) {
      // SQLite declares a type only for a direct column reference; an expression such as amount *
      // 2 gets an empty type.
      const char* decl = sqlite3_column_decltype(raw, i);
      cols.push_back({sqlite3_column_name(raw, i),
                      decl ? dialect::warehouse_type_for_sqlite(decl) : std::string()});
    }
    // A sink that refuses the columns stops the statement before any row is stepped, and 0 rows
    // are reported.
    bool wanted = sink ? sink->columns(cols) : false;
    while (wanted && (rc = st.step()) == SQLITE_ROW) {
      auto values = row_values(st, n);
      ++rows;
      wanted = sink->row(std::move(values));
    }
    // Stopping because the sink declined is not an error; only a failed step while rows were still
    // wanted is.
    if (wanted && rc != SQLITE_DONE) return sqlite_error(rc);
    return StatementOutcome{StatementOutcome::Kind::Rows, rows, std::to_string(rows) + " rows."};
  }

  // Sessions hold the warehouse through this pointer, which is why the warehouse has to be owned
  // by a shared_ptr.
  std::shared_ptr<LocalWarehouse> wh_;  // kept alive while the session runs
  std::string project_, schema_;
  sql::Database db_;
  // Schema names as stored, the session's own included; only the first nine others are attached.
  std::vector<std::string> schemas_;
  std::map<std::string, std::string> flags_;
  // True while the engine runs its own statements; see Internal.
  std::atomic<bool> internal_{false};
  // (database, table) pairs written by the current user statement.
  std::vector<std::pair<std::string, std::string>> written_;
  // Not owned; null means no plans or progress are reported.
  ProgressListener* listener_ = nullptr;
  std::int64_t scan_passes_ = 0;  // full scans in the plan of the statement running
};

// The authorizer's string arguments can be null, which gives false.
bool starts_with_ci(const char* s, std::string_view prefix) {
  if (!s) return false;
  std::string_view v(s);
  return v.size() >= prefix.size() && iequals(v.substr(0, prefix.size()), prefix);
}

// For INSERT, UPDATE, DELETE and DROP TABLE the first argument is a table name; for CREATE and
// DROP INDEX it is the index name. Actions not listed, such as reads, SELECT and CREATE TABLE, are
// allowed.
int authorize(void* self, int action, const char* a, const char*, const char* db, const char*) {
  // Engine statements are not checked at all.
  if (static_cast<LocalSession*>(self)->internal()) return SQLITE_OK;
  switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_PRAGMA:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_VTABLE:
    case SQLITE_ALTER_TABLE:
      return SQLITE_DENY;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
    case SQLITE_DROP_TABLE:
    case SQLITE_CREATE_INDEX:
    case SQLITE_DROP_INDEX:
      // The session's own scratch tables live in temp; the metadata lives everywhere else.
      if (db && std::string_view(db) == "temp") return SQLITE_OK;
      // Matching ignores case, so DELETE FROM _VEXA_GRANTS is denied as well.
      if (starts_with_ci(a, "_vexa_") || starts_with_ci(a, "sqlite_")) return SQLITE_DENY;
      // Only data changes are recorded; dropping a table stamps nothing.
      if (action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE)
        static_cast<LocalSession*>(self)->note_write(db, a);
      return SQLITE_OK;
    case SQLITE_FUNCTION:
      // Not compiled in by default, but never let a statement load code.
      return starts_with_ci(a, "load_extension") ? SQLITE_DENY : SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

}  // namespace

// Validates the name, then creates the warehouse directory, which may already exist. The result is
// a shared_ptr because open_session calls shared_from_this.
Result<std::shared_ptr<LocalWarehouse>> LocalWarehouse::open(const fs::path& root,
                                                             const std::string& name) {
  if (auto s = check_warehouse_name(name); !s) return s.error();
  fs::path dir = root / name;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir))
    return internal_error("cannot create the warehouse directory " + dir.string());
  return std::shared_ptr<LocalWarehouse>(new LocalWarehouse(dir, name));
}

// Gives <root>/<warehouse>/<project>/<schema>.db, so project p with schema default maps to
// p/default.db in the warehouse directory; it does not check that the file exists.
Result<fs::path> LocalWarehouse::schema_file(std::string_view project,
                                             std::string_view schema) const {
  if (auto s = check_project_name(project); !s) return s.error();
  if (auto s = check_schema_name(schema); !s) return s.error();
  fs::path file = dir_ / std::string(project) / (std::string(schema) + ".db");
  // The names are plain, so this holds; it is checked anyway because a path that left the
  // warehouse would be a disaster.
  if (file.parent_path().parent_path() != dir_ ||
      file.filename().string().find('/') != std::string::npos)
    return bad_request("The name leaves the warehouse directory.");
  return file;
}

// A project exists when its default schema file exists; the directory alone is not enough.
bool LocalWarehouse::has_project(std::string_view project) const {
  auto file = schema_file(project, kDefaultSchema);
  std::error_code ec;
  return file && fs::is_regular_file(file.value(), ec);
}

// Creates the project directory and its default schema file; running it on an existing project
// changes nothing, since the catalog tables are created only when absent.
Status LocalWarehouse::ensure_project(std::string_view project) {
  auto file = schema_file(project, kDefaultSchema);
  if (!file) return file.error();
  std::error_code ec;
  fs::create_directories(file.value().parent_path(), ec);
  if (ec) return internal_error("cannot create the project directory: " + ec.message());
  auto db = sql::Database::open(file.value());
  if (!db) return db.error();
  return local::init_schema_db(db.value());
}

// Needs the project to exist. Run for an existing schema, it only replaces the stored comment
// through the upsert. It opens its own connection instead of going through the reader cache.
Status LocalWarehouse::create_schema(std::string_view project, std::string_view schema,
                                     std::string_view comment) {
  auto file = schema_file(project, schema);
  if (!file) return file.error();
  if (!has_project(project))
    return not_found("Project " + std::string(project) + " does not exist.");
  auto db = sql::Database::open(file.value());
  if (!db) return db.error();
  if (auto s = local::init_schema_db(db.value()); !s) return s;
  auto st = db.value().prepare(
      "INSERT INTO _vexa_schema(key, value) VALUES ('comment', ?) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!st) return st.error();
  st.value().bind(1, comment);
  if (st.value().step() != SQLITE_DONE) return internal_error(db.value().last_error());
  return {};
}

// A `.db` file whose stem fails the schema name check is skipped. A schema whose reader cannot be
// opened is still listed, with an empty comment.
Result<std::vector<SchemaInfo>> LocalWarehouse::list_schemas(std::string_view project) {
  if (auto s = check_project_name(project); !s) return s.error();
  if (!has_project(project))
    return not_found("Project " + std::string(project) + " does not exist in warehouse " + name_ +
                     ".");
  std::vector<SchemaInfo> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir_ / std::string(project), ec)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".db") continue;
    std::string schema = entry.path().stem().string();
    if (!check_schema_name(schema)) continue;
    SchemaInfo info{schema, ""};
    if (auto h = reader(project, schema)) {
      std::lock_guard<std::mutex> lock(h.value()->mutex);
      auto q = h.value()->db.prepare("SELECT value FROM _vexa_schema WHERE key = 'comment'");
      if (q && q.value().step() == SQLITE_ROW) info.comment = q.value().column_text(0);
    }
    out.push_back(std::move(info));
  }
  std::sort(out.begin(), out.end(), [](const SchemaInfo& a, const SchemaInfo& b) {
    bool ad = a.name == kDefaultSchema, bd = b.name == kDefaultSchema;
    // `default` sorts before everything else; the rest follow by byte order of their names.
    if (ad != bd) return ad;
    return a.name < b.name;
  });
  return out;
}

// Handles are cached under "project/schema" as written by the caller. The warehouse mutex is held
// across the lookup and any open, and each handle has its own mutex that callers lock before using
// its connection.
Result<std::shared_ptr<LocalWarehouse::Handle>> LocalWarehouse::reader(std::string_view project,
                                                                       std::string_view schema) {
  auto file = schema_file(project, schema);
  if (!file) return file.error();
  std::string key = std::string(project) + "/" + std::string(schema);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = readers_.find(key);
  std::error_code ec;
  bool exists = fs::is_regular_file(file.value(), ec);
  if (it != readers_.end()) {
    if (exists) return it->second;
    // The file is gone, so the stale handle is dropped and open_existing then reports the schema
    // as not found.
    readers_.erase(it);  // the schema was removed underneath us
  }
  auto db = open_existing(file.value(), schema);
  if (!db) return db.error();
  auto h = std::make_shared<Handle>();
  h->db = std::move(db.value());
  readers_[key] = h;
  return h;
}

// total counts every table in the schema, independent of the page. Rows come ordered by the NOCASE
// name column, so the order ignores letter case. Summaries leave the data columns empty.
Result<TablePage> LocalWarehouse::list_tables(std::string_view project, std::string_view schema,
                                              std::int64_t offset, std::int64_t limit) {
  auto h = reader(project, schema);
  if (!h) return h.error();
  std::lock_guard<std::mutex> lock(h.value()->mutex);
  auto& db = h.value()->db;
  TablePage page;
  auto count = db.prepare("SELECT count(*) FROM _vexa_tables");
  if (!count) return count.error();
  if (count.value().step() == SQLITE_ROW) page.total = count.value().column_int(0);
  auto q = db.prepare(
      "SELECT name, comment, partition_columns, lifecycle, created_at FROM _vexa_tables "
      "ORDER BY name LIMIT ? OFFSET ?");
  if (!q) return q.error();
  q.value().bind(1, limit).bind(2, offset);
  while (q.value().step() == SQLITE_ROW) {
    TableInfo t;
    t.name = q.value().column_text(0);
    t.comment = q.value().column_text(1);
    t.partition_columns = local::columns_from(q.value().column_text(2));
    if (!q.value().column_is_null(3)) t.lifecycle = q.value().column_int(3);
    t.created_at = q.value().column_int(4);
    page.tables.push_back(std::move(t));
  }
  return page;
}

// The handle's lock is released when the returned LockedTable is destroyed, right after its
// definition is moved out.
Result<TableInfo> LocalWarehouse::describe_table(std::string_view project, std::string_view schema,
                                                 std::string_view table) {
  auto t = locked_table(project, schema, table);
  if (!t) return t.error();
  return std::move(t.value().info);
}

// Returns the handle, its held lock and the definition together, so callers keep using the
// handle's connection while no other thread touches it. The reader connection holds only this
// schema, so the catalog is read as "main".
Result<LocalWarehouse::LockedTable> LocalWarehouse::locked_table(std::string_view project,
                                                                 std::string_view schema,
                                                                 std::string_view table) {
  if (auto s = check_table_name(table); !s) return s.error();
  auto h = reader(project, schema);
  if (!h) return h.error();
  std::unique_lock<std::mutex> lock(h.value()->mutex);
  auto t = local::read_table(h.value()->db, "main", table);
  if (!t) return t.error();
  if (!t.value())
    return not_found("Table " + std::string(table) + " does not exist in schema " +
                     std::string(schema) + ".");
  return LockedTable{h.value(), std::move(lock), std::move(*t.value())};
}

// list_schemas supplies both the stored spelling of the requested schema and all the names to
// attach. The session gets a fresh connection rather than a reader handle, so its statements never
// wait on a handle mutex.
Result<std::unique_ptr<Session>> LocalWarehouse::open_session(std::string_view project,
                                                              std::string_view schema) {
  auto schemas = list_schemas(project);
  if (!schemas) return schemas.error();
  std::vector<std::string> names;
  std::string own;
  for (const auto& s : schemas.value()) {
    names.push_back(s.name);
    if (iequals(s.name, schema)) own = s.name;
  }
  if (own.empty()) return not_found("Schema " + std::string(schema) + " does not exist.");
  auto file = schema_file(project, own);
  if (!file) return file.error();
  auto db = open_existing(file.value(), own);
  if (!db) return db.error();
  auto session = std::make_unique<LocalSession>(shared_from_this(), std::string(project), own,
                                                std::move(db.value()), std::move(names));
  // Attaching also installs the authorizer, so the session is not returned until that has
  // succeeded.
  if (auto s = session->attach_others(); !s) return s.error();
  return std::unique_ptr<Session>(std::move(session));
}

// Every query runs on the handle locked by locked_table, so the definition, change time, row count
// and size come from one view.
Result<TableDetail> LocalWarehouse::table_detail(std::string_view project, std::string_view schema,
                                                 std::string_view table) {
  auto t = locked_table(project, schema, table);
  if (!t) return t.error();
  auto& db = t.value().handle->db;
  TableDetail d;
  d.info = std::move(t.value().info);
  d.owner = local::local_owner();
  d.table_type = "MANAGED_TABLE";
  // A row never stamped since creation reports its creation time as its last change.
  auto changed =
      db.prepare("SELECT coalesce(modified_at, created_at) FROM _vexa_tables WHERE name = ?");
  if (!changed) return changed.error();
  changed.value().bind(1, d.info.name);
  d.modified_at =
      changed.value().step() == SQLITE_ROW ? changed.value().column_int(0) : d.info.created_at;
  auto count = db.prepare("SELECT count(*) FROM " + quote_ident(d.info.name));
  if (!count) return count.error();
  if (count.value().step() != SQLITE_ROW) return internal_error(db.last_error());
  d.record_count = count.value().column_int(0);
  // The pages of the table and of its indexes; dbstat is compiled into the SQLite the server
  // ships with, and a build without it reports no size rather than failing the whole answer.
  auto size = db.prepare(
      "SELECT coalesce(sum(pgsize), 0) FROM dbstat('main', 1) WHERE name = ?1 OR name IN "
      "(SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = ?1)");
  if (size) {
    size.value().bind(1, d.info.name);
    if (size.value().step() == SQLITE_ROW) d.size_bytes = size.value().column_int(0);
  }
  return d;
}

// describe_table gives a 404 for an unknown table and the stored name; its lock is released before
// reader's handle is locked again here, so the same handle is not locked twice.
Result<std::vector<TableGrant>> LocalWarehouse::table_grants(std::string_view project,
                                                             std::string_view schema,
                                                             std::string_view table) {
  auto t = describe_table(project, schema, table);
  if (!t) return t.error();
  auto h = reader(project, schema);
  if (!h) return h.error();
  std::lock_guard<std::mutex> lock(h.value()->mutex);
  auto q = h.value()->db.prepare(
      "SELECT principal, principal_type, privilege FROM _vexa_grants WHERE table_name = ? "
      "ORDER BY principal_type DESC, principal");
  if (!q) return q.error();
  q.value().bind(1, t.value().name);
  std::vector<TableGrant> out;
  while (q.value().step() == SQLITE_ROW) {
    std::string principal = q.value().column_text(0), type = q.value().column_text(1);
    // Rows arrive grouped by principal and type, USER before ROLE, so each new pair starts a new
    // entry.
    if (out.empty() || out.back().principal != principal || out.back().principal_type != type)
      out.push_back({principal, type, {}});
    out.back().privileges.push_back(q.value().column_text(2));
  }
  // Privileges are put into table_privileges() order; a stored name not in that list is left out.
  for (auto& g : out) {
    std::vector<std::string> ordered;
    for (const auto& p : table_privileges())
      if (std::find(g.privileges.begin(), g.privileges.end(), p) != g.privileges.end())
        ordered.push_back(p);
    g.privileges = std::move(ordered);
  }
  return out;
}

// Columns are selected by name in catalog order, data then partition columns, and typed from the
// catalog. A sink that declines stops early and the preview still succeeds.
Status LocalWarehouse::preview_table(std::string_view project, std::string_view schema,
                                     std::string_view table, std::int64_t limit, RowSink& sink) {
  auto t = locked_table(project, schema, table);
  if (!t) return t.error();
  auto& db = t.value().handle->db;
  const TableInfo& info = t.value().info;
  std::vector<ResultColumn> cols;
  std::string names;
  for (const auto* group : {&info.columns, &info.partition_columns})
    for (const auto& c : *group) {
      cols.push_back({c.name, c.data_type});
      names += (names.empty() ? "" : ", ") + quote_ident(c.name);
    }
  auto q = db.prepare("SELECT " + names + " FROM " + quote_ident(info.name) + " LIMIT ?");
  if (!q) return q.error();
  q.value().bind(1, limit);
  if (!sink.columns(cols)) return {};
  int rc;
  while ((rc = q.value().step()) == SQLITE_ROW) {
    auto values = row_values(q.value(), static_cast<int>(cols.size()));
    if (!sink.row(std::move(values))) return {};
  }
  if (rc != SQLITE_DONE) return internal_error(db.last_error());
  return {};
}

// Bytes go into the project's own object store; the reference names the warehouse, project and
// stored id, the parts find_object checks.
Result<std::string> LocalWarehouse::put_object(std::string_view project, std::string_view bytes,
                                               std::string_view mime_type,
                                               std::string_view file_name) {
  if (auto s = check_project_name(project); !s) return s.error();
  if (!has_project(project))
    return not_found("Project " + std::string(project) + " does not exist.");
  blobs::ObjectStore store(local::object_dir(dir_ / std::string(project)));
  auto stored = store.put(bytes, mime_type, file_name);
  if (!stored) return stored.error();
  return blobs::Reference{name_, std::string(project), stored.value().id}.text();
}

// The reference must name this warehouse and the given project exactly, letter case included, or
// the answer is 403. A valid reference whose id is not stored fails with the store's error.
Result<StoredObject> LocalWarehouse::find_object(std::string_view project,
                                                 std::string_view reference) {
  auto ref = blobs::parse_reference(reference);
  if (!ref) return ref.error();
  if (ref.value().warehouse != name_ || ref.value().project != project)
    return Error{403, "The blob reference belongs to another connection's warehouse or project."};
  if (auto s = check_project_name(project); !s) return s.error();
  blobs::ObjectStore store(local::object_dir(dir_ / std::string(project)));
  auto obj = store.get(ref.value().id);
  if (!obj) return obj.error();
  return StoredObject{ref.value().text(), obj.value().mime_type, obj.value().file_name,
                      obj.value().size, obj.value().file};
}

}  // namespace dravik::warehouse
