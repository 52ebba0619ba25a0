/*
 * Keeps Blendrun task records as JSON in the app database, checks every edit to them, and runs a
 * task by planning its statements and submitting each planned step as a job. Publishing opens one
 * StepSession on the local warehouse's schema file and wraps it in a StepEngine, so every step's
 * job executes on that same connection and inside one transaction. A thread per run waits for each
 * job in order, writes each step's status into the task record, then commits or rolls back that
 * transaction. Run threads hand their numbers to a reaper thread through finished_, which joins
 * them; shutdown stops the reaper and joins what is left.
 */
#include "blendrun/service.h"

#include <sodium.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "blendrun/planner.h"
#include "util/clock.h"
#include "util/log.h"
#include "warehouse/local_engine.h"
#include "warehouse/names.h"

namespace dravik::blendrun {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

using util::now_ms;

// Returns an empty string both when the key is missing and when its value is not a string, so
// callers treat absent and non-text fields alike.
std::string str(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Builds "br-", the current time in milliseconds, "-", then 8 characters drawn by libsodium's
// randombytes_uniform from the 36-character alphabet, giving 36^8 (about 2.8e12) suffixes per
// millisecond.
std::string new_task_id() {
  static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string id = "br-" + std::to_string(now_ms()) + "-";
  for (int i = 0; i < 8; ++i) id += digits[randombytes_uniform(36)];
  return id;
}

// Formats the current UTC time as 14 digits (year through second); the 16-byte buffer holds those
// 14 characters plus the terminator.
std::string utc_stamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
  return buf;
}

// Both statuses count as a live run: update, remove, publish and recover test for them.
bool running_status(const std::string& s) { return s == "running" || s == "publishing"; }

}  // namespace

// ---- task records ------------------------------------------------------------------------

Result<Json> TaskStore::list() {
  // Newest tasks come first; id breaks ties in created_at so the order is stable. A record that
  // does not parse as a JSON object fails the whole list rather than being skipped.
  return db_.with([&](sql::Database& db) -> Result<Json> {
    auto q = db.prepare("SELECT record FROM blendrun_tasks ORDER BY created_at DESC, id");
    if (!q) return q.error();
    Json out = Json::array();
    for (;;) {
      // next_row reports a failed step as an error and the end of the rows as false, so the two
      // are told apart.
      auto row = q.value().next_row();
      if (!row) return row.error();
      if (!row.value()) break;
      Json r = Json::parse(q.value().column_text(0), nullptr, false);
      if (!r.is_object()) return internal_error("a stored Blendrun task cannot be read");
      out.push_back(std::move(r));
    }
    return out;
  });
}

Result<Json> TaskStore::get(const std::string& id) {
  return db_.with([&](sql::Database& db) -> Result<Json> {
    auto q = db.prepare("SELECT record FROM blendrun_tasks WHERE id = ?");
    if (!q) return q.error();
    q.value().bind(1, id);
    auto row = q.value().next_row();
    if (!row) return row.error();
    // The id is cut to 64 characters in the message so a long id from the request cannot swell the
    // reply.
    if (!row.value()) return not_found("Blendrun task " + id.substr(0, 64) + " does not exist.");
    Json r = Json::parse(q.value().column_text(0), nullptr, false);
    if (!r.is_object()) return internal_error("the stored Blendrun task cannot be read");
    return r;
  });
}

// Inserts a new task or replaces only the record of an existing one, so created_at keeps the value
// of the first insert.
Status TaskStore::put(const Json& task) {
  return db_.with([&](sql::Database& db) -> Status {
    auto q = db.prepare(
        "INSERT INTO blendrun_tasks(id, record, created_at) VALUES (?, ?, ?) "
        "ON CONFLICT(id) DO UPDATE SET record = excluded.record");
    if (!q) return q.error();
    // The replace error handler makes dump substitute invalid UTF-8 instead of throwing; a record
    // without createdAt is stored with created_at 0.
    q.value()
        .bind(1, str(task, "id"))
        .bind(2, task.dump(-1, ' ', false, Json::error_handler_t::replace))
        .bind(3, task.value("createdAt", std::int64_t{0}));
    if (q.value().step() != SQLITE_DONE) return internal_error(db.last_error());
    return {};
  });
}

