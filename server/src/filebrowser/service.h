#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "filebrowser/volumes.h"

namespace dravik::filebrowser {

struct UploadStatus {
  std::string status;  // "running", "completed" or "failed"
  std::string error;
  int progress = 0;  // 0–100
  std::size_t processed_files = 0;
  std::size_t total_files = 0;
  std::vector<std::string> paths;  // where the files went, once completed
};

// The volumes of every project in use, and the uploads filing spooled files into them, each on
// a thread of its own. Upload tasks live in memory only: after a restart their ids are unknown,
// which the workbench shows as expired.
class Service {
 public:
  // spool_root holds the uploads' bytes until they are filed; what an earlier run left there is
  // removed.
  explicit Service(std::filesystem::path spool_root);
  ~Service();

  Result<std::shared_ptr<Volumes>> volumes(const std::shared_ptr<warehouse::LocalWarehouse>& wh,
                                           const std::string& project);

  // A fresh folder for one upload's spooled parts, and the task id it will run under.
  std::pair<std::string, std::filesystem::path> new_spool();
  // Files the spooled files on a background thread; the spool folder is removed afterwards.
  void start_upload(const std::string& task_id, std::shared_ptr<Volumes> volumes,
                    std::string root_id, std::string parent, std::vector<IncomingFile> files,
                    OnConflict on_conflict, std::filesystem::path spool_dir);
  std::optional<UploadStatus> upload_status(const std::string& task_id);
  // Removes a spool folder whose upload never started.
  void discard_spool(const std::filesystem::path& dir);

 private:
  struct Task {
    UploadStatus status;
    std::int64_t finished_at_ms = 0;
  };
  void forget_old_tasks();

  std::filesystem::path spool_root_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Volumes>> volumes_;
  std::map<std::string, Task> tasks_;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers_;
};

}  // namespace dravik::filebrowser
