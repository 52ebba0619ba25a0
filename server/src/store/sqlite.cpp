#include "store/sqlite.h"

#include "platform/platform.h"

namespace dravik::sql {

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = o.stmt_;
    o.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, std::string_view text) {
  sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  sqlite3_bind_double(stmt_, index, value);
  return *this;
}

Statement& Statement::bind_null(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

int Statement::step() { return sqlite3_step(stmt_); }

Result<bool> Statement::next_row() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return internal_error(sqlite3_errmsg(sqlite3_db_handle(stmt_)));
}

std::string Statement::column_text(int i) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  if (!p) return {};
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
}

std::int64_t Statement::column_int(int i) const { return sqlite3_column_int64(stmt_, i); }

bool Statement::column_is_null(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }

Database& Database::operator=(Database&& o) noexcept {
  if (this != &o) {
    if (db_) sqlite3_close_v2(db_);
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}

Database::~Database() {
  if (db_) sqlite3_close_v2(db_);
}

Result<Database> Database::open(const std::filesystem::path& file) {
  // SQLite creates files with the process's default mode; the database (and the journal files
  // SQLite makes beside it with the same mode) must be private to the user.
  // Failures here are left to SQLite's own open, which reports them.
  (void)platform::make_file_private(file, true);
  for (const char* suffix : {"-wal", "-shm"}) {
    std::filesystem::path side = file;
    side += suffix;
    (void)platform::make_file_private(side, false);
  }
  sqlite3* raw = nullptr;
  // SQLite takes UTF-8 names on every platform.
  int rc =
      sqlite3_open_v2(platform::path_to_utf8(file).c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  Database db(raw);
  if (rc != SQLITE_OK) {
    std::string msg = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return internal_error("cannot open database " + file.string() + ": " + msg);
  }
  sqlite3_busy_timeout(raw, 5000);
  // journal_mode is the first statement that reads the file, so a file that is not a
  // database is reported here rather than being silently replaced. A read-only file cannot
  // change its journal mode; reading it still works.
  const char* journal = db.read_only() ? "PRAGMA schema_version" : "PRAGMA journal_mode=WAL";
  if (auto s = db.exec(journal); !s)
    return internal_error("cannot use database " + file.string() + ": " + s.error().message);
  if (auto s = db.exec("PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL"); !s)
    return internal_error("cannot use database " + file.string() + ": " + s.error().message);
  return db;
}

Status Database::exec(std::string_view sql) {
  char* err = nullptr;
  std::string text(sql);
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return internal_error(msg);
  }
  return {};
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return internal_error(sqlite3_errmsg(db_));
  return Statement(stmt);
}

bool Database::read_only() const { return db_ && sqlite3_db_readonly(db_, "main") == 1; }

std::string Database::last_error() const { return sqlite3_errmsg(db_); }

std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

}  // namespace dravik::sql