Status TaskStore::remove(const std::string& id) {
  return db_.with([&](sql::Database& db) -> Status {
    auto q = db.prepare("DELETE FROM blendrun_tasks WHERE id = ?");
    if (!q) return q.error();
    q.value().bind(1, id);
    if (q.value().step() != SQLITE_DONE) return internal_error(db.last_error());
    // The DELETE succeeds even when no row matches, so zero changed rows is what tells a missing
    // id apart.
    if (sqlite3_changes(db.raw()) == 0)
      return not_found("Blendrun task " + id.substr(0, 64) + " does not exist.");
    return {};
  });
}

// Builds a fresh object holding only the known fields that the patch carries; unknown keys are
// dropped, and the first invalid field ends the check with a bad request.
Result<Json> checked_patch(const Json& patch, const CustomLibrary& library) {
  if (!patch.is_object()) return bad_request("Send the task's fields as a JSON object.");
  Json out = Json::object();
  for (const char* key : {"name", "connectionId", "project", "operatorLibraryVersion"})
    if (patch.contains(key)) {
      if (!patch[key].is_string() || patch[key].get<std::string>().size() > 256)
        return bad_request(std::string(key) + " must be a text of at most 256 characters.");
      out[key] = patch[key];
    }
  if (patch.contains("tableName")) {
    if (!patch["tableName"].is_string()) return bad_request("tableName must be a text.");
    const std::string t = patch["tableName"].get<std::string>();
    // An empty name is accepted so a task can clear its table choice; only a non-empty name is
    // checked.
    if (!t.empty())
      if (auto s = warehouse::check_table_name(t); !s) return s.error();
    out["tableName"] = t;
  }
  if (patch.contains("schemaName")) {
    // A null schemaName is stored as null; str then reads it as empty, so task_target falls back
    // to "default".
    if (patch["schemaName"].is_null()) {
      out["schemaName"] = nullptr;
    } else {
      if (!patch["schemaName"].is_string()) return bad_request("schemaName must be a text.");
      const std::string s = patch["schemaName"].get<std::string>();
      if (!s.empty())
        if (auto c = warehouse::check_schema_name(s); !c) return c.error();
      out["schemaName"] = s;
    }
  }
  if (patch.contains("pkColumns")) {
    // At most 32 key columns, each checked with the same rule as a table name.
    if (!patch["pkColumns"].is_array() || patch["pkColumns"].size() > 32)
      return bad_request("pkColumns must be a list of column names.");
    for (const auto& k : patch["pkColumns"])
      if (!k.is_string() || !warehouse::check_table_name(k.get<std::string>()))
        return bad_request("pkColumns must be a list of column names.");
    out["pkColumns"] = patch["pkColumns"];
  }
  if (patch.contains("isDeltaTable")) {
    if (!patch["isDeltaTable"].is_boolean())
      return bad_request("isDeltaTable must be true or false.");
    out["isDeltaTable"] = patch["isDeltaTable"];
  }
  if (patch.contains("publishStrategy")) {
    const std::string s =
        patch["publishStrategy"].is_string() ? patch["publishStrategy"].get<std::string>() : "";
    // update_fallback is the only value accepted.
    if (s != "update_fallback")
      return bad_request(
          "publishStrategy must be update_fallback (update by key, else overwrite).");
    out["publishStrategy"] = s;
  }
  if (patch.contains("workerConfig")) {
    const Json& w = patch["workerConfig"];
    if (!w.is_object() || !w.value("cu", Json()).is_number_integer() ||
        !w.value("memoryMB", Json()).is_number_integer())
      return bad_request("workerConfig needs whole numbers cu and memoryMB.");
    const auto cu = w["cu"].get<std::int64_t>();
    const auto mem = w["memoryMB"].get<std::int64_t>();
    // Memory must be exactly 4096 MB per CU: cu 3 needs memoryMB 12288, so cu 3 with 8192 is
    // refused, as is cu 17.
    if (cu < 1 || cu > 16 || mem != 4096 * cu)
      return bad_request(
          "workerConfig must be one of the offered sizes: 1 to 16 CU with 4096 MB each.");
    out["workerConfig"] = {{"cu", cu}, {"memoryMB", mem}};
  }
  if (patch.contains("pipeline")) {
    const Json& p = patch["pipeline"];
    // The pipeline is checked against the server's own library before anything of it is copied.
    if (auto s = check_pipeline(p, library); !s) return s.error();
    // Only what the pipeline is, never the canvas's drawing options.
    Json clean = {{"nodes", Json::array()}, {"edges", Json::array()}};
    // Nodes keep only id, type, position and data; a node without a position is placed at (0, 0).
    for (const auto& n : p.value("nodes", Json::array())) {
      Json c = {{"id", n["id"]},
                {"type", n["type"]},
                {"position", n.contains("position") ? n["position"] : Json{{"x", 0}, {"y", 0}}},
                {"data", n.value("data", Json::object())}};
      clean["nodes"].push_back(std::move(c));
    }
    for (const auto& e : p.value("edges", Json::array())) {
      Json c = {{"id", e["id"]}, {"source", e["source"]}, {"target", e["target"]}};
      // An edge keeps a handle only when it is a string or null.
      for (const char* h : {"sourceHandle", "targetHandle"})
        if (e.contains(h) && (e[h].is_string() || e[h].is_null())) c[h] = e[h];
      clean["edges"].push_back(std::move(c));
    }
    out["pipeline"] = std::move(clean);
  }
  return out;
}

