// Agent sessions under /api/agent: plain JSON answers (no envelope) and two event streams.
#include <chrono>
#include <functional>
#include <memory>

#include "agent/plan_edit.h"
#include "agent/runtime.h"
#include "agent/session_store.h"
#include "agent/tools.h"
#include "controllers/controllers.h"
#include "http/sse.h"
#include "util/log.h"

namespace dravik {

namespace {

using namespace std::chrono_literals;
using agent::SessionStore;
using http::Json;

// Longest silence a stream allows before sending a keepalive. The loops wake about once a second,
// so a keepalive goes out between 15 and roughly 16 seconds after the last write.
constexpr auto kKeepalive = 15s;

void write_error(httplib::Response& res, const Error& e) {
  // Error body used by these routes: {"success": false, "error": message}, sent under the error's
  // own status.
  http::write_json(res, e.status, {{"success", false}, {"error", e.message}});
}

// The id in the URL, checked before it reaches the store or a stream.
bool session_id_from(const httplib::Request& req, httplib::Response& res, std::string& id) {
  // Capture group 1 of the route pattern, which is where every session route places the id. An
  // invalid id gets a 400 written here and false returned, so the caller must return at once
  // without writing again.
  id = req.matches[1].str();
  if (agent::valid_session_id(id)) return true;
  write_error(res, bad_request("A session id has letters, digits, '-' and '_' only."));
  return false;
}

// Keeps a stream open until the peer leaves or the server stops, handing it every change.
template <typename OnChanges>
void follow_changes(AppContext& ctx, SessionStore& store, std::uint64_t seq, http::EventSink& out,
                    OnChanges on_changes) {
  // seq is the last change already handed out. Each wait lasts at most one second, so the stopping
  // flag is checked at least that often. on_changes receives the batch and the seq before it, and
  // returning false ends the stream.
  auto last_write = std::chrono::steady_clock::now();
  while (!ctx.jobs->stopping()) {
    auto changes = store.changes_after(seq, 1000ms);
    if (!changes.empty()) {
      if (!on_changes(changes, seq)) return;
      // The batch's last seq becomes the starting point of the next wait.
      seq = changes.back().seq;
      last_write = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - last_write > kKeepalive) {
      if (!out.keepalive()) return;
      last_write = std::chrono::steady_clock::now();
    }
  }
}

// Copies each session from store.list() into a JSON array.
Json session_list(const SessionStore& store) {
  Json list = Json::array();
  for (auto& s : store.list()) list.push_back(std::move(s));
  return list;
}

void index_stream(AppContext& ctx, std::shared_ptr<SessionStore> store, httplib::Response& res) {
  // The lambda holds the store's shared pointer, so the store lives as long as the stream does.
  http::start_event_stream(res, [&ctx, store](http::EventSink& out) {
    // Read before the snapshot is built, so a change made while it is being built arrives again as
    // a later event instead of being lost.
    auto seq = store->current_seq();
    if (!out.typed("session_snapshot", {{"sessions", session_list(*store)}})) return;
    // The gap check compares the first seq in the batch with the last one seen. For example, seen
    // 10 and a batch starting at 13 means 11 and 12 are gone, so a fresh snapshot replaces the
    // whole batch.
    follow_changes(ctx, *store, seq, out,
                   [&](const std::vector<agent::SessionChange>& changes, std::uint64_t seen) {
                     // Fell behind the kept changes: the whole list again says it all.
                     if (changes.front().seq > seen + 1)
                       return out.typed("session_snapshot", {{"sessions", session_list(*store)}});
                     // A deleted session goes out as its id alone, since there is nothing left to
                     // read. For every other change the session is read again, and one that is
                     // gone by then is skipped without ending the stream.
                     for (const auto& c : changes) {
                       if (c.type == "session_deleted") {
                         if (!out.typed(c.type, {{"sessionId", c.session_id}})) return false;
                         continue;
                       }
                       auto session = store->get(c.session_id, false);
                       if (session && !out.typed(c.type, {{"session", *session}})) return false;
                     }
                     return true;
                   });
  });
}

void detail_stream(AppContext& ctx, std::shared_ptr<SessionStore> store, const std::string& id,
                   httplib::Response& res) {
  http::start_event_stream(res, [&ctx, store, id](http::EventSink& out) {
    // Same ordering as the index stream: the seq is read before the first state is sent.
    auto seq = store->current_seq();
    auto first = store->get(id, true);
    // A session already gone when the stream starts gets one session_deleted event, and the stream
    // ends.
    if (!first) {
      out.typed("session_deleted", {{"sessionId", id}});
      return;
    }
    if (!out.typed("session_state", {{"session", *first}})) return;
    follow_changes(ctx, *store, seq, out,
                   [&](const std::vector<agent::SessionChange>& changes, std::uint64_t) {
                     bool mine = false;
                     // Changes to other sessions are ignored. However many changes to this session
                     // a batch holds, one fresh session_state is sent after it, while a deletion
                     // sends session_deleted and ends the stream.
                     for (const auto& c : changes) {
                       if (c.session_id != id) continue;
                       if (c.type == "session_deleted") {
                         out.typed("session_deleted", {{"sessionId", id}});
                         return false;
                       }
                       mine = true;
                     }
                     if (!mine) return true;
                     auto now = store->get(id, true);
                     // A session that can no longer be read ends the stream.
                     return now.has_value() && out.typed("session_state", {{"session", *now}});
                   });
  });
}

// Follows a run's log from `from` to the next wait that the page answers with a new stream, or
// to the run's end. `first` (when not null) is sent before the run's own events.
void run_stream(AppContext& ctx, std::shared_ptr<agent::RunLog> log, std::size_t from, Json first,
                httplib::Response& res) {
  http::start_event_stream(res, [&ctx, log, from, first](http::EventSink& out) {
    if (!first.is_null() && !out.typed("session_state", first)) return;
    // pos counts the log entries already sent; each sent entry advances it by one.
    std::size_t pos = from;
    auto last_write = std::chrono::steady_clock::now();
    while (!ctx.jobs->stopping()) {
      bool closed = false;
      // Waits up to a second for entries from pos on; closed reports that the log will receive no
      // more.
      auto entries = log->read(pos, 1000ms, closed);
      for (const auto& e : entries) {
        // Each entry becomes an event named by its own type field, carrying its data field.
        if (!out.write(http::sse_typed_event(e.event["type"].get<std::string>(), e.event["data"])))
          return;
        ++pos;
        // A boundary entry is sent and then ends the stream, leaving the page to open the next
        // one.
        if (e.boundary) return;
      }
      if (!entries.empty()) {
        last_write = std::chrono::steady_clock::now();
      } else if (closed) {
        return;
      } else if (std::chrono::steady_clock::now() - last_write > kKeepalive) {
        if (!out.keepalive()) return;
        last_write = std::chrono::steady_clock::now();
      }
    }
  });
}

// A route that answers a waiting run: the id checked, the body read, errors as JSON.
using RunAction = std::function<Result<Json>(const std::string& id, const Json& body,
                                             const httplib::Request& req)>;
http::RawHandler run_action(RunAction action) {
  // The handler holds its own copy of the action. On a bad id or body it writes the error and
  // returns before calling the action, and a successful answer goes out with status 200.
  return [action](const httplib::Request& req, httplib::Response& res) {
    std::string id;
    if (!session_id_from(req, res, id)) return;
    bool ok = false;
    Json body = http::object_body(req, ok);
    if (!ok) return write_error(res, bad_request("Send a JSON object."));
    auto answer = action(id, body, req);
    if (!answer) return write_error(res, answer.error());
    http::write_json(res, 200, answer.value());
  };
}

}  // namespace

void register_agent_routes(http::Router& router, AppContext& ctx) {
  // Without a store, a catch-all route for each of GET, POST and DELETE under /api/agent/ answers
  // 503 with the reason, and no runtime or other agent route is set up.
  auto opened = SessionStore::open(*ctx.db);
  if (!opened) {
    log::error("agent sessions are unavailable: " + opened.error().message);
    for (const char* method : {"GET", "POST", "DELETE"})
      router.raw(
          method, R"(/api/agent/.*)",
          [message = opened.error().message](const httplib::Request&, httplib::Response& res) {
            write_error(res, Error{503, "Agent sessions are unavailable: " + message});
          });
    return;
  }
  std::shared_ptr<SessionStore> store = std::move(opened.value());

  // The runtime shares the store with the routes. close_interrupted_runs is called before any
  // route below is registered, so it finishes before a run can start through them.
  auto runtime = std::make_shared<agent::Runtime>(ctx, store);
  runtime->close_interrupted_runs();
  register_insight_routes(router, ctx, store);
  // Published on ctx so other parts of the server reach the same store and runtime.
  ctx.agent_sessions = store;
  ctx.agent_runtime = runtime;

  router.raw("GET", "/api/agent/skills", [](const httplib::Request&, httplib::Response& res) {
    http::write_json(res, 200, agent::skills_listing());
  });
  router.raw("POST", "/api/agent/execute",
             [&ctx, runtime, store](const httplib::Request& req, httplib::Response& res) {
               bool ok = false;
               Json body = http::object_body(req, ok);
               if (!ok) return write_error(res, bad_request("Send the run as a JSON object."));
               agent::Runtime::ExecuteRequest er;
               er.session_id = http::string_member(body, "sessionId");
               er.goal = http::string_member(body, "goal");
               er.anchor_id = http::string_member(body, "responseAnchorId");
               // The connection is taken from the X-Connection-Id header only, never from the
               // body.
               er.connection_id = req.get_header_value("X-Connection-Id");
               er.local_port = req.local_port;
               // selectedDomains is passed on only when it is an array; anything else is ignored.
               if (body.contains("selectedDomains") && body["selectedDomains"].is_array())
                 er.selected_domains = body["selectedDomains"];
               auto started = runtime->execute(er);
               if (!started) return write_error(res, started.error());
               // first is the run's log and second the position to stream from; no leading session
               // state is sent.
               run_stream(ctx, started.value().first, started.value().second, nullptr, res);
             });
  router.raw("GET", R"(/api/agent/sessions/([^/]+)/runtime-events)",
             [&ctx, runtime, store](const httplib::Request& req, httplib::Response& res) {
               std::string id;
               if (!session_id_from(req, res, id)) return;
               auto session = store->get(id, true);
               // An unknown session gets a 404 JSON body rather than a stream.
               if (!session)
                 return write_error(res, not_found("Session " + id + " does not exist."));
               auto live = runtime->live_log(id);
               if (!live) {
                 // Nothing runs: the state says it all, and the stream ends.
                 http::start_event_stream(res, [first = *session](http::EventSink& out) {
                   out.typed("session_state", {{"session", first}});
                 });
                 return;
               }
               // With a live run, the stream opens with the session's state and then follows the
               // log from the position live_log answers.
               run_stream(ctx, live->first, live->second, Json{{"session", *session}}, res);
             });
  router.raw("POST", R"(/api/agent/sessions/([^/]+)/clarification)",
             run_action([runtime](const std::string& id, const Json& b, const httplib::Request&) {
               return runtime->answer_clarification(id, http::string_member(b, "requestId"),
                                                    http::string_member(b, "answer"));
             }));
  router.raw("POST", R"(/api/agent/sessions/([^/]+)/plan/approve)",
             run_action([runtime](const std::string& id, const Json&, const httplib::Request&) {
               return runtime->approve_plan(id);
             }));
  router.raw("POST", R"(/api/agent/sessions/([^/]+)/plan/reject)",
             run_action([runtime](const std::string& id, const Json& b, const httplib::Request&) {
               return runtime->reject_plan(id, http::string_member(b, "reason"));
             }));
  router.raw("POST", R"(/api/agent/sessions/([^/]+)/plan/revise)",
             run_action([runtime](const std::string& id, const Json& b, const httplib::Request&) {
               return runtime->revise_plan(id, http::string_member(b, "revisionRequest"));
             }));
  router.raw(
      "POST", R"(/api/agent/sessions/([^/]+)/confirmations/([^/]+)/(approve|reject))",
      run_action([runtime](const std::string& id, const Json& b, const httplib::Request& req) {
        // Group 3 is approve or reject and group 2 is the confirmation id. modifiedArgs is passed
        // only on approval, as null when absent, and a rejection always passes null.
        const bool approve = req.matches[3].str() == "approve";
        return runtime->confirm(id, req.matches[2].str(), approve,
                                approve ? b.value("modifiedArgs", Json()) : Json(),
                                http::string_member(b, "reason"));
      }));
  router.raw(
      "POST", "/api/agent/confirm", [runtime](const httplib::Request& req, httplib::Response& res) {
        bool ok = false;
        Json b = http::object_body(req, ok);
        if (!ok) return write_error(res, bad_request("Send a JSON object."));
        // This route confirms by confirmation id alone, passing an empty session id to the
        // runtime.
        std::string cid = http::string_member(b, "confirmationId");
        if (cid.empty()) return write_error(res, bad_request("Name the confirmationId."));
        // approved must be a JSON boolean, so "true" as text or the number 1 is refused.
        auto answer = b.contains("approved") && b["approved"].is_boolean();
        if (!answer) return write_error(res, bad_request("Say approved: true or false."));
        const bool approve = b["approved"].get<bool>();
        auto r =
            runtime->confirm("", cid, approve, approve ? b.value("modifiedArgs", Json()) : Json(),
                             http::string_member(b, "reason"));
        if (!r) return write_error(res, r.error());
        http::write_json(res, 200, r.value());
      });
  router.raw("POST", R"(/api/agent/sessions/([^/]+)/acceptance/reject-and-continue)",
             run_action([runtime](const std::string& id, const Json& b, const httplib::Request&) {
               return runtime->reject_acceptance_and_continue(id,
                                                              http::string_member(b, "feedback"));
             }));
  router.raw("POST", R"(/api/agent/sessions/([^/]+)/stop)",
             run_action([runtime](const std::string& id, const Json&, const httplib::Request&) {
               return runtime->stop(id);
             }));
  // Run control: pause, go on, new instructions, plan edits, replans and checkpoints.
  router.raw("POST", R"(/api/agent/sessions/([^/]+)/interrupt)",
             run_action([runtime](const std::string& id, const Json&, const httplib::Request&) {
               return runtime->interrupt(id);
             }));
  router.raw("POST", R"(/api/agent/sessions/([^/]+)/resume)",
             run_action([runtime](const std::string& id, const Json&, const httplib::Request&) {
               return runtime->resume(id);
             }));
  router.raw("POST", R"(/api/agent/sessions/([^/]+)/message)",
             run_action([runtime](const std::string& id, const Json& b, const httplib::Request&) {
               return runtime->inject_message(id, http::string_member(b, "message"));
             }));
  router.raw("POST", R"(/api/agent/sessions/([^/]+)/plan/pause)",
             run_action([runtime](const std::string& id, const Json&, const httplib::Request&) {
               return runtime->pause_for_edit(id);
             }));
  router.raw("POST", R"(/api/agent/sessions/([^/]+)/plan/steps/insert)",
             run_action([runtime](const std::string& id, const Json& b, const httplib::Request&) {
               // An empty or missing afterStepId inserts the step at plan_edit::kStart.
               const std::string after = http::string_member(b, "afterStepId").empty()
                                             ? std::string(agent::plan_edit::kStart)
                                             : http::string_member(b, "afterStepId");
               // args is used only when it is an object; anything else becomes an empty object.
               const Json args =
                   b.contains("args") && b["args"].is_object() ? b["args"] : Json::object();
               // edit_plan hands the callback the plan and checklist, and an insert failure is
               // returned from it as the edit's status.
               return runtime->edit_plan(id, [&](Json& plan, Json& checklist) -> Status {
                 auto added = agent::plan_edit::insert_step(plan, checklist, after,
                                                            http::string_member(b, "description"),
                                                            http::string_member(b, "tool"), args);
                 if (!added) return added.error();
                 return {};
               });
             }));
  router.raw("POST", R"(/api/agent/sessions/([^/]+)/plan/steps/reorder)",
             run_action([runtime](const std::string& id, const Json& b,
                                  const httplib::Request&) -> Result<Json> {
               // Every entry is checked to be a string before edit_plan runs, so a bad list
               // changes nothing.
               if (!b.contains("stepOrder") || !b["stepOrder"].is_array())
                 return bad_request("Send stepOrder as a list of step ids.");
               std::vector<std::string> order;
               for (const auto& v : b["stepOrder"]) {
                 if (!v.is_string()) return bad_request("stepOrder holds step ids only.");
                 order.push_back(v.get<std::string>());
               }
               return runtime->edit_plan(id, [&](Json& plan, Json& checklist) {
                 return agent::plan_edit::reorder_steps(plan, checklist, order);
               });
             }));
  router.raw(
      "POST", R"(/api/agent/sessions/([^/]+)/plan/steps/([^/]+)/skip)",
      run_action([runtime](const std::string& id, const Json& b, const httplib::Request& req) {
        // The step id comes from capture group 2, and the optional reason from the body.
        const std::string step = req.matches[2].str();
        return runtime->edit_plan(id, [&](Json& plan, Json& checklist) {
          return agent::plan_edit::skip_step(plan, checklist, step,
                                             http::string_member(b, "reason"));
        });
      }));
  router.raw("POST", R"(/api/agent/sessions/([^/]+)/plan/resume)",
             run_action([runtime](const std::string& id, const Json&, const httplib::Request&) {
               return runtime->resume_from_edit(id);
             }));
  router.raw("POST", R"(/api/agent/sessions/([^/]+)/plan/replan)",
             [&ctx, runtime](const httplib::Request& req, httplib::Response& res) {
               std::string id;
               if (!session_id_from(req, res, id)) return;
               bool ok = false;
               Json b = http::object_body(req, ok);
               if (!ok) return write_error(res, bad_request("Send a JSON object."));
               // As with execute, the answer is the new run's stream. feedbackPoints defaults to
               // an empty array when absent.
               auto started = runtime->replan(id, http::string_member(b, "reason"),
                                              b.value("feedbackPoints", Json::array()));
               if (!started) return write_error(res, started.error());
               run_stream(ctx, started.value().first, started.value().second, nullptr, res);
             });
  router.raw("GET", R"(/api/agent/sessions/([^/]+)/checkpoints)",
             [runtime](const httplib::Request& req, httplib::Response& res) {
               std::string id;
               if (!session_id_from(req, res, id)) return;
               // Answered as plain JSON, not as a stream.
               auto list = runtime->list_checkpoints(id);
               if (!list) return write_error(res, list.error());
               http::write_json(res, 200, list.value());
             });
  router.raw("POST", R"(/api/agent/sessions/([^/]+)/resume/from-checkpoint)",
             run_action([runtime](const std::string& id, const Json& b,
                                  const httplib::Request&) -> Result<Json> {
               // An empty or missing checkpointId is refused before the runtime is asked.
               if (http::string_member(b, "checkpointId").empty())
                 return bad_request("Name the checkpointId.");
               return runtime->resume_from_checkpoint(id, http::string_member(b, "checkpointId"));
             }));

  // This path also fits the single-session pattern registered further down, with events as the id.
  router.raw("GET", "/api/agent/sessions/events",
             [&ctx, store](const httplib::Request&, httplib::Response& res) {
               index_stream(ctx, store, res);
             });
  router.raw("GET", "/api/agent/sessions",
             [store](const httplib::Request&, httplib::Response& res) {
               // Plain JSON form of the same list that the events stream opens with.
               http::write_json(res, 200, {{"sessions", session_list(*store)}});
             });
  router.raw("POST", "/api/agent/sessions",
             [store](const httplib::Request& req, httplib::Response& res) {
               bool ok = false;
               Json body = http::object_body(req, ok);
               if (!ok) return write_error(res, bad_request("Send the session as a JSON object."));
               SessionStore::CreateRequest create;
               create.id = http::string_member(body, "id");
               // type is set only when present, so otherwise the CreateRequest default stands.
               if (body.contains("type")) create.type = http::string_member(body, "type");
               create.title = http::string_member(body, "title");
               create.goal = http::string_member(body, "goal");
               create.project_name = http::string_member(body, "projectName");
               // The X-Connection-Id header wins; connectionId in the body is used only when the
               // header is empty or absent.
               create.connection_id = req.get_header_value("X-Connection-Id");
               if (create.connection_id.empty())
                 create.connection_id = http::string_member(body, "connectionId");
               auto session = store->create(create);
               if (!session) return write_error(res, session.error());
               http::write_json(res, 200, session.value());
             });
  router.raw("GET", R"(/api/agent/sessions/([^/]+)/events)",
             [&ctx, store](const httplib::Request& req, httplib::Response& res) {
               std::string id;
               if (!session_id_from(req, res, id)) return;
               // Checked first so an unknown id gets a 404 body instead of an opened stream;
               // detail_stream still handles a deletion that happens in between.
               if (!store->get(id, false))
                 return write_error(res, not_found("Session " + id + " does not exist."));
               detail_stream(ctx, store, id, res);
             });
  router.raw("GET", R"(/api/agent/sessions/([^/]+))",
             [store](const httplib::Request& req, httplib::Response& res) {
               std::string id;
               if (!session_id_from(req, res, id)) return;
               auto session = store->get(id, true);
               if (!session)
                 return write_error(res, not_found("Session " + id + " does not exist."));
               http::write_json(res, 200, *session);
             });
  router.raw("DELETE", R"(/api/agent/sessions/([^/]+))",
             [store, runtime](const httplib::Request& req, httplib::Response& res) {
               std::string id;
               if (!session_id_from(req, res, id)) return;
               // A run of a deleted session has nobody left to answer it.
               if (store->get(id, false)) (void)runtime->stop(id);
               // stop's outcome is discarded, so a session whose run cannot be stopped is still
               // removed; a failed remove is answered with its error.
               if (auto s = store->remove(id); !s) return write_error(res, s.error());
               http::write_json(res, 200, {{"success", true}});
             });
}

}  // namespace dravik
