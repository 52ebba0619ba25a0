#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "store/sqlite.h"
#include "util/result.h"

namespace dravik {

// The server's own database (connections, files metadata, history, preferences, …). One
// connection serialised by a mutex: the workload is small, and it keeps writers simple.
class AppDb {
 public:
  static constexpr const char* kFileName = "dravik.db";

  // Opens the database in data_dir and applies every migration not yet applied, each in its
  // own transaction. A file that is not a database or a migration that fails is an error; the
  // file is never reset.
  static Result<std::unique_ptr<AppDb>> open(const std::filesystem::path& data_dir);

  int schema_version() const { return schema_version_; }

  // Whether the file could only be opened for reading (every change would fail).
  bool read_only() const { return read_only_; }
  // Reads every table of the database through; one line per damaged table ("table X: …").
  std::vector<std::string> check_tables();
  // Takes and releases the write lock: fails when the database cannot be written right now.
  Status probe_writable();

  // Runs fn with exclusive use of the connection.
  template <typename Fn>
  auto with(Fn&& fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    return fn(db_);
  }

 private:
  explicit AppDb(sql::Database db) : db_(std::move(db)) {}
  Status migrate();

  std::mutex mutex_;
  sql::Database db_;
  int schema_version_ = 0;
  bool read_only_ = false;
};

// Numbered migrations in order; the number of a migration is its index plus one.
const std::vector<std::string>& app_db_migrations();

}  // namespace dravik
