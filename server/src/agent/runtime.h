#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/session_store.h"
#include "app/context.h"
#include "util/result.h"

namespace dravik::agent {

// A run's events in the order it made them. Every stream of the run reads this one log from a
// position of its own, so the execute answer, runtime-events and a reader that comes back after
// a reload all see the same events.
class RunLog {
 public:
  struct Entry {
    Json event;     // {type, data}
    bool boundary;  // the run now waits for an answer that comes with a new stream
  };
  void append(Json event, bool boundary = false);
  void close();  // the run has ended: no entry follows
  // Entries from `from` on; waits up to `wait` when there are none yet.
  std::vector<Entry> read(std::size_t from, std::chrono::milliseconds wait, bool& closed) const;
  std::size_t size() const;
  std::size_t total_events() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<Entry> entries_;
  bool closed_ = false;
};

class Run;
class CheckpointStore;

// What a user's answer to a waiting run produced, as the routes report it.
struct AnswerOutcome {
  Json body = Json::object();
};

// The agent runs: one thread per run, driven by the configured model through tool calls.
class Runtime {
 public:
  Runtime(AppContext& ctx, std::shared_ptr<SessionStore> store);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Sessions whose run was cut off by a stop of the server end as failed, with that reason.
  void close_interrupted_runs();

  struct ExecuteRequest {
    std::string session_id;
    std::string goal;
    std::string anchor_id;
    std::string connection_id;  // the page's current connection
    Json selected_domains = Json::array();
    int local_port = 0;
  };
  // Starts a run (a goal) or continues the waiting one (no goal); answers the run's log and
  // the position the answer's stream starts at.
  Result<std::pair<std::shared_ptr<RunLog>, std::size_t>> execute(const ExecuteRequest& req);
  // The live run's log from its current end (runtime-events); none when nothing runs.
  std::optional<std::pair<std::shared_ptr<RunLog>, std::size_t>> live_log(const std::string& id);

  Result<Json> answer_clarification(const std::string& id, const std::string& request_id,
                                    const std::string& answer);
  Result<Json> approve_plan(const std::string& id);
  Result<Json> reject_plan(const std::string& id, const std::string& reason);
  Result<Json> revise_plan(const std::string& id, const std::string& request);
  // session_id empty: the confirmation is looked up by its id alone.
  Result<Json> confirm(const std::string& session_id, const std::string& confirmation_id,
                       bool approved, const Json& modified_args, const std::string& reason);
  Result<Json> reject_acceptance_and_continue(const std::string& id, const std::string& feedback);
  Result<Json> stop(const std::string& id);

  // Run control. Each answers 404 for an unknown session and 409 when the run is not in a
  // state the call fits (nothing runs, it has ended, it waits for something else).
  // Pauses a busy run at its next turn boundary.
  Result<Json> interrupt(const std::string& id);
  // A paused run (or one restored from a checkpoint) goes on.
  Result<Json> resume(const std::string& id);
  // A new instruction: a paused run goes on with it, a busy one reads it at its next turn.
  Result<Json> inject_message(const std::string& id, const std::string& message);
  Result<Json> pause_for_edit(const std::string& id);
  // Changes the plan of a run paused for editing; answers {success, plan, checklist}.
  Result<Json> edit_plan(const std::string& id,
                         const std::function<Status(Json& plan, Json& checklist)>& change);
  Result<Json> resume_from_edit(const std::string& id);
  // Plans again with the user's feedback; answers the log position the replan stream starts at.
  Result<std::pair<std::shared_ptr<RunLog>, std::size_t>> replan(const std::string& id,
                                                                 const std::string& reason,
                                                                 const Json& points);
  Result<Json> list_checkpoints(const std::string& id);
  // Replaces a waiting (or ended) run by one restored from the checkpoint, paused until resume.
  Result<Json> resume_from_checkpoint(const std::string& id, const std::string& checkpoint_id);

  std::size_t live_runs() const;
  bool stopping() const { return stopping_; }

 private:
  friend class Run;
  std::shared_ptr<Run> find(const std::string& id) const;
  void reap();
  Result<std::shared_ptr<Run>> existing_live(const std::string& id);
  Json session_or_null(const std::string& id) const;

  AppContext& ctx_;
  std::shared_ptr<SessionStore> store_;
  std::unique_ptr<CheckpointStore> checkpoints_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Run>> runs_;
  std::atomic<bool> stopping_{false};
};

}  // namespace dravik::agent
