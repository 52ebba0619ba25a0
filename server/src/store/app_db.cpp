#include "store/app_db.h"

#include "util/log.h"

namespace dravik {

const std::vector<std::string>& app_db_migrations() {
  static const std::vector<std::string> migrations = {
      // 1: user preferences, one JSON value per key.
      R"(CREATE TABLE preferences (
           key TEXT PRIMARY KEY,
           value TEXT NOT NULL,
           updated_at INTEGER NOT NULL
         ))",
      // 2: warehouse connections (secrets sealed, never in the clear) and the server's own
      // one-off state such as whether the sample warehouse was generated.
      R"(CREATE TABLE connections (
           id TEXT PRIMARY KEY,
           name TEXT NOT NULL,
           endpoint TEXT NOT NULL,
           project TEXT NOT NULL,
           access_key_id TEXT NOT NULL DEFAULT '',
           access_key_secret TEXT NOT NULL DEFAULT '',
           connected INTEGER NOT NULL DEFAULT 0,
           created_at INTEGER NOT NULL,
           position INTEGER NOT NULL
         );
         CREATE TABLE server_state (
           key TEXT PRIMARY KEY,
           value TEXT NOT NULL
         ))",
      // 3: the record of every executed query, newest first by end time; seq breaks ties.
      R"(CREATE TABLE query_history (
           seq INTEGER PRIMARY KEY AUTOINCREMENT,
           id TEXT NOT NULL UNIQUE,
           sql_text TEXT NOT NULL,
           columns_json TEXT NOT NULL,
           rows_json TEXT,
           row_count INTEGER NOT NULL,
           duration_ms INTEGER NOT NULL,
           timestamp_ms INTEGER NOT NULL,
           status TEXT NOT NULL,
           error TEXT NOT NULL DEFAULT '',
           connection_id TEXT NOT NULL,
           logview_url TEXT NOT NULL
         );
         CREATE INDEX query_history_by_time ON query_history(timestamp_ms DESC, seq DESC))",
      // 4: snapshots of SQL files (before executions and before restores); the counter keeps
      // version numbers growing per file even after versions are deleted.
      R"(CREATE TABLE file_versions (
           id INTEGER PRIMARY KEY AUTOINCREMENT,
           file_path TEXT NOT NULL,
           content TEXT NOT NULL,
           version_number INTEGER NOT NULL,
           snapshot_type TEXT NOT NULL,
           description TEXT,
           created_at INTEGER NOT NULL
         );
         CREATE INDEX file_versions_by_path ON file_versions(file_path, version_number DESC);
         CREATE TABLE file_version_counters (
           file_path TEXT PRIMARY KEY,
           last_number INTEGER NOT NULL
         ))",
      // The job diagnostics record, kept with the execution it describes.
      R"(ALTER TABLE query_history ADD COLUMN diagnostics_json TEXT)",
      // The snippet index: files by modification time and size, their snippets, and a trigram
      // full-text index over them (rowid = snippets.seq) so Chinese words are found.
      R"(CREATE TABLE snippet_files (
           path TEXT PRIMARY KEY,
           mtime_ns INTEGER NOT NULL,
           size INTEGER NOT NULL
         );
         CREATE TABLE snippets (
           seq INTEGER PRIMARY KEY,
           id TEXT NOT NULL UNIQUE,
           file_path TEXT NOT NULL,
           ordinal INTEGER NOT NULL,
           name TEXT NOT NULL,
           description TEXT NOT NULL,
           keywords_json TEXT NOT NULL,
           tables_json TEXT NOT NULL,
           partition_json TEXT NOT NULL,
           has_date_literal INTEGER NOT NULL,
           rewrite_policy TEXT NOT NULL,
           sql_text TEXT NOT NULL,
           updated_at INTEGER NOT NULL
         );
         CREATE INDEX snippets_by_file ON snippets(file_path, ordinal);
         CREATE VIRTUAL TABLE snippets_fts USING fts5(
           name, description, keywords, tables, sql_text, tokenize = 'trigram'
         ))",
      // Import tasks with their log; the uploads they read stay in the imports directory.
      R"(CREATE TABLE import_tasks (
           id TEXT PRIMARY KEY,
           file_id TEXT NOT NULL DEFAULT '',
           file_ids TEXT NOT NULL DEFAULT '[]',
           file_name TEXT NOT NULL,
           file_type TEXT NOT NULL,
           file_size INTEGER NOT NULL DEFAULT 0,
           target_project TEXT NOT NULL,
           target_table TEXT NOT NULL,
           import_mode TEXT NOT NULL,
           ddl TEXT NOT NULL DEFAULT '',
           connection_id TEXT NOT NULL,
           blob_mapping TEXT NOT NULL DEFAULT '{}',
           status TEXT NOT NULL,
           progress INTEGER NOT NULL DEFAULT 0,
           error TEXT,
           rows_imported INTEGER NOT NULL DEFAULT 0,
           log TEXT NOT NULL DEFAULT '',
           created_at INTEGER NOT NULL,
           completed_at INTEGER
         );
         CREATE INDEX import_tasks_by_time ON import_tasks(created_at DESC))",
      // Blendrun tasks, each kept as its JSON record; the server writes their run facts.
      R"(CREATE TABLE blendrun_tasks (
           id TEXT PRIMARY KEY,
           record TEXT NOT NULL,
           created_at INTEGER NOT NULL
         );
         CREATE INDEX blendrun_tasks_by_time ON blendrun_tasks(created_at DESC))",
  };
  return migrations;
}

