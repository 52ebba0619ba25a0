#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "storage/sql_files.h"
#include "store/app_db.h"
#include "util/result.h"

namespace dravik::storage {

// Snapshots of SQL files kept in the application database. Numbers count per file and are never
// reused, even after a version is deleted.
class VersionStore {
 public:
  static constexpr const char* kPreExecution = "pre_execution";
  static constexpr const char* kManual = "manual";

  VersionStore(AppDb& db, SqlFiles& files) : db_(db), files_(files) {}

  // The snapshot an execution of a file takes of the text it runs.
  Result<nlohmann::json> snapshot_before_execution(const std::string& path,
                                                   const std::string& content);

  // Records: id, filePath, content, versionNumber, snapshotType, description, createdAt.
  Result<nlohmann::json> list(const std::string& path);  // newest first
  Result<nlohmann::json> get(std::int64_t id);
  Status remove(std::int64_t id);
  // Puts the version's text back into the file. The text it replaces is kept first as a
  // "manual" snapshot, so a restore never loses anything.
  Result<nlohmann::json> restore(std::int64_t id);

 private:
  Result<nlohmann::json> add(const std::string& path, const std::string& content,
                             const std::string& type, const std::string& description);

  AppDb& db_;
  SqlFiles& files_;
};

// The number a version id takes in the URL; anything else is refused.
Result<std::int64_t> parse_version_id(const std::string& text);

// Whether a path names a SQL file (the only files that get versions).
bool is_sql_file_path(const std::string& path);

}  // namespace dravik::storage
