// Run control over HTTP: pause and resume, new instructions, plan edits, replans, acceptance
// feedback and checkpoints (across a restart of the server too).
#include <gtest/gtest.h>

#include "agent_run_support.h"

namespace dravik::test {
namespace {

// A query that keeps its job busy for a moment: a pause asked for meanwhile lands at the end of
// that turn, never before it.
const char* kSlowCount =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2500000) "
    "SELECT COUNT(*) AS n FROM c";

// A scripted-model rule keyed on the text of the last user message; when it applies, the model
// answers with these tool calls.
Json rule_user(const std::string& text, const Json& calls) {
  return Json{{"match", {{"lastUser", text}}}, {"reply", {{"toolCalls", calls}}}};
}

// The JSON dump of the messages in the model's latest request, used for substring checks on what
// the model was shown; requests() must not be empty here.
std::string last_request_text(ScriptedModel& model) {
  return model.requests().back()["body"]["messages"].dump();
}

TEST_F(AgentRun, InterruptPausesResumeGoesOnAndGuidanceSteersTheRun) {
  // The first rule answers the injected guidance with finish, turn 1 gives a one-step plan, and
  // the rule with an empty match answers the other turns with the slow query, so the run stays
  // busy until it is steered.
  model_->set_rules(Json::array(
      {rule_user("改为只统计",
                 Json::array({call_tool("finish", {{"summary", "只统计了 paid。"}})})),
       rule_turn(1, plan_of({{"统计订单", "executeQuery"}})),
       {{"match", Json::object()},
        {"reply",
         {{"toolCalls", Json::array({call_tool("executeQuery", {{"sql", kSlowCount}})})}}}}}));
  const std::string id = new_session();
  auto run = approved_run(id, "分析订单");
  // Waiting for query_status makes the interrupt arrive while the slow query is running, so the
  // pause takes effect at the end of that turn.
  ASSERT_TRUE(run->wait_for("query_status"));
  auto paused = post("/api/agent/sessions/" + id + "/interrupt");
  ASSERT_EQ(paused.status, 200) << paused.raw;
  EXPECT_EQ(paused.body["paused"], true);
  // all() reads the first stream to its end; the pause closes it with mode_changed, which comes
  // after that turn's tool_result and step_complete.
  auto first = run->all();
  EXPECT_EQ(first.back()["type"], "mode_changed") << joined(types(first));
  EXPECT_EQ(first.back()["data"]["runState"], "paused");
  EXPECT_TRUE(in_order(types(first), {"tool_result", "step_complete", "mode_changed"}));
  EXPECT_EQ(session(id)["runState"], "paused");
  // Paused is not waiting for an approval or a confirmation.
  EXPECT_EQ(post("/api/agent/sessions/" + id + "/plan/approve").status, 409);

  auto resumed = post("/api/agent/sessions/" + id + "/resume");
  ASSERT_EQ(resumed.status, 200) << resumed.raw;
  EXPECT_EQ(resumed.body["resumed"], true);
  EXPECT_EQ(resumed.body["resumeType"], "paused_run");
  // After the resume, a new runtime-events stream follows the run, and it opens with a
  // session_state event.
  RunStream second(*server_, "GET", "/api/agent/sessions/" + id + "/runtime-events");
  ASSERT_TRUE(second.wait_for("query_status"));
  ASSERT_EQ(post("/api/agent/sessions/" + id + "/interrupt").body["paused"], true);
  auto events = second.all();
  EXPECT_EQ(events.front()["type"], "session_state");
  EXPECT_EQ(events.back()["data"]["runState"], "paused") << joined(types(events));

  // A message sent while the run is paused is injected and starts the run again; the rule keyed on
  // this text makes the model finish, and the check on last_request_text shows that the model
  // received it.
  auto injected =
      post("/api/agent/sessions/" + id + "/message", {{"message", "改为只统计 paid 状态"}});
  ASSERT_EQ(injected.status, 200) << injected.raw;
  EXPECT_EQ(injected.body["injected"], true);
  RunStream third(*server_, "GET", "/api/agent/sessions/" + id + "/runtime-events");
  auto done = third.all();
  ASSERT_EQ(done.back()["type"], "complete") << joined(types(done));
  EXPECT_EQ(done.back()["data"]["summary"], "只统计了 paid。");
  EXPECT_NE(last_request_text(*model_).find("改为只统计 paid 状态"), std::string::npos);
  EXPECT_EQ(session(id)["runState"], "completed");

  // Out of order once the run has ended: clear errors, nothing changes.
  EXPECT_EQ(post("/api/agent/sessions/" + id + "/resume").status, 409);
  // Once the run has completed, each control endpoint answers 409; a late message is not an error
  // but is declined with reason no_active_run, and an unknown session is a 404.
  EXPECT_EQ(post("/api/agent/sessions/" + id + "/interrupt").status, 409);
  EXPECT_EQ(post("/api/agent/sessions/" + id + "/plan/pause").status, 409);
  auto late = post("/api/agent/sessions/" + id + "/message", {{"message", "还在吗"}});
  EXPECT_EQ(late.body["injected"], false);
  EXPECT_EQ(late.body["reason"], "no_active_run");
  EXPECT_EQ(post("/api/agent/sessions/missing-one/resume").status, 404);
}

TEST_F(AgentRun, PausedPlanIsEditedThenRunsInItsNewOrder) {
  // A three-step plan, the slow query for step 1, then the turns that answer the edited plan; the
  // pause during step 1 leaves that step completed.
  model_->set_rules(Json::array(
      {rule_turn(1, plan_of({{"数一数", "executeQuery"},
                             {"读取 orders 结构", "getTableSchema"},
                             {"列出表", "listTables"}})),
       rule_turn(2, Json::array({call_tool("executeQuery", {{"sql", kSlowCount}})})),
       rule_turn(3, Json::array({call_tool("getTableStatistics", {{"table", "orders"}})})),
       rule_turn(4, Json::array({call_tool("listTables", Json::object())})),
       rule_turn(5, Json::array({call_tool("finish", {{"summary", "按编辑后的计划完成。"}})}))}));
  const std::string id = new_session();
  auto run = approved_run(id, "分析订单");
  ASSERT_TRUE(run->wait_for("query_status"));
  auto paused = post("/api/agent/sessions/" + id + "/plan/pause");
  ASSERT_EQ(paused.status, 200) << paused.raw;
  auto first = run->all();
  ASSERT_EQ(first.back()["type"], "plan_paused_for_edit") << joined(types(first));
  Json s = session(id);
  EXPECT_EQ(s["runState"], "paused_for_plan_edit");
  EXPECT_EQ(s["planApprovalStatus"], "editing");
  ASSERT_EQ(s["plan"]["steps"][0]["status"], "completed");

  const std::string base = "/api/agent/sessions/" + id + "/plan/steps/";
  // Steps that ran stay as they are; unknown steps and tools are named.
  EXPECT_EQ(post(base + "step-1/skip", {{"reason", "x"}}).status, 409);
  EXPECT_EQ(post(base + "step-9/skip").status, 404);
  EXPECT_EQ(post(base + "insert",
                 {{"afterStepId", "step-1"}, {"description", "x"}, {"tool", "listTables"}})
                .status,
            409);
  EXPECT_EQ(
      post(base + "insert", {{"afterStepId", "step-3"}, {"description", "x"}, {"tool", "dropAll"}})
          .status,
      400);
  EXPECT_EQ(post(base + "reorder", {{"stepOrder", {"step-1", "step-3"}}}).status, 409);

  auto skipped = post(base + "step-2/skip", {{"reason", "不需要"}});
  ASSERT_EQ(skipped.status, 200) << skipped.raw;
  EXPECT_EQ(skipped.body["plan"]["steps"][1]["status"], "skipped");
  auto inserted = post(base + "insert", {{"afterStepId", "step-3"},
                                         {"description", "统计 orders 表"},
                                         {"tool", "getTableStatistics"},
                                         {"args", Json::object()}});
  ASSERT_EQ(inserted.status, 200) << inserted.raw;
  ASSERT_EQ(inserted.body["plan"]["steps"].size(), 4u);
  const std::string added = inserted.body["plan"]["steps"][3]["id"];
  // The reorder names only the steps still to run, so the completed step-1 and the skipped step-2
  // keep their places and the inserted step moves ahead of step-3.
  auto reordered = post(base + "reorder", {{"stepOrder", {added, "step-3"}}});
  ASSERT_EQ(reordered.status, 200) << reordered.raw;
  std::vector<std::string> order;
  for (const auto& st : reordered.body["plan"]["steps"]) order.push_back(st["id"]);
  EXPECT_EQ(order, (std::vector<std::string>{"step-1", "step-2", added, "step-3"}));
  // The checklist follows the edited plan, so its third entry is the inserted step.
  EXPECT_EQ(reordered.body["checklist"][2]["title"], "统计 orders 表");

  auto resumed = post("/api/agent/sessions/" + id + "/plan/resume");
  ASSERT_EQ(resumed.status, 200) << resumed.raw;
  EXPECT_EQ(resumed.body["resumed"], true);
  RunStream rest(*server_, "GET", "/api/agent/sessions/" + id + "/runtime-events");
  auto events = rest.all();
  ASSERT_EQ(events.back()["type"], "complete") << joined(types(events));
  std::vector<std::string> tools;
  for (const auto& e : events)
    if (e["type"] == "tool_result") tools.push_back(e["data"]["tool"]);
  // The slow query ran before the pause, so this stream shows only turns 3 to 5; statistics comes
  // before listTables, and getTableSchema, which was skipped, never runs.
  EXPECT_EQ(tools, (std::vector<std::string>{"getTableStatistics", "listTables", "finish"}));
  // The model read the edited plan before it went on.
  bool told = false;
  // The model must have been sent the notice of the edit, with the skipped step marked and named,
  // in at least one request.
  for (const auto& r : model_->requests()) {
    auto text = r["body"]["messages"].dump();
    if (text.find("用户编辑了计划") != std::string::npos &&
        text.find("[已跳过] 读取 orders 结构") != std::string::npos)
      told = true;
  }
  EXPECT_TRUE(told);
  s = session(id);
  std::vector<std::string> statuses;
  for (const auto& st : s["plan"]["steps"]) statuses.push_back(st["status"]);
  EXPECT_EQ(statuses, (std::vector<std::string>{"completed", "skipped", "completed", "completed"}));
  // Once the plan has completed, resuming it again is a 409.
  EXPECT_EQ(post("/api/agent/sessions/" + id + "/plan/resume").status, 409);
}

// A run that writes, then waits for the user to accept its result.
std::unique_ptr<RunStream> run_to_acceptance(const std::string& id, const std::string& table) {
  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros return void and cannot be used in
  // a function that returns a value; table only labels a failure.
  auto run = AgentRun::approved_run(id, "复制订单");
  EXPECT_TRUE(run->wait_for("tool_confirmation_required"));
  std::string cid = run->first("tool_confirmation_required")["confirmationId"];
  EXPECT_EQ(
      AgentRun::post("/api/agent/sessions/" + id + "/confirmations/" + cid + "/approve").status,
      200);
  EXPECT_TRUE(run->wait_for("acceptance_required")) << table;
  return run;
}

TEST_F(AgentRun, PlanAwaitingApprovalIsEditedAndResumingApprovesTheEditedPlan) {
  // This run stops at awaiting_plan_approval after planning; the pause turns the pending approval
  // into an edit, and resuming the edit approves the edited plan.
  model_->set_rules(Json::array(
      {rule_turn(1, plan_of({{"统计订单", "executeQuery"},
                             {"读取 orders 结构", "getTableSchema"},
                             {"列出表", "listTables"}})),
       rule_turn(2, Json::array({call_tool("executeQuery",
                                           {{"sql", "SELECT COUNT(*) AS n FROM orders"}})})),
       rule_turn(3, Json::array({call_tool("listTables", Json::object())})),
       rule_turn(4, Json::array({call_tool("getTableStatistics", {{"table", "orders"}})})),
       rule_turn(5, Json::array({call_tool("finish", {{"summary", "按编辑后的计划完成。"}})}))}));
  const std::string id = new_session();
  RunStream planning(*server_, "POST", "/api/agent/execute", execute_body(id, "分析订单"));
  auto planned = planning.all();
  ASSERT_EQ(planned.back()["data"]["runState"], "awaiting_plan_approval");

  auto paused = post("/api/agent/sessions/" + id + "/plan/pause");
  ASSERT_EQ(paused.status, 200) << paused.raw;
  Json s = session(id);
  EXPECT_EQ(s["runState"], "paused_for_plan_edit");
  EXPECT_EQ(s["planApprovalStatus"], "editing");
  // A second pause while editing changes nothing; approving is done by resuming the edit.
  EXPECT_EQ(post("/api/agent/sessions/" + id + "/plan/pause").status, 200);
  EXPECT_EQ(post("/api/agent/sessions/" + id + "/plan/approve").status, 409);

  const std::string base = "/api/agent/sessions/" + id + "/plan/steps/";
  ASSERT_EQ(post(base + "step-2/skip").status, 200);
  auto inserted = post(base + "insert", {{"afterStepId", "step-3"},
                                         {"description", "统计 orders 表"},
                                         {"tool", "getTableStatistics"}});
  ASSERT_EQ(inserted.status, 200) << inserted.raw;

  auto resumed = post("/api/agent/sessions/" + id + "/plan/resume");
  ASSERT_EQ(resumed.status, 200) << resumed.raw;
  RunStream rest(*server_, "GET", "/api/agent/sessions/" + id + "/runtime-events");
  auto events = rest.all();
  ASSERT_EQ(events.back()["type"], "complete") << joined(types(events));
  EXPECT_TRUE(in_order(types(events), {"plan_approved", "tool_result", "complete"}));
  std::vector<std::string> tools;
  for (const auto& e : events)
    if (e["type"] == "tool_result") tools.push_back(e["data"]["tool"]);
  // All four tools run here, executeQuery included, because no step had run before the edit; the
  // inserted step after step-3 makes getTableStatistics come last, before finish.
  EXPECT_EQ(tools, (std::vector<std::string>{"executeQuery", "listTables", "getTableStatistics",
                                             "finish"}));
  bool told = false;
  for (const auto& r : model_->requests())
    if (r["body"]["messages"].dump().find("[已跳过] 读取 orders 结构") != std::string::npos)
      told = true;
  EXPECT_TRUE(told);
  s = session(id);
  EXPECT_EQ(s["planApprovalStatus"], "approved");
  std::vector<std::string> statuses;
  for (const auto& st : s["plan"]["steps"]) statuses.push_back(st["status"]);
  EXPECT_EQ(statuses, (std::vector<std::string>{"completed", "skipped", "completed", "completed"}));
  // The approval made by resuming the edit is a checkpoint like any other.
  auto list = api_call(*server_, "GET", "/api/agent/sessions/" + id + "/checkpoints").body;
  bool approved_checkpoint = false;
  // The approval made by resuming the edit must appear among the checkpoints with the reason
  // plan_approved.
  for (const auto& c : list["checkpoints"])
    if (c["contextData"]["phaseCheckpointReason"] == "plan_approved") approved_checkpoint = true;
  EXPECT_TRUE(approved_checkpoint) << list.dump();
}

TEST_F(AgentRun, AcceptanceRejectedRunGoesOnWithFeedbackOrPlansAgain) {
  // The rules take the table name as a parameter so that each session's CREATE TABLE makes a new
  // table; the two rules keyed on user text answer the rejection feedback with finish and the
  // replan with a one-step read-only plan.
  auto rules = [](const std::string& table) {
    return Json::array(
        {rule_user("用户要求重新规划", plan_of({{"只读核对", "listTables"}})),
         rule_user("用户暂未接受结果",
                   Json::array({call_tool("finish", {{"summary", "已补充行数统计。"}})})),
         rule_turn(1, plan_of({{"复制订单", "executeQuery"}})),
         rule_turn(
             2, Json::array({call_tool("executeQuery",
                                       {{"sql", "CREATE TABLE " + table +
                                                    " AS SELECT order_id FROM orders LIMIT 3"}})})),
         rule_turn(3, Json::array({call_tool("finish", {{"summary", "已复制。"}})}))});
  };
  model_->set_rules(rules("accept_copy_a"));
  const std::string id = new_session();
  auto run = run_to_acceptance(id, "accept_copy_a");
  // Feedback made only of whitespace is refused with 400 before anything changes.
  EXPECT_EQ(post("/api/agent/sessions/" + id + "/acceptance/reject-and-continue",
                 {{"feedback", " "}, {"mode", "continue"}})
                .status,
            400);
  auto cont = post("/api/agent/sessions/" + id + "/acceptance/reject-and-continue",
                   {{"feedback", "再统计一下行数"}, {"mode", "continue"}});
  ASSERT_EQ(cont.status, 200) << cont.raw;
  EXPECT_TRUE(cont.body["session"].is_object());
  // The run goes on behind the stream that showed the acceptance.
  auto all = run->all();
  EXPECT_EQ(all.back()["type"], "complete") << joined(types(all));
  EXPECT_EQ(session(id)["runState"], "completed");
  EXPECT_EQ(session(id)["result"], "已补充行数统计。");
  // The feedback is kept in the session's messages, tagged acceptance_rejected.
  EXPECT_NE(session(id)["messages"].dump().find("[acceptance_rejected] 再统计一下行数"),
            std::string::npos);

  model_->set_rules(rules("accept_copy_b"));
  const std::string other = new_session();
  auto second = run_to_acceptance(other, "accept_copy_b");
  // An empty replan reason is refused with 400.
  EXPECT_EQ(post("/api/agent/sessions/" + other + "/plan/replan", {{"reason", ""}}).status, 400);
  // The replan answers as a stream and leaves the session awaiting approval of the new plan; the
  // model sees the reason and the feedback points joined with a full-width semicolon.
  RunStream replan(*server_, "POST", "/api/agent/sessions/" + other + "/plan/replan",
                   Json{{"reason", "换个只读的方法"}, {"feedbackPoints", {"不要再写表"}}}.dump());
  auto planned = replan.all();
  EXPECT_TRUE(in_order(types(planned), {"plan_start", "plan", "replan_result", "mode_changed"}))
      << joined(types(planned));
  Json result = replan.first("replan_result");
  EXPECT_EQ(result["plan"]["steps"][0]["tool"], "listTables");
  Json s = session(other);
  EXPECT_EQ(s["runState"], "awaiting_plan_approval");
  EXPECT_EQ(s["plan"]["steps"][0]["description"], "只读核对");
  EXPECT_NE(last_request_text(*model_).find("换个只读的方法；不要再写表"), std::string::npos);
  // Stopping the other session, which is still waiting for plan approval, must succeed with 200.
  EXPECT_EQ(post("/api/agent/sessions/" + other + "/stop").status, 200);
}

// Runs a real server process on a temporary data directory, twice, to show that checkpoints and
// the conversation survive a restart; turn 2 has no turn rule, because the revised two-step plan
// comes from the rule keyed on user text.
TEST(AgentCheckpoints, TakenAtApprovalRevisionAndConfirmationAndResumedAfterARestart) {
  ScriptedModel model;
  ASSERT_TRUE(model.started());
  model.set_rules(Json::array(
      {rule_user("已从检查点恢复",
                 Json::array({call_tool("finish", {{"summary", "从检查点恢复后完成。"}})})),
       rule_user("修订计划",
                 plan_of({{"读取 orders 结构", "getTableSchema"}, {"复制订单", "executeQuery"}})),
       rule_turn(1, plan_of({{"复制订单", "executeQuery"}})),
       rule_turn(3, Json::array({call_tool("getTableSchema", {{"table", "orders"}})})),
       rule_turn(4,
                 Json::array({call_tool(
                     "executeQuery",
                     {{"sql", "CREATE TABLE ckpt_copy AS SELECT order_id FROM orders LIMIT 3"}})})),
       rule_turn(5, Json::array({call_tool("finish", {{"summary", "已复制。"}})}))}));
  TempDir dir;
  // The session ids are fixed so that the second server can address the same sessions.
  const std::string id = "agent-ckpt-1", other = "agent-ckpt-2";
  std::string approved_checkpoint;
  {
    ServerProcess server(ServerProcess::Launch{.data_dir = dir.path(), .sample_data = true});
    ASSERT_TRUE(server.wait_started());
    std::string connection = AgentRun::ready_connection(server);
    AgentRun::configure(server, model);
    for (const auto& s : {id, other})
      ASSERT_EQ(api_call(server, "POST", "/api/agent/sessions",
                         Json{{"type", "agent"}, {"id", s}}.dump(), connection)
                    .status,
                200);
    auto call = [&](const std::string& path, const Json& body = Json::object()) {
      return api_call(server, "POST", "/api/agent/sessions/" + id + path, body.dump());
    };
    RunStream planning(server, "POST", "/api/agent/execute",
                       Json{{"sessionId", id}, {"goal", "分析并复制订单"}}.dump());
    planning.all();
    ASSERT_EQ(call("/plan/revise", {{"revisionRequest", "先读表结构"}}).status, 200);
    ASSERT_EQ(call("/plan/approve").status, 200);
    // A plan that is already approved cannot be approved again.
    EXPECT_EQ(call("/plan/approve").status, 409);  // approved once is enough
    RunStream run(server, "POST", "/api/agent/execute", Json{{"sessionId", id}}.dump());
    ASSERT_TRUE(run.wait_for("tool_confirmation_required"));
    std::string cid = run.first("tool_confirmation_required")["confirmationId"];
    ASSERT_EQ(call("/confirmations/" + cid + "/approve").status, 200);
    ASSERT_TRUE(run.wait_for("acceptance_required"));

    auto list = api_call(server, "GET", "/api/agent/sessions/" + id + "/checkpoints");
    ASSERT_EQ(list.status, 200) << list.raw;
    std::vector<std::string> reasons;
    for (const auto& c : list.body["checkpoints"]) {
      reasons.push_back(c["contextData"]["phaseCheckpointReason"]);
      EXPECT_EQ(c["sessionId"], id);
      // The checkpoint listing leaves out the state field.
      EXPECT_FALSE(c.contains("state"));
      if (reasons.back() == "plan_approved") {
        approved_checkpoint = c["id"];
        // The plan_approved checkpoint is in act mode and holds two checklist entries, one for
        // each step of the revised plan.
        EXPECT_EQ(c["mode"], "act");
        EXPECT_EQ(c["checklistSnapshot"].size(), 2u);
      }
    }
    // The checkpoints are listed newest first: the confirmation, then the approval, then the
    // revision.
    EXPECT_EQ(reasons,
              (std::vector<std::string>{"tool_confirmed", "plan_approved", "plan_revised"}));
    // The first server must report 0 when it stops.
    EXPECT_EQ(server.stop(), 0);
  }
  ServerProcess again(ServerProcess::Launch{.data_dir = dir.path(), .sample_data = true});
  ASSERT_TRUE(again.wait_started());
  AgentRun::ready_connection(again);
  auto call = [&](const std::string& session, const std::string& path,
                  const Json& body = Json::object()) {
    return api_call(again, "POST", "/api/agent/sessions/" + session + path, body.dump());
  };
  // After the restart, the session that was waiting for acceptance reads failed; its three
  // checkpoints are still there, and a plain resume is a 409.
  ASSERT_EQ(api_call(again, "GET", "/api/agent/sessions/" + id).body["runState"], "failed");
  EXPECT_EQ(api_call(again, "GET", "/api/agent/sessions/" + id + "/checkpoints")
                .body["checkpoints"]
                .size(),
            3u);
  EXPECT_EQ(call(id, "/resume").status, 409);
  // A checkpoint belongs to its own session.
  EXPECT_EQ(call(other, "/resume/from-checkpoint", {{"checkpointId", approved_checkpoint}}).status,
            404);
  EXPECT_EQ(call(id, "/resume/from-checkpoint", {{"checkpointId", "ckpt-nope"}}).status, 404);

  // Restoring puts the session in paused with the approved plan's steps pending again; the restore
  // itself does not run anything.
  auto restored = call(id, "/resume/from-checkpoint", {{"checkpointId", approved_checkpoint}});
  ASSERT_EQ(restored.status, 200) << restored.raw;
  Json s = restored.body["session"];
  EXPECT_EQ(s["runState"], "paused");
  ASSERT_EQ(s["plan"]["steps"].size(), 2u);
  EXPECT_EQ(s["plan"]["steps"][0]["status"], "pending");
  EXPECT_EQ(s["checklist"].size(), 2u);
  // The resume that follows reports resumeType checkpoint, unlike the paused_run of an ordinary
  // pause.
  auto resumed = call(id, "/resume");
  ASSERT_EQ(resumed.status, 200) << resumed.raw;
  EXPECT_EQ(resumed.body["resumeType"], "checkpoint");
  RunStream follow(again, "GET", "/api/agent/sessions/" + id + "/runtime-events");
  auto events = follow.all();
  ASSERT_EQ(events.back()["type"], "complete") << joined(types(events));
  EXPECT_TRUE(
      in_order(types(events), {"resumed", "checklist_restored", "mode_changed", "complete"}));
  Json r;
  for (const auto& e : events)
    if (e["type"] == "resumed") r = e["data"];
  EXPECT_EQ(r["checkpointId"], approved_checkpoint);
  EXPECT_EQ(r["plan"]["steps"].size(), 2u);
  // The approved plan ran as it stood: nothing was planned again, and the timings say so.
  EXPECT_FALSE(in_order(types(events), {"plan_start"}));
  Json timings;
  for (const auto& e : events)
    if (e["type"] == "plan") timings = e["data"]["timings"];
  EXPECT_EQ(timings["resumedFromApproved"], true) << timings.dump();
  EXPECT_EQ(api_call(again, "GET", "/api/agent/sessions/" + id)
                .body["executionView"]["timings"]["resumedFromApproved"],
            true);
  // The conversation came back with the plan: the model saw the goal, the revision and the
  // approval.
  auto text = model.requests().back()["body"]["messages"].dump();
  // The model's last request carries the goal, the revision, the approval notice and the resume
  // notice that the finish rule is keyed on.
  for (const char* part : {"分析并复制订单", "先读表结构", "计划已批准", "已从检查点恢复"})
    EXPECT_NE(text.find(part), std::string::npos) << part;
  EXPECT_EQ(api_call(again, "GET", "/api/agent/sessions/" + id).body["runState"], "completed");
  // A completed run cannot be resumed.
  EXPECT_EQ(call(id, "/resume").status, 409);
}

}  // namespace
}  // namespace dravik::test
