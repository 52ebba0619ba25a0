#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "app/options.h"
#include "connections/registry.h"
#include "filebrowser/service.h"
#include "history/history_store.h"
#include "jobs/jobs.h"
#include "secrets/secret_box.h"
#include "storage/sql_files.h"
#include "storage/versions.h"
#include "storage/workspace.h"
#include "store/app_db.h"

namespace dravik {

// What every controller may use; owned by the server's run function for the process's life.
struct AppContext {
  Options options;
  std::unique_ptr<AppDb> db;
  std::atomic<bool> connections_ready{false};
  std::unique_ptr<secrets::SecretBox> secrets;
  std::unique_ptr<connections::Registry> connections;
  std::unique_ptr<history::HistoryStore> history;
  // Query jobs; declared after what they use so that they stop first.
  std::unique_ptr<jobs::JobManager> jobs;
  // Takes the pre-execution version snapshot of an editor file; none until the version store
  // sets it.
  std::shared_ptr<jobs::FileSnapshotHook> file_snapshots;
  std::unique_ptr<storage::SqlFiles> sql_files;
  std::unique_ptr<storage::VersionStore> versions;
  std::unique_ptr<storage::Workspace> workspace;
  // File storage volumes and their uploads.
  std::unique_ptr<filebrowser::Service> file_browser;
};

}  // namespace dravik