// ---- the session the steps run on --------------------------------------------------------

namespace {

// One connection to the task's schema database with the operators registered. The planned
// statements are the only ones it runs; the first opens a transaction that the publisher
// commits after the last step or rolls back after a failure, so a failed run changes nothing.
class StepSession : public warehouse::Session {
 public:
  // Opens the schema database, registers the operator functions on the raw handle, and maps each
  // shown statement, trimmed, to the native statements that run for it; when two shown statements
  // trim to the same text, the later one's entry wins.
  static Result<std::shared_ptr<StepSession>> open(const fs::path& schema_file,
                                                   std::unique_ptr<FunctionHost> host,
                                                   const Plan& plan) {
    auto db = sql::Database::open(schema_file);
    if (!db) return db.error();
    auto s = std::shared_ptr<StepSession>(new StepSession(std::move(db.value()), std::move(host)));
    if (auto r = register_functions(s->db_.raw(), s->host_.get()); !r) return r.error();
    for (const auto& step : plan.steps)
      for (const auto& st : step.statements) s->planned_[warehouse::trim(st.shown)] = st.native;
    return s;
  }

  Result<warehouse::StatementOutcome> execute(std::string_view statement,
                                              warehouse::RowSink*) override {
    // Looks the statement up by its trimmed text, so surrounding whitespace in what the job sends
    // does not matter.
    auto it = planned_.find(warehouse::trim(statement));
    if (it == planned_.end()) return bad_request("This statement is not part of the task's plan.");
    // The first planned statement begins the transaction; BEGIN IMMEDIATE takes the write lock at
    // once, and every later statement of the run joins that same transaction.
    if (!in_transaction_) {
      if (auto s = db_.exec("BEGIN IMMEDIATE"); !s) return s.error();
      in_transaction_ = true;
    }
    std::int64_t rows = 0;
    for (const auto& n : it->second) {
      auto st = db_.prepare(n.sql);
      if (!st) return bad_request(st.error().message);
      // Binds are 1-based in SQLite, hence i + 1.
      for (std::size_t i = 0; i < n.binds.size(); ++i)
        st.value().bind(static_cast<int>(i + 1), n.binds[i]);
      int rc = st.value().step();
      // An interrupted step returns its own error rather than a bad request, so a cancel is not
      // reported as bad SQL.
      if (rc == SQLITE_INTERRUPT) return Error{499, "The statement was cancelled."};
      if (rc != SQLITE_DONE && rc != SQLITE_ROW) return bad_request(db_.last_error());
      // Each statement that counts rows overwrites rows, so the last one wins; when none counts,
      // the message reads "0 rows.".
      if (n.counts_rows) rows = sqlite3_changes64(db_.raw());
      // The table is recorded as changed only after its statement has stepped without error.
      if (!n.touched_table.empty())
        if (auto s = warehouse::local::touch_table(db_, "main", n.touched_table); !s)
          return s.error();
    }
    std::string message = std::to_string(rows) + " rows.";
    // Any skip summary the function host collected while the operators ran is appended to the row
    // count.
    if (auto skipped = host_->take_skip_summary(); !skipped.empty()) message += " " + skipped;
    return warehouse::StatementOutcome{warehouse::StatementOutcome::Kind::Changed, rows, message};
  }

