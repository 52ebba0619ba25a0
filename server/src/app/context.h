#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/options.h"
#include "connections/registry.h"
#include "filebrowser/service.h"
#include "history/history_store.h"
#include "import/import_service.h"
#include "jobs/jobs.h"
#include "secrets/secret_box.h"
#include "snippets/snippet_index.h"
#include "storage/sql_files.h"
#include "storage/versions.h"
#include "storage/workspace.h"
#include "store/app_db.h"

namespace dravik {

namespace agent {
class Runtime;
class SessionStore;
}  // namespace agent

// What every controller may use; owned by the server's run function for the process's life.
struct AppContext {
  Options options;
  // Damage found at start (a damaged table, a read-only database, lost keys); health reports
  // each as a reason for "degraded". Written before the server listens, read-only afterwards.
  std::vector<std::string> start_problems;
  // What every request must carry (see http/access_token.h).
  std::string access_token;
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
  // The snippets of the SQL files; built after the SQL folder and the connections.
  std::unique_ptr<snippets::SnippetIndex> snippets;
  // Import tasks and their uploads; stopped before the connections they write through.
  std::unique_ptr<imports::ImportService> imports;
  // File storage volumes and their uploads.
  std::unique_ptr<filebrowser::Service> file_browser;
  // The agent sessions and their runtime, owned by the agent routes; other families that start
  // runs (the external agent tool) reach them here.
  std::weak_ptr<agent::SessionStore> agent_sessions;
  std::weak_ptr<agent::Runtime> agent_runtime;
};

}  // namespace dravik
