#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "history/history_store.h"
#include "util/result.h"
#include "warehouse/engine.h"

namespace dravik::jobs {

// Splits a job's script at the semicolons that end statements (not those inside quotes or
// comments); blank pieces are dropped.
std::vector<std::string> split_statements(std::string_view script);

// One encoded JSON value of a result cell, appended to out.
void append_json_value(std::string& out, const warehouse::Value& v);
void append_json_string(std::string& out, std::string_view s);

// The types a result column is shown with: `type` is the value's kind, `vexa_type` the
// warehouse's own name when it says more than the kind does.
struct ShownType {
  std::string type;
  std::string vexa_type;  // empty when equal to type
};
ShownType shown_type(std::string_view warehouse_type);

struct LogLine {
  std::int64_t ts_ms = 0;
  std::string level;
  std::string logger;
  std::string message;
};
nlohmann::json to_json(const LogLine& line);

enum class State { Queued, Running, Terminated };
enum class Termination { None, Success, Failed, Cancelled };

struct StageInfo {
  std::string name;
  int finished_percentage = 0;
  std::int64_t input_records = 0;
  std::int64_t output_records = 0;
};

// One statement of a job as its diagnostics record describes it.
struct StatementTrace {
  std::size_t first_stage = 0;  // index of its first stage in the job's stages
  std::size_t stage_count = 0;
  std::vector<std::string> tables_read;  // as the plan names them: "table" or "schema.table"
  std::string written_table;             // the target of a write, when the statement names one
  std::int64_t rows_written = 0;
};

// A result held as its encoded rows: each chunk is a run of complete `{…}` row objects joined
// by commas, so the answer is written straight from them without encoding anything twice.
struct EncodedResult {
  std::string columns_json = "[]";  // [{"name","type"[,"vexaType"]}]
  std::vector<std::string> chunks;  // row objects, comma-joined inside a chunk
  std::vector<std::int64_t> chunk_rows;
  std::int64_t row_count = 0;
  bool capped = false;
  std::int64_t cap = 0;
};

// Reading progress of a result answer while it is being written.
struct FetchProgress {
  bool active = false;
  std::int64_t rows_read = 0;
  std::int64_t rows_total = 0;
};

struct JobRequest {
  std::string sql;
  std::string project;
  std::string connection_id;
  std::string logview_url_base;  // followed by the instance id and "/logview"
  std::shared_ptr<warehouse::Engine> engine;
  std::int64_t result_cap = 1'000'000;
};

class JobManager;

// One query job instance. Readers take a snapshot under the job's lock; the worker is the only
// writer of the result, which is immutable once the job has terminated.
class Job {
 public:
  const std::string& id() const { return id_; }
  const JobRequest& request() const { return request_; }
  const std::string& logview_url() const { return logview_url_; }

  struct Snapshot {
    State state;
    Termination termination;
    std::string error;
    std::int64_t submit_ms, start_ms, end_ms;
    std::int64_t rows;
    std::vector<StageInfo> stages;
    std::vector<StatementTrace> statements = {};
    std::int64_t cpu_ns = 0;  // CPU time of the worker thread on this job, once it has ended
  };
  Snapshot snapshot() const;

  // The diagnostics record of the finished job (JSON text), once built; empty before.
  std::string diagnostics_json() const;
  void set_diagnostics_json(std::string json);

  // Waits until the job has terminated or the timeout passes; true when it has terminated.
  bool wait_terminated(std::chrono::milliseconds timeout) const;
  bool terminated() const;

  // Log lines from index `from` on; waits up to `timeout` for new ones when there are none and
  // the job still runs. `ended` tells whether no line will ever follow those answered.
  std::vector<LogLine> lines_from(std::size_t from, std::chrono::milliseconds timeout,
                                  bool& ended) const;

  // Valid once terminated with Success.
  const EncodedResult& result() const { return result_; }
  // What the result holds in memory; 0 until the job has terminated.
  std::size_t result_bytes() const;