  // sqlite3_interrupt may be called from another thread, which lets a job be cancelled while a
  // statement runs.
  void interrupt() override { sqlite3_interrupt(db_.raw()); }
  const std::map<std::string, std::string>& flags() const override { return flags_; }
  void set_progress_listener(warehouse::ProgressListener*) override {}

  // Clears the flag before COMMIT so a failed commit leaves no open-transaction state; on failure
  // it tries a ROLLBACK and returns the commit's error. With no statement run, there is nothing to
  // commit and it succeeds.
  Status commit() {
    if (!in_transaction_) return {};
    in_transaction_ = false;
    if (auto s = db_.exec("COMMIT"); !s) {
      (void)db_.exec("ROLLBACK");
      return s;
    }
    return {};
  }
  // Can be called more than once; only the first call with an open transaction sends ROLLBACK.
  void rollback() {
    if (in_transaction_) (void)db_.exec("ROLLBACK");
    in_transaction_ = false;
  }

 private:
  StepSession(sql::Database db, std::unique_ptr<FunctionHost> host)
      : db_(std::move(db)), host_(std::move(host)) {}

  sql::Database db_;
  std::unique_ptr<FunctionHost> host_;
  std::map<std::string, std::vector<NativeStatement>> planned_;
  std::map<std::string, std::string> flags_;
  // Set by the first execute, cleared by commit or rollback.
  bool in_transaction_ = false;
};

// What a job of the run opens: the run's one session, shared by every step. The job's session
// handle forwards to it and leaves it open when the job ends.
class SharedSessionHandle : public warehouse::Session {
 public:
  // Holds a shared pointer so the run's session outlives each job's handle; destroying the handle
  // neither commits nor rolls back.
  explicit SharedSessionHandle(std::shared_ptr<StepSession> s) : s_(std::move(s)) {}
  Result<warehouse::StatementOutcome> execute(std::string_view statement,
                                              warehouse::RowSink* sink) override {
    return s_->execute(statement, sink);
  }
  void interrupt() override { s_->interrupt(); }
  const std::map<std::string, std::string>& flags() const override { return s_->flags(); }
  void set_progress_listener(warehouse::ProgressListener* l) override {
    s_->set_progress_listener(l);
  }

 private:
  std::shared_ptr<StepSession> s_;
};

// The warehouse as the run's jobs see it: the real engine, except that a session is the run's.
class StepEngine : public warehouse::Engine {
 public:
  // Every call is forwarded to the real engine except open_session.
  StepEngine(std::shared_ptr<warehouse::Engine> inner, std::shared_ptr<StepSession> session)
      : inner_(std::move(inner)), session_(std::move(session)) {}
  bool has_project(std::string_view p) const override { return inner_->has_project(p); }
  Result<std::vector<warehouse::SchemaInfo>> list_schemas(std::string_view p) override {
    return inner_->list_schemas(p);
  }
  Result<warehouse::TablePage> list_tables(std::string_view p, std::string_view s, std::int64_t o,
                                           std::int64_t l) override {
    return inner_->list_tables(p, s, o, l);
  }
  Result<warehouse::TableInfo> describe_table(std::string_view p, std::string_view s,
                                              std::string_view t) override {
    return inner_->describe_table(p, s, t);
  }
  // The project and schema arguments are ignored: every session a job opens is a handle onto the
  // run's one StepSession.
  Result<std::unique_ptr<warehouse::Session>> open_session(std::string_view,
                                                           std::string_view) override {
    return std::unique_ptr<warehouse::Session>(new SharedSessionHandle(session_));
  }
  Result<warehouse::TableDetail> table_detail(std::string_view p, std::string_view s,
                                              std::string_view t) override {
    return inner_->table_detail(p, s, t);
  }
  Result<std::vector<warehouse::TableGrant>> table_grants(std::string_view p, std::string_view s,
                                                          std::string_view t) override {
    return inner_->table_grants(p, s, t);
  }
  Status preview_table(std::string_view p, std::string_view s, std::string_view t,
                       std::int64_t limit, warehouse::RowSink& sink) override {
    return inner_->preview_table(p, s, t, limit, sink);
  }
  Result<std::string> put_object(std::string_view p, std::string_view b, std::string_view m,
                                 std::string_view f) override {
    return inner_->put_object(p, b, m, f);
  }
  Result<warehouse::StoredObject> find_object(std::string_view p, std::string_view r) override {
    return inner_->find_object(p, r);
  }

