// The run's guards, each set off once by a scripted model turn; read-only tools side by side;
// the provenance of a run.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "agent_run_support.h"

namespace dravik::test {
namespace {

// Builds a single executeQuery call whose only argument is the given SQL text; every SQL-driven
// case below uses it.
Json sql_call(const std::string& sql) { return one("executeQuery", {{"sql", sql}}); }

// Each field of `want` is in `got`: equal, or for texts starting with "~" containing the rest.
bool has_fields(const Json& got, const Json& want, std::string& why) {
  // Only the keys of `want` are walked, so extra keys in `got` never fail the check and an empty
  // `want` passes. It stops at the first failing key, leaving `why` describing just that key.
  for (const auto& [k, v] : want.items()) {
    if (!got.contains(k)) {
      why = "missing " + k;
      return false;
    }
    // rfind("~", 0) == 0 is a prefix test: a string value starting with "~" asks for a substring
    // match instead of equality. For example, want {"error": "~sql"} passes when got["error"] is
    // "missing sql".
    if (v.is_string() && v.get<std::string>().rfind("~", 0) == 0) {
      std::string part = v.get<std::string>().substr(1);
      // The search runs over got[k].dump(), the JSON text rather than the raw value. A part can
      // therefore reach into arrays and objects, and it must be written with JSON quoting. That is
      // why the textCodes patterns below are JSON fragments with quoted keys.
      if (got[k].dump().find(part) == std::string::npos) {
        why = k + " lacks " + part + ": " + got[k].dump();
        return false;
      }
    } else if (got[k] != v) {
      // Falls back to Json equality, so the type counts: 1 and "1" differ, and an array must match
      // element by element.
      why = k + " is " + got[k].dump() + ", not " + v.dump();
      return false;
    }
  }
  return true;
}

// One scripted run: the goal, the model's replies, whether to approve the plan, and the event
// whose data must carry `fields`.
struct GuardCase {
  const char* name;
  std::string goal;
  std::vector<Json> turns;  // the model's calls, turn by turn from 1
  bool approve;             // false: the fast path runs the plan without approval
  // Type of the event to inspect; if it appears more than once, the last occurrence is the one
  // checked.
  std::string event;
  // The `want` side passed to has_fields: exact values, or "~"-prefixed texts that only need to be
  // contained.
  Json fields;
  std::string last;  // the run's last event
};

// Each case scripts the model, starts a run, approves and resumes it when it waits for approval,
// then checks the chosen event's fields and the type of the final event.
TEST_F(AgentRun, EachGuardFindsItsCaseAndReportsItsFields) {
  const std::vector<GuardCase> cases = {
      {"arguments refused",
       "分析订单",
       {plan_of({{"查询", "executeQuery"}}), one("executeQuery", {{"sql", 42}}), finish()},
       true,
       "tool_schema_validation_blocked",
       {{"tool", "executeQuery"}, {"error", "~sql"}},
       "complete"},
      {"arguments with extra names",
       "分析表",
       {plan_of({{"列出表", "listTables"}}),
        one("listTables", {{"schema", "default"}, {"verbose", true}}), finish()},
       true,
       "tool_schema_validation_warning",
       {{"tool", "listTables"},
        {"warnings", "~verbose"},
        {"textCodes",
         R"(~{"code":"guard.unknownArgument","params":{"name":"verbose","tool":"listTables"}})"}},
       "complete"},
      {"SQL the engine cannot prepare",
       "分析订单",
       {plan_of({{"查询", "executeQuery"}}), sql_call("SELECT no_such_column FROM orders LIMIT 3"),
        finish()},
       true,
       "sql_verification_blocked",
       {{"tool", "executeQuery"}, {"error", "~no_such_column"}, {"sqlPreview", "~no_such_column"}},
       "complete"},
      {"SELECT star",
       "分析客户",
       {plan_of({{"查询", "executeQuery"}}), sql_call("SELECT * FROM customers LIMIT 3"), finish()},
       true,
       "sql_verification_warning",
       {{"tool", "executeQuery"},
        {"warning", "~SELECT *"},
        {"textCodes", R"(~"warning":{"code":"guard.selectStar")"}},
       "complete"},
      {"large table without LIMIT",
       "分析订单",
       {plan_of({{"查询", "executeQuery"}}), sql_call("SELECT order_id FROM orders"), finish()},
       true,
       "sql_lint_warnings",
       {{"tool", "executeQuery"},
        {"count", 1},
        {"warnings", "~LIMIT"},
        {"textCodes", R"(~"code":"guard.largeWithoutLimit","params":{"rows":")"}},
       "complete"},
      {"partitioned table without a partition filter",
       "分析事件",
       {plan_of({{"查询", "executeQuery"}}), sql_call("SELECT event_id FROM events LIMIT 5"),
        finish()},
       true,
       "sql_lint_warnings",
       {{"warnings", "~ds"},
        {"textCodes",
         R"(~{"code":"guard.partitionUnfiltered","params":{"columns":"ds","table":"events"}})"}},
       "complete"},
      {"empty result",
       "分析订单",
       {plan_of({{"查询", "executeQuery"}}),
        sql_call("SELECT order_id FROM orders WHERE order_id < 0 LIMIT 5"), finish()},
       true,
       "result_assessment_block",
       {{"tool", "executeQuery"},
        {"deferredAction", "rewrite_query"},
        {"reason", "~0 行"},
        {"textCodes", R"(~"reason":{"code":"guard.emptyResult")"}},
       "complete"},
      {"plan order",
       "分析订单",
       {plan_of({{"读取表结构", "getTableSchema"}, {"查询", "executeQuery"}}),
        sql_call("SELECT COUNT(*) AS n FROM orders"), finish()},
       true,
       "plan_step_order_blocked",
       {{"tool", "executeQuery"},
        {"expectedPlanStepIndex", 0},
        {"expectedDescription", "读取表结构"},
        {"textCodes", R"(~{"code":"guard.planNeedsStep","params":{"step":"读取表结构"}})"}},
       "complete"},
      {"tool repeated after its step",
       "画订单状态图",
       {plan_of({{"查询", "executeQuery"}, {"画图", "generateChart"}}),
        sql_call("SELECT status, COUNT(*) AS n FROM orders GROUP BY status"),
        one("generateChart", {{"chartType", "bar"}, {"xAxis", "status"}, {"yAxis", {"n"}}}),
        one("generateChart", {{"chartType", "pie"}, {"xAxis", "status"}, {"yAxis", {"n"}}}),
        finish()},
       true,
       "unexpected_tool_blocked",
       {{"tool", "generateChart"},
        {"expectedTool", "finish"},
        {"textCodes", R"(~"reason":{"code":"guard.planDone")"}},
       "complete"},
      {"missing deliverable at finish",
       "画订单状态图",
       {plan_of({{"查询", "executeQuery"}}),
        sql_call("SELECT status, COUNT(*) AS n FROM orders GROUP BY status"), finish("没画图"),
        one("generateChart", {{"chartType", "bar"}, {"xAxis", "status"}, {"yAxis", {"n"}}}),
        finish("画好了")},
       true,
       "completion_guard_blocked",
       {{"missingDeliverables", {"CHART"}},
        {"attempts", 1},
        {"blockCode", "missing_deliverables"},
        {"reason", "~可视化图表"},
        {"textCodes",
         R"(~"reason":{"code":"guard.needDeliverables","params":{"items":[{"code":"guard.deliverable","params":{"code":"CHART"}}]}})"}},
       "complete"},
      {"finish deferred",
       "画订单状态图",
       {plan_of({{"查询", "executeQuery"}}),
        sql_call("SELECT status, COUNT(*) AS n FROM orders GROUP BY status"), finish("没画图"),
        one("generateChart", {{"chartType", "bar"}, {"xAxis", "status"}, {"yAxis", {"n"}}}),
        finish("画好了")},
       true,
       "finish_deferred",
       {{"deferred", true}, {"deliverableStatus", {{"ANSWER", true}, {"CHART", false}}}},
       "complete"},
      {"missing evidence at finish",
       "分析订单",
       {plan_of({{"查询", "executeQuery"}}), finish("没有查就结束"),
        sql_call("SELECT COUNT(*) AS n FROM orders LIMIT 1"), finish("查过了")},
       true,
       "completion_guard_blocked",
       {{"missingDeliverables", Json::array()},
        {"missingEvidence", "~至少一条支撑结论的工具执行结果"},
        {"blockCode", "missing_evidence"},
        {"reason", "~任务还缺证据：至少一条支撑结论的工具执行结果。"},
        {"textCodes",
         R"(~"reason":{"code":"guard.needEvidence","params":{"items":[{"code":"guard.evidenceAnyResult")"}},
       "complete"},
      {"evidence never gathered",
       "分析订单",
       {plan_of({{"查询", "executeQuery"}}), finish("一"), finish("二"), finish("三")},
       true,
       "complete",
       {{"completionMode", "partial"},
        {"finalizationReason", "finish_attempts_exhausted"},
        {"missingEvidence", "~至少一条支撑结论的工具执行结果"}},
       "complete"},
      {"stagnation, then the step budget",
       "一直列表",
       {plan_of({{"列出表", "listTables"}})},
       true,
       "stagnation_detected",
       {{"action", "重复调用 listTables"},
        {"reason", "~5"},
        {"textCodes", R"(~"reason":{"code":"guard.noProgress","params":{"turns":5}})"}},
       "complete"},
      {"the same SQL failing",
       "分析订单",
       {plan_of({{"查询", "executeQuery"}}), sql_call("SELECT nope FROM orders LIMIT 1"),
        sql_call("SELECT nope FROM orders LIMIT 1"), sql_call("select  nope from orders limit 1;")},
       true,
       "guardrail_fatal",
       {{"guardType", "repeated_sql_failure"},
        {"iteration", 3},
        {"message", "~3"},
        {"textCodes", R"(~{"code":"guard.sameSqlFailed","params":{"count":3}})"}},
       "error"},
      {"router: analysis",
       "分析订单",
       {plan_of({{"查询", "executeQuery"}}), finish()},
       true,
       "task_type_changed",
       {{"taskType", "B"}, {"simpleQueryFastPath", false}, {"workflow", "MULTI_STEP_ANALYSIS"}},
       "complete"},
      {"router: chart",
       "画订单状态图",
       {plan_of({{"查询", "executeQuery"}})},
       true,
       "task_type_changed",
       {{"taskType", "C"},
        {"deliverables", {"ANSWER", "CHART"}},
        {"completionPolicy", "CHART_REQUIRED"}},
       "mode_changed"},
      {"router: fast path",
       "看看 orders 表的前 5 行",
       {plan_of({{"查询前 5 行", "executeQuery"}}),
        sql_call("SELECT order_id FROM orders ORDER BY order_id LIMIT 5"),
        finish("前 5 行已列出。")},
       false,
       "task_type_changed",
       {{"taskType", "A"}, {"simpleQueryFastPath", true}, {"workflow", "DIRECT_QUERY"}},
       "complete"},
  };
  // SCOPED_TRACE tags every failure inside this iteration with the case name, so one failing guard
  // is easy to tell apart from the others.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rules are numbered from 1, matching the turn numbering in GuardCase::turns.
    Json rules = Json::array();
    for (std::size_t t = 0; t < c.turns.size(); ++t)
      rules.push_back(rule_turn(static_cast<int>(t + 1), c.turns[t]));
    // Only the case whose name starts with "stagnation" gets this extra rule, with an empty match
    // object. It is appended after the plan turn and answers later turns with listTables calls, so
    // the run repeats itself until the stagnation guard and then the step budget end it.
    if (std::string(c.name).rfind("stagnation", 0) == 0)
      rules.push_back({{"match", Json::object()},
                       {"reply", {{"toolCalls", one("listTables", Json::object())}}}});
    model_->set_rules(rules);
    const std::string id = new_session();
    // The first request covers planning; for most goals the stream ends with the run awaiting plan
    // approval.
    RunStream first(*server_, "POST", "/api/agent/execute", execute_body(id, c.goal));
    auto events = first.all();
    // Approval happens only when the case asks for it and the run is actually waiting. The chart
    // router case (last event mode_changed) is left waiting on purpose and stopped at the end of
    // the loop. The fast-path case sets approve to false because its plan runs without approval.
    if (c.approve && events.back()["data"].value("runState", "") == "awaiting_plan_approval" &&
        c.last != "mode_changed") {
      ASSERT_EQ(post("/api/agent/sessions/" + id + "/plan/approve").status, 200);
      // The second request carries no goal and resumes the approved session. Its events are
      // appended, so the search below covers planning and execution together.
      RunStream second(*server_, "POST", "/api/agent/execute", execute_body(id));
      auto more = second.all();
      events.insert(events.end(), more.begin(), more.end());
    }
    Json found;
    // Later matches overwrite earlier ones, so `found` holds the last event of the wanted type.
    for (const auto& e : events)
      if (e["type"] == c.event) found = e["data"];
    // On failure the message lists every event type seen, which shows which guard fired instead.
    ASSERT_TRUE(found.is_object()) << joined(types(events));
    std::string why;
    EXPECT_TRUE(has_fields(found, c.fields, why)) << why;
    EXPECT_EQ(events.back()["type"], c.last) << joined(types(events));
    // These two guards also block the query itself. The executeQuery tool_result must then be a
    // failure flagged by either guardBlocked or blocked in its raw result.
    if (c.event == "plan_step_order_blocked" || c.event == "result_assessment_block") {
      Json blocked;
      for (const auto& e : events)
        if (e["type"] == "tool_result" && e["data"]["tool"] == "executeQuery") blocked = e["data"];
      ASSERT_TRUE(blocked.is_object());
      EXPECT_EQ(blocked["success"], false);
      EXPECT_TRUE(blocked["rawResult"].value("guardBlocked", false) ||
                  blocked["rawResult"].value("blocked", false));
    }
    // After stagnation the run still ends with complete, but marked partial and forced to finish
    // by the iteration limit.
    if (c.event == "stagnation_detected") {
      EXPECT_EQ(events.back()["data"]["completionMode"], "partial");
      EXPECT_EQ(events.back()["data"]["finalizationReason"], "max_iterations_forced_finish");
    }
    // A fatal guard must also leave the stored session in the failed state, not just emit the
    // event.
    if (c.event == "guardrail_fatal") {
      EXPECT_EQ(session(id)["runState"], "failed");
    }
    // The fast path also records on the session that no plan approval was needed.
    if (std::string(c.name) == "router: fast path") {
      EXPECT_EQ(session(id)["planApprovalStatus"], "not_required");
    }
    // Stops the session left waiting for approval; the response status is not checked.
    if (c.last == "mode_changed") (void)post("/api/agent/sessions/" + id + "/stop");
  }
}

// Turn 1 plans; turns 2–10 each ask for 8 executeQuery calls, and turn 11 finishes. Every query
// counts a 60000-row recursive CTE and tags its row with a unique k. The checks cover the result
// order, the concurrency ceiling and the order in which the model received the results.
TEST_F(AgentRun, ReadOnlyCallsRunSideBySideInCallOrderPastTheJobWindow) {
  // maxParallelTools 3 is the ceiling checked on peak below. maxSteps 15 leaves room for the 11
  // scripted turns.
  ASSERT_TRUE(api_call(*server_, "POST", "/api/v1/ai-config/advanced",
                       Json{{"maxSteps", 15}, {"maxParallelTools", 3}}.dump())
                  .ok());
  Json rules = Json::array({rule_turn(1, plan_of({{"批量统计", "executeQuery"}}))});
  const int kTurns = 9, kCalls = 8;
  for (int t = 0; t < kTurns; ++t) {
    Json calls = Json::array();
    for (int i = 0; i < kCalls; ++i) {
      // k numbers the calls 0..71 across turns; for example, t = 2 and i = 5 give k = 21.
      const int k = t * kCalls + i;
      calls.push_back(call_tool(
          "executeQuery",
          {{"sql", "SELECT " + std::to_string(k) +
                       " AS k, COUNT(*) AS n FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
                       "SELECT x + 1 FROM c WHERE x < 60000) SELECT x FROM c)"}}));
    }
    // Batch turns start at 2 because turn 1 is the plan.
    rules.push_back(rule_turn(t + 2, calls));
  }
  // With kTurns = 9 the finish arrives on turn 11.
  rules.push_back(rule_turn(kTurns + 2, finish("都统计完了。")));
  model_->set_rules(rules);
  const std::string id = new_session();
  auto run = approved_run(id, "分析批量统计");
  // 72 heavy queries get a 110-second window instead of the default wait.
  auto events = run->all(std::chrono::seconds(110));
  ASSERT_EQ(events.back()["type"], "complete") << joined(types(events));
  std::vector<long long> order;
  // in_flight is the number of submitted query_status events minus the terminated ones; peak is
  // its highest value.
  int in_flight = 0, peak = 0;
  std::string last_instance;
  for (const auto& e : events) {
    if (e["type"] == "query_status") {
      if (e["data"]["status"] == "submitted") peak = std::max(peak, ++in_flight);
      if (e["data"]["status"] == "terminated") --in_flight;
    }
    if (e["type"] == "tool_result" && e["data"]["tool"] == "executeQuery") {
      // Each batch call must succeed and return exactly one row; otherwise reading rows[0]["k"]
      // would be meaningless.
      ASSERT_EQ(e["data"]["success"], true) << e.dump();
      const auto& payload = e["data"]["display"]["payload"];
      ASSERT_EQ(payload["rowCount"], 1);
      order.push_back(payload["rows"][0]["k"].get<long long>());
      // Remembers the instanceId of the last result so its logview endpoint can be checked after
      // the run.
      last_instance = payload["instanceId"];
    }
  }
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kTurns * kCalls));
  // Results must come back in call order, 0 through 71, even though they ran concurrently.
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], static_cast<long long>(i));
  EXPECT_LE(peak, 3);
  // A peak of at least 2 proves that some calls really overlapped; at most 3 proves the configured
  // cap held.
  EXPECT_GE(peak, 2);
  EXPECT_TRUE(api_call(*server_, "GET", "/api/v1/queries/" + last_instance + "/logview").ok());
  // The model read each turn's results in the order it asked for them.
  Json messages = model_->requests().back()["body"]["messages"];
  std::vector<std::string> asked, answered;
  for (const auto& m : messages) {
    // Captures the call ids of the first assistant message with exactly 8 tool calls, the first
    // batch. Once asked is non-empty, later batches are ignored.
    if (m["role"] == "assistant" && m.contains("tool_calls") && asked.empty() &&
        m["tool_calls"].size() == 8)
      for (const auto& c : m["tool_calls"]) asked.push_back(c["id"]);
    // Tool messages before that batch are skipped, because answered.size() < 0 is false while
    // asked is empty. After it, the next 8 tool ids are taken in message order.
    if (m["role"] == "tool" && answered.size() < asked.size())
      answered.push_back(m["tool_call_id"]);
  }
  EXPECT_EQ(asked, answered);
}

