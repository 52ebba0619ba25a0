#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "connections/registry.h"
#include "import/readers.h"
#include "import/uploads.h"
#include "store/app_db.h"
#include "util/result.h"

namespace dravik::imports {

struct ImportSettings {
  std::filesystem::path dir;  // uploads live here, under the data directory
  std::chrono::seconds upload_ttl{24 * 3600};
  std::size_t workers = 2;
  ReaderLimits limits;
  // A blob file is read whole to be stored; larger files are refused.
  std::uint64_t max_blob_file_bytes = std::uint64_t{256} << 20;
};

// Import tasks: created from an upload and a target, kept in the application database, run on a
// small pool of workers. A task loads its rows in one transaction, so a task that fails or is
// cancelled leaves its table as it was (a table it was to create is not created).
class ImportService {
 public:
  ImportService(AppDb& db, connections::Registry& connections, ImportSettings settings);
  ~ImportService();
  ImportService(const ImportService&) = delete;
  ImportService& operator=(const ImportService&) = delete;

  // Prepares the upload directory, marks tasks a previous run left unfinished as failed, drops
  // expired uploads and starts the workers.
  Status start();
  // Cancels what runs (rolling it back) and stops the workers.
  void shutdown();

  UploadStore& uploads() { return uploads_; }
  // Drops expired uploads now and then; called as uploads arrive.
  void sweep_uploads();

  // Header and the first rows of an upload, read by the reader of its format.
  Result<nlohmann::json> preview(const std::string& file_id, std::size_t rows = 20);
  Result<nlohmann::json> create_task(const nlohmann::json& body);
  Result<nlohmann::json> list_tasks();
  Result<std::string> task_log(const std::string& id);
  // The task's uploaded file (the first one of a blob import).
  Result<UploadInfo> task_file(const std::string& id);
  // Cancels the task when it runs (waiting for its rollback), then forgets it and its uploads.
  Status delete_task(const std::string& id);

 private:
  struct Task;
  class TableLoad;
  void worker();
  void run(const std::string& id, const std::atomic<bool>& cancel);
  Status run_rows(Task& task, const std::atomic<bool>& cancel);
  Status run_blobs(Task& task, const std::atomic<bool>& cancel);
  Status complete(Task& task, TableLoad& load, const std::atomic<bool>& cancel, std::int64_t rows,
                  const char* what);
  Result<Task> load(const std::string& id);
  void set_state(const std::string& id, const std::string& status, int progress,
                 const std::string& error, std::int64_t rows);
  void set_progress(const std::string& id, int progress, std::int64_t rows);
  void append_log(const std::string& id, const std::string& level, const std::string& line);
  std::set<std::string> uploads_in_use();

  AppDb& db_;
  connections::Registry& connections_;
  ImportSettings settings_;
  UploadStore uploads_;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> running_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::chrono::steady_clock::time_point last_sweep_{};
};

}  // namespace dravik::imports