 private:
  std::shared_ptr<warehouse::Engine> inner_;
  std::shared_ptr<StepSession> session_;
};

}  // namespace

// number keys the run's thread in threads_; first is the job of step 0, submitted by publish
// before the thread starts; engine is the StepEngine that routes the jobs to session.
struct Service::Run {
  std::uint64_t number = 0;
  std::string task_id;
  std::string logview_base;
  std::string project, connection_id;
  std::shared_ptr<warehouse::Engine> engine;
  std::shared_ptr<StepSession> session;
  Plan plan;
  std::shared_ptr<jobs::Job> first;
};

Service::Service(AppDb& db, connections::Registry& connections, jobs::JobManager& jobs,
                 fs::path custom_library_file, VisionCall vision)
    : tasks_(db),
      connections_(connections),
      jobs_(jobs),
      library_(std::move(custom_library_file)),
      vision_(std::move(vision)) {
  // A library that fails to load is only logged; the service still starts.
  if (auto s = library_.reload(); !s) log::error("custom operator library: " + s.error().message);
  // The reaper starts last, after every member it reads has been initialised.
  reaper_ = std::thread([this] { reap(); });
}

Service::~Service() { shutdown(); }

// Waits under runs_mutex_ until a run has finished or shutdown began, then takes each finished
// run's thread out of threads_. A number no longer in threads_ is skipped.
void Service::reap() {
  std::unique_lock<std::mutex> lock(runs_mutex_);
  for (;;) {
    reap_wake_.wait(lock, [this] { return stopping_ || !finished_.empty(); });
    std::vector<std::thread> ended;
    for (auto n : finished_) {
      auto it = threads_.find(n);
      if (it == threads_.end()) continue;
      ended.push_back(std::move(it->second));
      threads_.erase(it);
    }
    finished_.clear();
    // The lock is released before joining, so other runs can still take runs_mutex_ while the
    // reaper waits.
    lock.unlock();
    // A finished run's thread has only its last lines left: the wait is short.
    for (auto& t : ended)
      if (t.joinable()) t.join();
    lock.lock();
    // Returns only when shutdown began and no finished run is left to join; otherwise it waits
    // again.
    if (stopping_ && finished_.empty()) return;
  }
}

// Stops the reaper first, then moves the remaining run threads out under the lock and joins them
// outside it, because each run thread takes runs_mutex_ on its last lines. Running threads see
// stopping_ in their wait loop and cancel their jobs. A second call, as from the destructor, finds
// nothing to join.
void Service::shutdown() {
  {
    std::lock_guard<std::mutex> lock(runs_mutex_);
    stopping_ = true;
  }
  reap_wake_.notify_all();
  if (reaper_.joinable()) reaper_.join();
  std::map<std::uint64_t, std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(runs_mutex_);
    threads.swap(threads_);
    finished_.clear();
  }
  for (auto& [n, t] : threads)
    if (t.joinable()) t.join();
}

// Tasks left running or publishing by a stopped process are marked failed, along with their
// running and pending steps. Their transaction was never committed, which is what the message
// states. The first record that cannot be saved ends the pass with its error.
Status Service::recover() {
  auto all = tasks_.list();
  if (!all) return all.error();
  for (auto& t : all.value()) {
    if (!running_status(str(t, "status"))) continue;
    t["status"] = "failed";
    t["latestError"] = "The server stopped while the task ran; nothing was written.";
    if (t.contains("executionSteps") && t["executionSteps"].is_array())
      for (auto& s : t["executionSteps"])
        if (s.value("status", "") == "running" || s.value("status", "") == "pending") {
          s["status"] = "failed";
          s["error"] = "The server stopped.";
        }
    if (auto s = tasks_.put(t); !s) return s;
  }
  return {};
}

