#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace dravik::sql {

// RAII holders for SQLite handles. Errors come back as values carrying SQLite's own text.
class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* s) : stmt_(s) {}
  Statement(Statement&& o) noexcept : stmt_(o.stmt_) { o.stmt_ = nullptr; }
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, double value);
  Statement& bind_null(int index);

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step();
  // true for a row, false at the end; a failed read (a damaged page, an I/O error) is an error,
  // never mistaken for the end of the rows.
  Result<bool> next_row();
  std::string column_text(int i) const;
  std::int64_t column_int(int i) const;
  bool column_is_null(int i) const;
  sqlite3_stmt* raw() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  Database() = default;
  Database(Database&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Database& operator=(Database&& o) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Opens (creating when missing, readable by the user alone) a database file in WAL mode with
  // foreign keys on. A file the process may not write is opened read-only (see read_only()).
  static Result<Database> open(const std::filesystem::path& file);
  bool read_only() const;

  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  std::string last_error() const;
  std::int64_t last_insert_rowid() const;
  sqlite3* raw() const { return db_; }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// Runs fn inside BEGIN IMMEDIATE … COMMIT, rolling back when it reports an error.
template <typename Fn>
Status in_transaction(Database& db, Fn&& fn) {
  if (auto s = db.exec("BEGIN IMMEDIATE"); !s) return s;
  Status result = fn();
  if (!result) {
    (void)db.exec("ROLLBACK");
    return result;
  }
  if (auto s = db.exec("COMMIT"); !s) {
    (void)db.exec("ROLLBACK");
    return s;
  }
  return {};
}

}  // namespace dravik::sql
