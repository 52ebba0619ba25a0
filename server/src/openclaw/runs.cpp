/*
 * Exposes agent sessions started by the external tool as "runs" and keeps them moving without the
 * tool's say. create checks the task, caps how many of these runs are live, makes a session whose
 * id carries kRunPrefix, tags it with openclaw metadata and starts it through the runtime,
 * removing the session again if the start fails. get, input, cancel and continue_run first resolve
 * the id through session(), then act through the runtime and answer with run_record. The watcher
 * thread runs from construction until the destructor sets stop_ and joins it. It follows the
 * store's change sequence, approves plans awaiting approval and writes each run's coarse state
 * into bridgeMetadata.
 */
#include "openclaw/runs.h"

#include <sodium.h>

#include <array>
#include <chrono>
#include <set>

#include "agent/runtime.h"
#include "agent/session_store.h"
#include "app/context.h"
#include "util/log.h"
#include "util/random.h"

namespace dravik::openclaw {

namespace {

using namespace std::chrono_literals;

// Counted in bytes as std::string::size gives them, not characters, and checked before anything is
// stored.
constexpr std::size_t kMaxTaskBytes = 20000;
// Runs of the tool that may work at once; more wait for the tool to ask again.
constexpr std::size_t kMaxLiveRuns = 4;

// Absent key, non-string value and non-object input all give "", so callers cannot tell a missing
// field from an empty one.
std::string text(const Json& j, const char* key) {
  if (!j.is_object()) return {};
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An empty string counts as blank, because find_first_not_of on "" gives npos.
bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

std::string new_run_id() { return kRunPrefix + util::random_hex(8); }

}  // namespace

// Any one of three marks is enough: the id prefix, a top-level "source", or "source" inside
// bridgeMetadata. rfind(x, 0) == 0 is a prefix test.
bool is_external_run(const Json& session) {
  if (!session.is_object()) return false;
  if (text(session, "id").rfind(kRunPrefix, 0) == 0) return true;
  if (text(session, "source") == "openclaw") return true;
  auto meta = session.find("bridgeMetadata");
  return meta != session.end() && text(*meta, "source") == "openclaw";
}

// States not listed, "idle" among them, fall through to "planning"; for example
// "paused_for_plan_edit" gives "awaiting_confirmation".
std::string normalized_state(const std::string& s) {
  if (s == "clarifying" || s == "executing" || s == "completed" || s == "failed" ||
      s == "cancelled")
    return s;
  if (s == "awaiting_tool_confirmation" || s == "awaiting_acceptance" ||
      s == "paused_for_plan_edit")
    return "awaiting_confirmation";
  // Set back by the user in the workbench: nothing more happens unless the user goes on there.
  if (s == "paused") return "cancelled";
  return "planning";  // idle before the run's first step, planning, awaiting_plan_approval
}

// runId and sessionId are both the session id. Of the confirmations, only those whose status is
// "pending" are kept. The summary is the first non-empty of result, the progress snapshot's
// summary and executionView.finalSummary, and null when all are empty.
Json run_record(const Json& s) {
  const std::string run_state = s.value("runState", "idle");
  Json pending = Json::array();
  if (s.contains("pendingConfirmations") && s["pendingConfirmations"].is_array())
    for (const auto& c : s["pendingConfirmations"])
      if (text(c, "status") == "pending") pending.push_back(c);
  const Json progress = s.value("latestProgressSnapshot", Json(nullptr));
  std::string summary = text(s, "result");
  if (summary.empty()) summary = text(progress, "summary");
  if (summary.empty() && s.contains("executionView"))
    summary = text(s["executionView"], "finalSummary");
  Json r = {{"runId", s.value("id", "")},
            {"sessionId", s.value("id", "")},
            {"title", s.value("title", "")},
            {"state", normalized_state(run_state)},
            {"runState", run_state},
            {"mode", s.value("mode", "")},
            {"planApprovalStatus", s.value("planApprovalStatus", "")},
            {"plan", s.value("plan", Json(nullptr))},
            {"checklist", s.value("checklist", Json::array())},
            {"pendingClarification", s.value("pendingClarification", Json(nullptr))},
            {"pendingConfirmations", pending},
            {"summary", summary.empty() ? Json(nullptr) : Json(summary)},
            {"error", s.value("error", Json(nullptr))},
            {"createdAt", s.value("createdAt", Json(nullptr))},
            {"updatedAt", s.value("updatedAt", Json(nullptr))}};
  // These completion fields come only from the progress snapshot; each is null when there is no
  // snapshot or it lacks the field.
  for (const char* k : {"completionMode", "finalizationReason", "completionWarnings",
                        "missingDeliverables", "missingEvidence"})
    r[k] = progress.is_object() && progress.contains(k) ? progress[k] : Json(nullptr);
  return r;
}

ExternalRuns::ExternalRuns(AppContext& ctx, std::shared_ptr<agent::SessionStore> store,
                           std::shared_ptr<agent::Runtime> runtime)
    : ctx_(ctx), store_(std::move(store)), runtime_(std::move(runtime)) {
  // Last statement of the constructor, so every member the thread reads is already set.
  watcher_ = std::thread([this] { watch(); });
}

ExternalRuns::~ExternalRuns() {
  // The watcher notices this only between waits of changes_after, so the join can take up to about
  // 500 ms.
  stop_ = true;
  if (watcher_.joinable()) watcher_.join();
}

// The tool has no say in a run's plan: the task it sent is the mandate. Plans of its runs go
// ahead as soon as they stand; every write still stops for the user's confirmation in the
// workbench. The watcher also keeps the coarse state the index lists up to date.
void ExternalRuns::watch() {
  // Starts at the current sequence, so a run already awaiting approval at start-up is handled only
  // once it changes again.
  std::uint64_t seq = store_->current_seq();
  while (!stop_ && !runtime_->stopping()) {
    auto changes = store_->changes_after(seq, 500ms);
    if (changes.empty()) continue;
    // Advanced past the whole batch even when no change in it concerns a run.
    seq = changes.back().seq;
    // A set, so a run with many changes in one batch is read and handled once.
    std::set<std::string> ids;
    for (const auto& c : changes)
      if (c.type != "session_deleted" && c.session_id.rfind(kRunPrefix, 0) == 0)
        ids.insert(c.session_id);
    for (const auto& id : ids) {
      auto s = store_->get(id, false);
      if (!s || !is_external_run(*s)) continue;
      const std::string run_state = s->value("runState", "idle");
      if (run_state == "awaiting_plan_approval") {
        auto approved = runtime_->approve_plan(id);
        // A 409 from approve_plan is not logged; any other failure is logged and the loop goes on
        // with the next run.
        if (!approved && approved.error().status != 409)
          log::error("external run " + id + ": " + approved.error().message);
      }
      const std::string norm = normalized_state(run_state);
      const Json meta = s->value("bridgeMetadata", Json::object());
      // Writing only on a difference keeps a run whose state has not moved from being rewritten
      // after every change.
      if (text(meta, "normalizedState") != norm)
        (void)store_->update(id, [&](Json& r) {
          // bridgeMetadata may be missing or not an object; it is made one, and "source" is set
          // again so is_external_run still holds.
          if (!r["bridgeMetadata"].is_object()) r["bridgeMetadata"] = Json::object();
          r["bridgeMetadata"]["source"] = "openclaw";
          r["bridgeMetadata"]["normalizedState"] = norm;
        });
    }
  }
}

Result<Json> ExternalRuns::session(const std::string& id) const {
  // An invalid id or one without the prefix is refused before the store is read, with the id cut
  // to 80 characters in the message.
  if (!agent::valid_session_id(id) || id.rfind(kRunPrefix, 0) != 0)
    return not_found("No external run " + id.substr(0, 80) + ".");
  auto s = store_->get(id, false);
  if (!s || !is_external_run(*s)) return not_found("No external run " + id.substr(0, 80) + ".");
  return *s;
}

Result<Json> ExternalRuns::get(const std::string& id) const {
  auto s = session(id);
  if (!s) return s.error();
  return run_record(s.value());
}

Result<Json> ExternalRuns::start(const std::string& id, const std::string& goal,
                                 const Json& domains, int local_port) {
  agent::Runtime::ExecuteRequest er;
  er.session_id = id;
  er.goal = goal;
  er.local_port = local_port;
  // Anything but an array leaves the request's default domains.
  if (domains.is_array()) er.selected_domains = domains;
  auto started = runtime_->execute(er);
  if (!started) return started.error();
  // Reads the session again so the record shows the state after execute.
  return get(id);
}

Result<Json> ExternalRuns::create(const CreateRequest& req) {
  if (blank(req.task)) return bad_request("Send the task as `task`.");
  if (req.task.size() > kMaxTaskBytes)
    return bad_request("The task is longer than " + std::to_string(kMaxTaskBytes) + " bytes.");
  // Live means the runtime reports a live log for a session with the run prefix. With kMaxLiveRuns
  // at 4, a fifth concurrent request gets 429.
  std::size_t live = 0;
  for (const auto& s : store_->list())
    if (text(s, "id").rfind(kRunPrefix, 0) == 0 && runtime_->live_log(text(s, "id"))) ++live;
  if (live >= kMaxLiveRuns)
    return Error{429, "Too many external runs are in progress; try again when one has ended."};

  agent::SessionStore::CreateRequest create;
  create.id = new_run_id();
  create.type = "agent";
  // Clipped to 200 bytes; a shorter title is kept whole.
  create.title = req.title.substr(0, 200);
  create.goal = req.task;
  if (!blank(req.connection)) {
    // Only connected connections match, by id or by name; the loop does not stop, so the last
    // match wins. No match gives 400.
    for (const auto& c : ctx_.connections->list())
      if (c.connected && (c.id == req.connection || c.name == req.connection)) {
        create.connection_id = c.id;
        create.project_name = c.project;
      }
    if (create.connection_id.empty())
      return bad_request("No connected connection is called " + req.connection.substr(0, 80) + ".");
  }
  auto made = store_->create(create);
  if (!made) return made.error();
  (void)store_->update(create.id, [&](Json& r) {
    r["source"] = "openclaw";
    // normalizedState starts as "planning", the same as normalized_state gives for the new
    // session's "idle".
    r["bridgeMetadata"] = {{"source", "openclaw"}, {"normalizedState", "planning"}};
    if (!req.channel.empty()) r["bridgeMetadata"]["channel"] = req.channel.substr(0, 80);
  });
  auto started = start(create.id, req.task, Json::array(), req.local_port);
  if (!started) {
    (void)store_->remove(create.id);
    return started.error();
  }
  log::info("external run " + create.id + " started");
  return started;
}

Result<Json> ExternalRuns::input(const std::string& id, const Json& body, int local_port) {
  auto s = session(id);
  if (!s) return s.error();
  // The mere presence of confirmationId picks this path, even when the body also has input.
  if (body.contains("confirmationId")) {
    const std::string cid = text(body, "confirmationId");
    if (cid.empty()) return bad_request("Name the confirmationId.");
    if (!body.contains("approved") || !body["approved"].is_boolean())
      return bad_request("Say approved: true or false.");
    auto r = runtime_->confirm(id, cid, body["approved"].get<bool>(), Json(nullptr),
                               text(body, "reason"));
    if (!r) return r.error();
    return get(id);
  }
  const std::string in = text(body, "input");
  if (blank(in)) return bad_request("Send input or a confirmation.");
  // Input answers the pending clarification only while the run is "clarifying" and the
  // clarification has an id.
  const Json& clar = s.value()["pendingClarification"];
  if (s.value().value("runState", "") == "clarifying" && clar.is_object() &&
      !text(clar, "id").empty()) {
    auto r = runtime_->answer_clarification(id, text(clar, "id"), in);
    if (!r) return r.error();
    return get(id);
  }
  // Otherwise the input starts a new execution of the same session, refused with 409 while one is
  // still live.
  if (runtime_->live_log(id))
    return Error{409, "The run is still working; send more once it has finished or stopped."};
  return start(id, in, Json::array(), local_port);
}

Result<Json> ExternalRuns::cancel(const std::string& id) {
  auto s = session(id);
  if (!s) return s.error();
  // The record read after stop shows whatever state the runtime has set by then.
  auto r = runtime_->stop(id);
  if (!r) return r.error();
  return get(id);
}

Result<Json> ExternalRuns::continue_run(const std::string& id, const std::string& prompt,
                                        const Json& selected_domains, int local_port) {
  auto s = session(id);
  if (!s) return s.error();
  if (blank(prompt)) return bad_request("Send the prompt to continue with.");
  // Same guard as input: a live run cannot be continued, only one that has ended.
  if (runtime_->live_log(id))
    return Error{409, "The run is still working; it can be continued once it has ended."};
  return start(id, prompt, selected_domains, local_port);
}

}  // namespace dravik::openclaw