Result<Json> Service::create(const Json& body) {
  // A body that is not an object is treated as an empty patch; the defaults below are then
  // overlaid by the checked fields.
  auto patch = checked_patch(body.is_object() ? body : Json::object(), library_);
  if (!patch) return patch.error();
  const std::int64_t now = now_ms();
  Json t = {{"id", new_task_id()},
            {"name", "blendrun_task_" + utc_stamp()},
            {"connectionId", ""},
            {"project", ""},
            {"tableName", ""},
            {"operatorLibraryVersion", "1.0.0"},
            {"status", "draft"},
            {"createdAt", now},
            {"updatedAt", now},
            {"pkColumns", Json::array()},
            {"isDeltaTable", false},
            {"publishStrategy", "update_fallback"},
            {"executionSteps", Json::array()},
            {"workerConfig", {{"cu", 1}, {"memoryMB", 4096}}},
            {"pipeline", {{"nodes", Json::array()}, {"edges", Json::array()}}}};
  for (auto& [k, v] : patch.value().items()) t[k] = v;
  // With a table chosen and no name sent, the name becomes the table name plus the stamp, such as
  // "orders_" followed by the 14 digits.
  if (!str(t, "tableName").empty() && !body.contains("name"))
    t["name"] = str(t, "tableName") + "_" + utc_stamp();
  // The write lock is held only for the store, since a new id cannot collide with a running task.
  std::lock_guard<std::mutex> lock(write_mutex_);
  if (auto s = tasks_.put(t); !s) return s.error();
  return t;
}

Result<Json> Service::update(const std::string& id, const Json& body) {
  // The patch is checked before the lock is taken, so a bad request never waits on other writers.
  auto patch = checked_patch(body, library_);
  if (!patch) return patch.error();
  std::lock_guard<std::mutex> lock(write_mutex_);
  auto t = tasks_.get(id);
  if (!t) return t.error();
  // While a run is live, fields that would change its plan are refused; name, worker size and the
  // other fields can still change.
  if (running_status(str(t.value(), "status")) &&
      (patch.value().contains("pipeline") || patch.value().contains("tableName") ||
       patch.value().contains("schemaName") || patch.value().contains("pkColumns")))
    return Error{409, "The task is running; change it once its run has ended."};
  for (auto& [k, v] : patch.value().items()) t.value()[k] = v;
  t.value()["updatedAt"] = now_ms();
  if (auto s = tasks_.put(t.value()); !s) return s.error();
  return t.value();
}

Status Service::remove(const std::string& id) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  auto t = tasks_.get(id);
  if (!t) return t.error();
  // A live task cannot be deleted, since its run thread keeps writing step results into the
  // record.
  if (running_status(str(t.value(), "status")))
    return Error{409, "The task is running; delete it once its run has ended."};
  return tasks_.remove(id);
}

Result<Json> Service::table_context(const std::string& connection_id, const std::string& project,
                                    const std::string& schema, const std::string& table) {
  auto bound = connections_.bound(connection_id);
  if (!bound) return bound.error();
  // An empty project means the connection's own project, and an empty schema means "default", the
  // same fallbacks task_target uses.
  std::string p = project.empty() ? bound.value().record.project : project;
  if (auto s = warehouse::check_project_name(p); !s) return s.error();
  const std::string sch = schema.empty() ? "default" : schema;
  if (auto s = warehouse::check_schema_name(sch); !s) return s.error();
  auto info = bound.value().engine->describe_table(p, sch, table);
  if (!info) return info.error();
  Json cols = Json::array();
  // Ordinary columns come first, then partition columns, each marked by which group it came from.
  for (const auto* group : {&info.value().columns, &info.value().partition_columns})
    for (const auto& c : *group)
      cols.push_back({{"name", c.name},
                      {"type", c.data_type},
                      {"normalizedType", normalized_type(c.data_type)},
                      {"isPartition", group == &info.value().partition_columns}});
  // The local warehouse records no primary keys and has no delta tables: results are written
  // by rewriting the table's rows in one transaction.
  return Json{{"columns", cols},
              {"pkColumns", Json::array()},
              {"isDeltaTable", false},
              {"publishStrategy", "update_fallback"}};
}

namespace {

// The resolved engine, names and current description of a task's table.
struct Target {
  std::shared_ptr<warehouse::Engine> engine;
  std::string project, schema;
  warehouse::TableInfo table;
};

// Reads the table's description as it is now, so each plan is built against the columns the table
// has at that moment.
Result<Target> task_target(connections::Registry& connections, const Json& task) {
  if (str(task, "tableName").empty())
    return bad_request("未选择表 (choose the task's table first)");
  auto bound = connections.bound(str(task, "connectionId"));
  if (!bound) return bound.error();
  Target t;
  t.engine = bound.value().engine;
  t.project = str(task, "project").empty() ? bound.value().record.project : str(task, "project");
  t.schema = str(task, "schemaName").empty() ? "default" : str(task, "schemaName");
  if (auto s = warehouse::check_project_name(t.project); !s) return s.error();
  if (auto s = warehouse::check_schema_name(t.schema); !s) return s.error();
  auto info = t.engine->describe_table(t.project, t.schema, str(task, "tableName"));
  if (!info) return info.error();
  t.table = info.value();
  return t;
}

}  // namespace