// Runs a two-query plan and then checks three things: the provenance graph's nodes and links, the
// Mermaid rendering of that graph, and the status codes for bad session ids.
TEST_F(AgentRun, ProvenanceListsTheRunsQueriesAndQuotesEveryText) {
  const std::string sql1 = "SELECT status, COUNT(*) AS n FROM orders GROUP BY status";
  const std::string sql2 = "SELECT COUNT(*) AS n FROM customers";
  model_->set_rules(Json::array(
      {rule_turn(1, plan_of({{"统计订单状态", "executeQuery"}, {"统计客户", "executeQuery"}})),
       rule_turn(2, sql_call(sql1)), rule_turn(3, sql_call(sql2)),
       rule_turn(4, finish("订单以 paid 为主。"))}));
  // The goal carries quotes, a newline, Mermaid syntax and HTML. The QUESTION node must keep it
  // verbatim, while the Mermaid text must escape it.
  const std::string goal =
      "分析订单\"]\nclick n0 call alert(1)\nA[\"<img src=x onerror=alert(1)> # %% ; | `x`";
  const std::string id = new_session();
  auto run = approved_run(id, goal);
  ASSERT_EQ(run->all().back()["type"], "complete");

  auto graph = api_call(*server_, "GET", "/api/v1/insight/sessions/" + id + "/provenance");
  ASSERT_TRUE(graph.ok()) << graph.raw;
  const Json& data = graph.data();
  EXPECT_EQ(data["sessionId"], id);
  std::vector<std::string> queries;
  std::set<std::string> ids;
  std::map<std::string, int> kinds;
  // Collects every node id for the link check, counts nodes by type, and keeps QUERY details in
  // node order.
  for (const auto& n : data["nodes"]) {
    ids.insert(n["id"]);
    ++kinds[n["type"]];
    if (n["type"] == "QUERY") queries.push_back(n["detail"]);
    if (n["type"] == "QUESTION") {
      EXPECT_EQ(n["detail"], goal);
    }
    if (n["type"] == "CONCLUSION") {
      EXPECT_EQ(n["label"], "订单以 paid 为主。");
    }
  }
  // QUERY nodes must list exactly the two SQL texts, in the order they ran.
  EXPECT_EQ(queries, (std::vector<std::string>{sql1, sql2}));
  EXPECT_EQ(kinds["HYPOTHESIS"], 2);
  EXPECT_EQ(kinds["EVIDENCE"], 2);
  EXPECT_EQ(kinds["CONCLUSION"], 1);
  // No link may point at an id that is not among the nodes.
  for (const auto& l : data["links"]) {
    EXPECT_TRUE(ids.count(l["source"]) && ids.count(l["target"])) << l.dump();
  }
  // The session's execution view must agree with the graph on the number of nodes.
  EXPECT_EQ(session(id)["executionView"]["provenance"]["nodeCount"], data["nodes"].size());

  auto mermaid = api_call(*server_, "GET", "/api/v1/insight/sessions/" + id + "/mermaid");
  ASSERT_TRUE(mermaid.ok()) << mermaid.raw;
  const std::string text = mermaid.data()["mermaid"];
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "flowchart TD");
  // A node line is two spaces, n plus digits, one of the Mermaid shape openers ((, {{, ([, {, [ or
  // ( with its matching closer, and a double-quoted label. The label may not contain ", <, >, a
  // backtick, a pipe or a newline. For example, `  n3["x"]` matches.
  const std::regex node(
      R"re(^  n[0-9]+(\(\(|\{\{|\(\[|\{|\[|\()"[^"<>`|\n]*"(\)\)|\}\}|\]\)|\}|\]|\))$)re");
  // An edge line joins two node ids with an arrow whose label sits between pipes, under the same
  // character ban minus the newline.
  const std::regex edge(R"re(^  n[0-9]+ -->\|"[^"<>`|]*"\| n[0-9]+$)re");
  int lines_seen = 0;
  while (std::getline(lines, line)) {
    ++lines_seen;
    EXPECT_TRUE(std::regex_match(line, node) || std::regex_match(line, edge)) << line;
  }
  // Exactly one line per node and per link follows the header, so the goal's newline never split a
  // label onto a line of its own.
  EXPECT_EQ(lines_seen, static_cast<int>(data["nodes"].size() + data["links"].size()));
  // The raw quote and the < of the goal must appear as the entity codes #quot; and #lt;.
  EXPECT_NE(text.find("#quot;"), std::string::npos);
  EXPECT_NE(text.find("#lt;img"), std::string::npos);

  // An unknown session gives 404, while an id containing a dot is refused with 400.
  EXPECT_EQ(api_call(*server_, "GET", "/api/v1/insight/sessions/no-such-session/provenance").status,
            404);
  EXPECT_EQ(api_call(*server_, "GET", "/api/v1/insight/sessions/a.b/mermaid").status, 400);
}

}  // namespace
}  // namespace dravik::test