Result<std::unique_ptr<AppDb>> AppDb::open(const std::filesystem::path& data_dir) {
  const auto file = data_dir / kFileName;
  std::error_code ec;
  // SQLite takes an empty file for a new database; that is fine, but an empty file where the
  // database was is worth a word (a crash during a copy, a full disk at some earlier time).
  if (std::filesystem::is_regular_file(file, ec) && std::filesystem::file_size(file, ec) == 0 &&
      !ec)
    log::error("the application database " + file.string() +
               " was an empty file; a new database was created in its place");
  auto db = sql::Database::open(file);
  if (!db) return db.error();
  std::unique_ptr<AppDb> app(new AppDb(std::move(db.value())));
  app->read_only_ = app->db_.read_only();
  if (auto s = app->migrate(); !s) return s.error();
  return app;
}

std::vector<std::string> AppDb::check_tables() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> damaged;
  std::vector<std::string> tables;
  auto q = db_.prepare(
      "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
      "ORDER BY name");
  if (!q) return {"the schema: " + q.error().message};
  for (;;) {
    auto row = q.value().next_row();
    if (!row) return {"the schema: " + row.error().message};
    if (!row.value()) break;
    tables.push_back(q.value().column_text(0));
  }
  for (const auto& t : tables) {
    // Every page of the table's tree is visited (without reading large values), so a damaged
    // page anywhere in it shows up here.
    std::string quoted = "\"";
    for (char c : t) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += '"';
    // `SELECT 1` rather than the rowid: the full-text index keeps tables without one.
    auto scan = db_.prepare("SELECT 1 FROM " + quoted + " NOT INDEXED");
    if (!scan) {
      damaged.push_back("table " + t + ": " + scan.error().message);
      continue;
    }
    for (;;) {
      auto row = scan.value().next_row();
      if (!row) {
        damaged.push_back("table " + t + ": " + row.error().message);
        break;
      }
      if (!row.value()) break;
    }
  }
  return damaged;
}

Status AppDb::probe_writable() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (read_only_ || db_.read_only()) return internal_error("the database file is read-only");
  if (auto s = db_.exec("BEGIN IMMEDIATE"); !s) return s;
  (void)db_.exec("ROLLBACK");
  return {};
}

Status AppDb::migrate() {
  if (auto s = db_.exec("CREATE TABLE IF NOT EXISTS schema_migrations ("
                        " version INTEGER PRIMARY KEY, applied_at INTEGER NOT NULL)");
      !s)
    return internal_error("cannot prepare migrations: " + s.error().message);
  auto q = db_.prepare("SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
  if (!q) return q.error();
  if (q.value().step() != SQLITE_ROW) return internal_error(db_.last_error());
  schema_version_ = static_cast<int>(q.value().column_int(0));
  q = sql::Statement();

  const auto& all = app_db_migrations();
  if (schema_version_ > static_cast<int>(all.size()))
    return internal_error("the database was written by a newer version (schema " +
                          std::to_string(schema_version_) + "); this server knows schema " +
                          std::to_string(all.size()));
  for (int v = schema_version_ + 1; v <= static_cast<int>(all.size()); ++v) {
    auto s = sql::in_transaction(db_, [&]() -> Status {
      if (auto e = db_.exec(all[static_cast<std::size_t>(v - 1)]); !e) return e;
      auto ins = db_.prepare(
          "INSERT INTO schema_migrations(version, applied_at) VALUES (?, strftime('%s','now'))");
      if (!ins) return ins.error();
      ins.value().bind(1, static_cast<std::int64_t>(v));
      if (ins.value().step() != SQLITE_DONE) return internal_error(db_.last_error());
      return {};
    });
    if (!s)
      return internal_error("migration " + std::to_string(v) + " failed: " + s.error().message);
    log::info("database migrated to schema " + std::to_string(v));
    schema_version_ = v;
  }
  return {};
}

}  // namespace dravik