// Builds the same plan publish would, from a fresh read of the task and table, without taking the
// write lock or running anything.
Result<Json> Service::preview(const std::string& id) {
  auto t = tasks_.get(id);
  if (!t) return t.error();
  auto target = task_target(connections_, t.value());
  if (!target) return target.error();
  auto plan = plan_task(t.value(), target.value().table, library_);
  if (!plan) return plan.error();
  return Json{{"sql", plan.value().sql()}, {"steps", plan.value().steps_json()}};
}

// Under the write lock it reads the task, refuses a live one, plans it, and requires the
// connection's engine to be the local warehouse, whose schema file the session opens directly.
Result<Json> Service::publish(const std::string& id, const std::string& logview_base) {
  if (stopping_) return Error{503, "The server is stopping."};
  std::unique_lock<std::mutex> lock(write_mutex_);
  auto t = tasks_.get(id);
  if (!t) return t.error();
  Json task = t.value();
  if (running_status(str(task, "status"))) return Error{409, "The task is running already."};
  auto target = task_target(connections_, task);
  if (!target) return target.error();
  auto plan = plan_task(task, target.value().table, library_);
  if (!plan) return plan.error();
  auto local = std::dynamic_pointer_cast<warehouse::LocalWarehouse>(target.value().engine);
  if (!local) return Error{409, "Blendrun tasks run on the local warehouse only."};
  auto file = local->schema_file(target.value().project, target.value().schema);
  if (!file) return file.error();

  auto host = std::make_unique<FunctionHost>();
  host->vision = vision_;
  // The reader captures the real engine and project; objects over 64 << 20 bytes (67108864) are
  // refused, and a smaller one is read whole into memory.
  host->read_blob = [engine = target.value().engine, project = target.value().project](
                        const std::string& ref) -> Result<std::string> {
    auto obj = engine->find_object(project, ref);
    if (!obj) return obj.error();
    if (obj.value().size > (std::int64_t{64} << 20))
      return bad_request("the blob is larger than 64 MiB");
    std::ifstream in(obj.value().file, std::ios::binary);
    if (!in) return internal_error("the blob's file cannot be read");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  auto session = StepSession::open(file.value(), std::move(host), plan.value());
  if (!session) return session.error();

  // Only the first step is submitted here, so the reply can already carry its job id and log link;
  // run_steps submits the rest.
  auto run = std::make_shared<Run>();
  run->task_id = id;
  run->logview_base = logview_base;
  run->project = target.value().project;
  run->connection_id = str(task, "connectionId");
  run->session = session.value();
  run->engine = std::make_shared<StepEngine>(target.value().engine, run->session);
  run->plan = plan.value();

  // All steps start out pending; step 0 is then marked running.
  Json steps = plan.value().steps_json();
  jobs::JobRequest jr;
  jr.sql = plan.value().steps.front().sql();
  jr.project = run->project;
  jr.connection_id = run->connection_id;
  jr.logview_url_base = logview_base;
  jr.engine = run->engine;
  // Taken before the job exists: a short job can end before submit returns.
  const std::int64_t first_started = now_ms();
  run->first = jobs_.submit(std::move(jr));
  steps[0]["status"] = "running";
  steps[0]["instanceId"] = run->first->id();
  steps[0]["logviewUrl"] = run->first->logview_url();
  steps[0]["startedAt"] = first_started;
  task["status"] = "running";
  task["executionSteps"] = steps;
  task["latestInstanceId"] = run->first->id();
  task["latestLogviewUrl"] = run->first->logview_url();
  task["latestSql"] = plan.value().sql();
  task["latestError"] = nullptr;
  task["updatedAt"] = now_ms();
  // If the running status cannot be stored, the first job is cancelled so no run goes on behind a
  // record that never shows it.
  if (auto s = tasks_.put(task); !s) {
    run->first->cancel();
    return s.error();
  }
  // The write lock is released before runs_mutex_ is taken, so the two locks are never held
  // together here.
  lock.unlock();
  {
    std::lock_guard<std::mutex> runs(runs_mutex_);
    if (stopping_) {
      // Shutdown began meanwhile; the next start marks the task failed.
      run->first->cancel();
      return Error{503, "The server is stopping."};
    }
    // The run is registered and its thread stored under runs_mutex_, so the reaper and shutdown
    // see the thread together with its number.
    run->number = ++next_run_;
    running_[id] = run;
    threads_.emplace(run->number, std::thread([this, run] { run_steps(run); }));
  }
  return Json{{"status", "running"},
              {"instanceId", run->first->id()},
              {"logviewUrl", run->first->logview_url()},
              {"sql", plan.value().sql()},
              {"error", nullptr},
              {"steps", steps}};
}

// Runs the planned steps in order on the run's shared session, recording each step in the task,
// then commits or rolls back and hands the thread to the reaper.
void Service::run_steps(std::shared_ptr<Run> run) {
  // Changes one step's record (and the task's status) under the write lock.
  auto record = [&](const std::function<void(Json&)>& change) {
    std::lock_guard<std::mutex> lock(write_mutex_);
    // Each change re-reads the task under the write lock, so fields edited meanwhile, such as the
    // name, are kept and not overwritten.
    auto t = tasks_.get(run->task_id);
    if (!t) return;  // deleted meanwhile: nothing to record
    change(t.value());
    t.value()["updatedAt"] = now_ms();
    if (auto s = tasks_.put(t.value()); !s)
      log::error("Blendrun task " + run->task_id + ": " + s.error().message);
  };
  std::string failure;
  std::shared_ptr<jobs::Job> job = run->first;
  for (std::size_t i = 0; i < run->plan.steps.size(); ++i) {
    // Step 0 was submitted by publish; each later step is submitted here, after the one before it
    // has succeeded.
    if (i > 0) {
      jobs::JobRequest jr;
      jr.sql = run->plan.steps[i].sql();
      jr.project = run->project;
      jr.connection_id = run->connection_id;
      jr.logview_url_base = run->logview_base;
      jr.engine = run->engine;
      const std::int64_t started = now_ms();
      job = jobs_.submit(std::move(jr));
      record([&](Json& t) {
        auto& s = t["executionSteps"][i];
        s["status"] = "running";
        s["instanceId"] = job->id();
        s["logviewUrl"] = job->logview_url();
        s["startedAt"] = started;
        t["latestInstanceId"] = job->id();
        t["latestLogviewUrl"] = job->logview_url();
      });
    }
    // Waits in 200 ms slices so a shutdown is noticed within about that long; the cancel is
    // repeated each slice until the job ends.
    while (!job->wait_terminated(std::chrono::milliseconds(200)))
      if (stopping_) job->cancel();
    auto snap = job->snapshot();
    const bool ok = snap.termination == jobs::Termination::Success;
    // A failed job without an error text is reported as cancelled.
    if (!ok) failure = snap.error.empty() ? std::string("The step was cancelled.") : snap.error;
    record([&](Json& t) {
      auto& s = t["executionSteps"][i];
      s["status"] = ok ? "success" : "failed";
      // When the job gives no end time, the time of recording is used.
      s["endedAt"] = snap.end_ms ? snap.end_ms : now_ms();
      if (!ok) s["error"] = failure;
    });
    // The first failed step ends the run; later steps stay pending in the record.
    if (!ok) break;
  }
  if (failure.empty()) {
    // A successful run whose commit fails still ends failed, with the commit's error as the
    // reason.
    if (auto s = run->session->commit(); !s)
      failure = "The results could not be saved: " + s.error().message;
  } else {
    run->session->rollback();
  }
  record([&](Json& t) {
    t["status"] = failure.empty() ? "success" : "failed";
    t["latestError"] = failure.empty() ? Json(nullptr) : Json(failure);
  });
  // The thread's last act queues its own number for the reaper, which joins it once these lines
  // return.
  std::lock_guard<std::mutex> lock(runs_mutex_);
  running_.erase(run->task_id);
  finished_.push_back(run->number);
  reap_wake_.notify_one();
}

}  // namespace dravik::blendrun
