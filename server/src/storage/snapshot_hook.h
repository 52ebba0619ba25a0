#pragma once

#include "jobs/jobs.h"
#include "storage/versions.h"
#include "util/log.h"

namespace dravik::storage {

// Lets the execution path snapshot the editor file it runs. Only SQL files get versions. A
// failed snapshot is logged and reported, and the query still runs: losing a version must not
// cost the user their run.
class VersionSnapshotHook : public jobs::FileSnapshotHook {
 public:
  explicit VersionSnapshotHook(VersionStore& versions) : versions_(versions) {}
  Status snapshot_before_execution(const std::string& file_path, const std::string& file_content,
                                   const std::string& /*connection_id*/) override {
    if (!is_sql_file_path(file_path)) return {};
    if (auto v = versions_.snapshot_before_execution(file_path, file_content); !v) {
      log::error("no pre-execution snapshot of a SQL file: " + v.error().message);
      return v.error();
    }
    return {};
  }

 private:
  VersionStore& versions_;
};

}  // namespace dravik::storage
