/*
 * Runs background uploads that file spooled bytes into per-project volumes, and caches opened
 * volumes by warehouse and project. A caller gets a task id and spool folder from new_spool. It
 * then either passes them to start_upload or drops the folder with discard_spool. upload_status
 * reports on the task until an hour after it finishes. One mutex guards the volume cache, the task
 * map and the worker list, and each worker thread takes it to report progress and its outcome.
 * Finished workers are joined when the next upload starts, and the rest in the destructor.
 */
#include "filebrowser/service.h"

#include <sodium.h>

#include <chrono>

#include "util/clock.h"
#include "util/log.h"
#include "util/random.h"

namespace dravik::filebrowser {

namespace fs = std::filesystem;

namespace {

// Finished tasks stay answerable for this long, so a workbench that polls late still learns
// how its upload ended.
constexpr std::int64_t kKeepFinishedMs = 60 * 60 * 1000;

using util::now_ms;

std::string random_id() { return "upload_" + util::random_hex(12); }

}  // namespace

// The spool root is emptied and recreated, so bytes spooled by an earlier run do not linger beside
// new uploads.
Service::Service(fs::path spool_root) : spool_root_(std::move(spool_root)) {
  std::error_code ec;
  fs::remove_all(spool_root_, ec);
  fs::create_directories(spool_root_, ec);
  if (ec) log::error("cannot prepare the upload folder " + spool_root_.string());
}

Service::~Service() {
  for (auto& w : workers_)
    if (w.thread.joinable()) w.thread.join();
}

// Volumes are cached under "warehouse name/project", so callers for the same project share one
// instance. A failed open is not cached, so the next call tries again. Opening happens while the
// mutex is held.
Result<std::shared_ptr<Volumes>> Service::volumes(
    const std::shared_ptr<warehouse::LocalWarehouse>& wh, const std::string& project) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string key = wh->name() + "/" + project;
  auto it = volumes_.find(key);
  if (it != volumes_.end()) return it->second;
  auto opened = Volumes::open(wh, project);
  if (!opened) return opened.error();
  std::shared_ptr<Volumes> v(std::move(opened.value()));
  volumes_[key] = v;
  return v;
}

// The task id is also the spool folder's name under spool_root_. The folder itself is not created
// here.
std::pair<std::string, fs::path> Service::new_spool() {
  std::string id = random_id();
  return {id, spool_root_ / id};
}

void Service::discard_spool(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

void Service::start_upload(const std::string& task_id, std::shared_ptr<Volumes> volumes,
                           std::string root_id, std::string parent, std::vector<IncomingFile> files,
                           OnConflict on_conflict, fs::path spool_dir) {
  std::lock_guard<std::mutex> lock(mutex_);
  forget_old_tasks();
  Task task;
  task.status.status = "running";
  task.status.total_files = files.size();
  tasks_[task_id] = task;
  // A finished thread keeps its stack until joined: join those before adding another.
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (*it->done) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  // The flag is shared with the thread, so it stays valid when the Worker is moved inside the
  // vector. The thread sets it as its last step, so joining a flagged worker only waits for the
  // thread to exit.
  auto done = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back({std::thread([this, done, task_id, volumes = std::move(volumes),
                                   root_id = std::move(root_id), parent = std::move(parent),
                                   files = std::move(files), on_conflict, spool_dir]() {
                        const std::size_t total = files.size();
                        auto placed = volumes->add_files(
                            root_id, parent, files, on_conflict, [&](std::size_t done) {
                              std::lock_guard<std::mutex> l(mutex_);
                              auto& s = tasks_[task_id].status;
                              s.processed_files = done;
                              s.progress = total ? static_cast<int>(done * 100 / total) : 100;
                            });
                        // The spool folder is removed whether filing succeeded or failed, and
                        // before the lock is taken, so deleting files does not block status
                        // readers.
                        std::error_code ec;
                        fs::remove_all(spool_dir, ec);
                        std::lock_guard<std::mutex> l(mutex_);
                        auto& task = tasks_[task_id];
                        if (placed) {
                          task.status.status = "completed";
                          task.status.progress = 100;
                          task.status.processed_files = total;
                          task.status.paths = placed.value();
                        } else {
                          task.status.status = "failed";
                          task.status.error = placed.error().message;
                          log::error("upload " + task_id + " failed: " + placed.error().message);
                        }
                        // A nonzero finish time is what lets forget_old_tasks expire the task.
                        // Running tasks keep 0 and are never pruned.
                        task.finished_at_ms = now_ms();
                        *done = true;
                      }),
                      done});
}

std::optional<UploadStatus> Service::upload_status(const std::string& task_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  forget_old_tasks();
  auto it = tasks_.find(task_id);
  if (it == tasks_.end()) return std::nullopt;
  return it->second.status;
}

// Callers hold mutex_. Pruning happens only when an upload starts or a status is read.
void Service::forget_old_tasks() {
  const std::int64_t now = now_ms();
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->second.finished_at_ms && now - it->second.finished_at_ms > kKeepFinishedMs)
      it = tasks_.erase(it);
    else
      ++it;
  }
}

}  // namespace dravik::filebrowser