  FetchProgress fetch_progress() const;
  void set_fetch_progress(const FetchProgress& p);

  // Stops the job: a queued job never starts, a running statement is interrupted. Answers
  // false when the job had already ended.
  bool cancel();

  Job(std::string id, JobRequest request, std::int64_t submit_ms);

 private:
  friend class JobManager;
  class Sink;
  class StageTracker;
  void log(std::string level, std::string logger, std::string message);
  void run();
  void finish(Termination t, std::string error, history::HistoryRecord hist);

  const std::string id_;
  const JobRequest request_;
  const std::string logview_url_;
  history::HistoryStore* history_ = nullptr;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  State state_ = State::Queued;
  Termination termination_ = Termination::None;
  std::string error_;
  std::int64_t submit_ms_ = 0, start_ms_ = 0, end_ms_ = 0;
  std::vector<StageInfo> stages_;
  std::vector<StatementTrace> traces_;
  std::int64_t cpu_ns_ = 0;
  std::int64_t cpu_start_ns_ = 0;
  std::thread::id worker_thread_;
  std::string diagnostics_json_;
  std::vector<LogLine> lines_;
  warehouse::Session* session_ = nullptr;  // set while a statement may run
  std::atomic<bool> cancel_requested_{false};
  // Stopped by the manager's time limit: ends as failed, not as cancelled by the user.
  std::atomic<bool> timed_out_{false};
  std::int64_t time_limit_ms_ = 0;
  std::atomic<std::int64_t> rows_{0};
  FetchProgress fetch_;
  EncodedResult result_;
};

// Runs jobs on a pool of worker threads and keeps recent ones for their results. The pool
// starts with `workers` threads and grows, up to twice as many, whenever a job would otherwise
// wait: long statements filling every worker must not hold back a short one behind them.
class JobManager {
 public:
  // history may be null (no record is kept). Finished jobs are kept for their results, at most
  // 64 of them and, beyond the newest, no more result bytes than `results_budget`.
  JobManager(std::size_t workers, history::HistoryStore* history,
             std::size_t results_budget = std::size_t{1} << 30);
  ~JobManager();

  // Jobs running longer than this are stopped and fail with a message that says so; zero (the
  // default) lets them run as long as they take.
  void set_time_limit(std::chrono::milliseconds limit);
  std::size_t worker_threads() const;

  std::shared_ptr<Job> submit(JobRequest request);
  std::shared_ptr<Job> find(const std::string& id) const;
  // Cancels everything and stops the workers; waiting readers are released.
  void shutdown();

  std::size_t busy_workers() const;
  bool stopping() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
  }

 private:
  void worker();
  void watchdog();
  void evict_locked(std::int64_t now_ms);

  history::HistoryStore* history_;
  const std::size_t results_budget_;
  mutable std::mutex mutex_;
  std::condition_variable work_cv_;
  std::deque<std::shared_ptr<Job>> queue_;
  std::map<std::string, std::shared_ptr<Job>> jobs_;
  std::deque<std::string> order_;
  std::vector<std::thread> threads_;
  std::size_t max_workers_ = 0;
  std::size_t busy_ = 0;
  bool stopping_ = false;
  std::chrono::milliseconds time_limit_{0};
  std::thread watchdog_;
  std::condition_variable watchdog_cv_;
};

// Where a pre-execution snapshot of an editor file is taken before its SQL runs. Does nothing
// until the version store installs its implementation in the application context.
class FileSnapshotHook {
 public:
  virtual ~FileSnapshotHook() = default;
  // An error when a snapshot was due and could not be taken; the run goes on, but the caller
  // tells the user that this version is missing.
  virtual Status snapshot_before_execution(const std::string& file_path,
                                           const std::string& file_content,
                                           const std::string& connection_id) = 0;
};

std::int64_t now_ms();
// CPU time the calling thread has used.
std::int64_t thread_cpu_ns();

}  // namespace dravik::jobs
