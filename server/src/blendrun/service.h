#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "blendrun/catalogue.h"
#include "blendrun/functions.h"
#include "connections/registry.h"
#include "jobs/jobs.h"
#include "store/app_db.h"
#include "util/result.h"

namespace dravik::blendrun {

// Tasks live in the application database as their JSON record; the server alone writes their
// status and the facts of their runs.
class TaskStore {
 public:
  explicit TaskStore(AppDb& db) : db_(db) {}
  Result<nlohmann::json> list();
  Result<nlohmann::json> get(const std::string& id);
  Status put(const nlohmann::json& task);  // insert or replace
  Status remove(const std::string& id);

 private:
  AppDb& db_;
};

// Checks the fields a page may change and answers them normalised; unknown fields are dropped.
Result<nlohmann::json> checked_patch(const nlohmann::json& patch, const CustomLibrary& library);

class Service {
 public:
  Service(AppDb& db, connections::Registry& connections, jobs::JobManager& jobs,
          std::filesystem::path custom_library_file, VisionCall vision);
  ~Service();

  TaskStore& tasks() { return tasks_; }
  CustomLibrary& library() { return library_; }

  // Tasks that were running when the server stopped ended then: their transaction was never
  // committed, so they are marked failed.
  Status recover();

  Result<nlohmann::json> create(const nlohmann::json& body);
  Result<nlohmann::json> update(const std::string& id, const nlohmann::json& body);
  Status remove(const std::string& id);

  Result<nlohmann::json> table_context(const std::string& connection_id, const std::string& project,
                                       const std::string& schema, const std::string& table);
  Result<nlohmann::json> preview(const std::string& id);
  // Starts the steps as jobs in the background; answers once the first one is submitted.
  Result<nlohmann::json> publish(const std::string& id, const std::string& logview_base);

  // Stops running tasks (their transaction is rolled back) and waits for their threads.
  void shutdown();

 private:
  struct Run;
  void run_steps(std::shared_ptr<Run> run);

  std::mutex write_mutex_;  // task record writes (read, change, write)
  TaskStore tasks_;
  connections::Registry& connections_;
  jobs::JobManager& jobs_;
  CustomLibrary library_;
  VisionCall vision_;

  // Joins the threads of runs that have ended, as they end, so a long-lived server does not
  // gather one finished thread (and its stack) per run.
  void reap();

  std::mutex runs_mutex_;
  std::map<std::string, std::shared_ptr<Run>> running_;  // by task id
  std::map<std::uint64_t, std::thread> threads_;         // by run number
  std::vector<std::uint64_t> finished_;                  // runs whose thread is about to end
  std::uint64_t next_run_ = 0;
  std::condition_variable reap_wake_;
  std::thread reaper_;
  std::atomic<bool> stopping_{false};
};

}  // namespace dravik::blendrun
