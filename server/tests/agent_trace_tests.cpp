// What a session keeps of a run's trace for later readers (tool-call ids, diagnostics, timings,
// step durations), and snippets run on other dates.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "agent_run_support.h"
#include "snippets/date_rewrite.h"

namespace dravik::test {
namespace {

// Collects the data payload of each event whose type matches, in stream order; the result is empty
// when none match.
std::vector<Json> of_type(const std::vector<Json>& events, const std::string& type) {
  std::vector<Json> out;
  for (const auto& e : events)
    if (e["type"] == type) out.push_back(e["data"]);
  return out;
}

// AgentRun fixture with a helper that takes a session through planning, approval and execution
// against the scripted model.
class AgentTrace : public AgentRun {
 protected:
  // Turn k becomes the rule for the model's (k+1)th request, so turns[0] answers planning and the
  // rest answer execution. The first execute stream must end awaiting plan approval. After the
  // approve call, a second execute call runs the plan. The events of both streams are returned as
  // one list.
  std::vector<Json> run(const std::string& id, const std::string& goal,
                        const std::vector<Json>& turns) {
    Json rules = Json::array();
    for (std::size_t k = 0; k < turns.size(); ++k)
      rules.push_back(rule_turn(static_cast<int>(k + 1), turns[k]));
    model_->set_rules(rules);
    RunStream planning(*server_, "POST", "/api/agent/execute", execute_body(id, goal));
    auto events = planning.all();
    EXPECT_EQ(events.back()["data"].value("runState", ""), "awaiting_plan_approval");
    EXPECT_EQ(post("/api/agent/sessions/" + id + "/plan/approve").status, 200);
    RunStream running(*server_, "POST", "/api/agent/execute", execute_body(id));
    auto more = running.all();
    events.insert(events.end(), more.begin(), more.end());
    return events;
  }
};

// The scripted model names every turn's first call call_1, the plan turn included. Each tool_call
// must still get a distinct toolCallId that its tool_result shares, and executionView must list
// the same ids, with each query's id on its own step. In the model's transcript, each tool message
// must answer call_1 after an assistant message that asked for call_1.
TEST_F(AgentTrace, ToolCallIdsAreUniqueInTheRunWhileTheModelKeepsItsOwn) {
  // The scripted model names the first call of every turn call_1, as many models do.
  const std::string id = new_session();
  auto events =
      run(id, "分析 orders 和 customers 两张表",
          {plan_of({{"查询 orders", "executeQuery"}, {"查询 customers", "executeQuery"}}),
           one("executeQuery", {{"sql", "SELECT order_id FROM orders LIMIT 3"}}),
           one("executeQuery", {{"sql", "SELECT customer_id FROM customers LIMIT 2"}}), finish()});
  ASSERT_EQ(events.back()["type"], "complete") << joined(types(events));

  auto calls = of_type(events, "tool_call");
  auto results = of_type(events, "tool_result");
  // Three calls: the plan turn's call and the two queries.
  ASSERT_EQ(calls.size(), 3u);
  ASSERT_EQ(results.size(), 3u);
  std::set<std::string> ids;
  // Calls and results are paired by position, so the kth result must carry the kth call's id.
  for (std::size_t k = 0; k < calls.size(); ++k) {
    ids.insert(calls[k]["toolCallId"].get<std::string>());
    EXPECT_EQ(results[k]["toolCallId"], calls[k]["toolCallId"]) << k;
  }
  EXPECT_EQ(ids.size(), 3u);
  // Each is the model's id, told apart from the earlier ones of the run (the plan's included).
  for (const auto& c : calls)
    EXPECT_EQ(c["toolCallId"].get<std::string>().rfind("call_1", 0), 0u) << c.dump();

  Json view = session(id)["executionView"];
  std::set<std::string> view_ids;
  for (const auto& c : view["toolCalls"]) view_ids.insert(c["id"].get<std::string>());
  EXPECT_EQ(view_ids, ids);
  std::set<std::string> step_calls;
  for (const auto& s : view["steps"])
    if (s.contains("toolCallId")) step_calls.insert(s["toolCallId"].get<std::string>());
  // Each query's step holds its own call.
  EXPECT_EQ(step_calls.count(calls[0]["toolCallId"]), 1u);
  EXPECT_EQ(step_calls.count(calls[1]["toolCallId"]), 1u);

  // The model is answered under the ids it gave: every tool answer follows a call of its id.
  Json messages = model_->requests().back()["body"]["messages"];
  std::size_t answers = 0;
  for (std::size_t k = 0; k < messages.size(); ++k) {
    if (messages[k]["role"] != "tool") continue;
    ++answers;
    EXPECT_EQ(messages[k]["tool_call_id"], "call_1");
    bool asked = false;
    // j-- > 0 walks backward from k-1 down to 0 and stops once an earlier assistant message lists
    // call_1.
    for (std::size_t j = k; j-- > 0 && !asked;)
      if (messages[j]["role"] == "assistant" && messages[j].contains("tool_calls"))
        for (const auto& c : messages[j]["tool_calls"]) asked = asked || c["id"] == "call_1";
    EXPECT_TRUE(asked) << k;
  }
  // At least one tool answer for each call of the run.
  EXPECT_GE(answers, 3u);
}

// The plan's first step reads the schema, but the model's first execution turn runs a query. The
// run must emit plan_step_order_blocked. The session's executionView must keep the plan's timings
// as the plan event gave them. Every diagnostic needs id, type, summary, severity and an integer
// timestamp, and the blocked diagnostic carries its details. Self-superseding findings appear
// once, and every step that ended has a duration.
TEST_F(AgentTrace, SessionKeepsDiagnosticsTimingsAndStepDurations) {
  const std::string id = new_session();
  auto events = run(id, "分析订单",
                    {plan_of({{"读取表结构", "getTableSchema"}, {"查询", "executeQuery"}}),
                     one("executeQuery", {{"sql", "SELECT COUNT(*) AS n FROM orders"}}), finish()});
  // The query is asked for before the first planned step, whose description is the one the blocked
  // diagnostic names.
  ASSERT_FALSE(of_type(events, "plan_step_order_blocked").empty()) << joined(types(events));
  auto plans = of_type(events, "plan");
  ASSERT_FALSE(plans.empty());
  const Json& timings = plans.back()["timings"];
  ASSERT_TRUE(timings.is_object()) << plans.back().dump();

  Json view = session(id)["executionView"];
  // The plan's timings, as the plan event gave them.
  EXPECT_EQ(view["timings"], timings);
  EXPECT_TRUE(view["timings"]["llmPlanMs"].is_number_integer());
  // totalMs may not fall below llmPlanMs.
  EXPECT_GE(view["timings"]["totalMs"].get<long long>(),
            view["timings"]["llmPlanMs"].get<long long>());
  EXPECT_EQ(view["timings"]["deterministicHit"], false);

  ASSERT_TRUE(view["diagnostics"].is_array());
  std::map<std::string, int> count;
  Json blocked;
  for (const auto& d : view["diagnostics"]) {
    ++count[d["type"].get<std::string>()];
    // value(k, "") yields an empty string for an absent key, so a missing field and an empty field
    // fail alike.
    for (const char* k : {"id", "type", "summary", "severity"})
      EXPECT_FALSE(d.value(k, "").empty()) << k << " " << d.dump();
    EXPECT_TRUE(d["timestamp"].is_number_integer());
    // The blocked diagnostic is found by its event field; its type is then checked to match.
    if (d["event"] == "plan_step_order_blocked") blocked = d;
  }
  ASSERT_TRUE(blocked.is_object()) << view["diagnostics"].dump();
  EXPECT_EQ(blocked["type"], "plan_step_order_blocked");
  EXPECT_EQ(blocked["severity"], "warning");
  EXPECT_EQ(blocked["summary"], "未执行：需先完成「读取表结构」");
  EXPECT_EQ(blocked["details"]["expectedDescription"], "读取表结构");
  EXPECT_EQ(blocked["id"].get<std::string>().rfind("plan-step-order-", 0), 0u);
  // Findings that supersede themselves are kept once; the router's are there too.
  EXPECT_EQ(count["task_type_changed"], 1);
  EXPECT_EQ(count["task_contract_built"], 1);
  // progress_updated may be absent, but it may not appear more than once.
  EXPECT_LE(count["progress_updated"], 1);

  // Every step that ended knows how long it took.
  std::size_t ended = 0;
  for (const auto& s : view["steps"]) {
    if (!s.contains("completedAt")) continue;
    ++ended;
    ASSERT_TRUE(s["duration"].is_number_integer()) << s.dump();
    // The duration must equal completedAt minus startedAt exactly; for example, started at 1000
    // and completed at 1250 gives 250.
    EXPECT_EQ(s["duration"].get<long long>(),
              s["completedAt"].get<long long>() - s["startedAt"].get<long long>());
  }
  EXPECT_GE(ended, 2u);
}

// Table test of rewrite_dates on one SQL text. A single date replaces every quoted date literal,
// each in its own form (dashes, compact, slashes, inner spaces kept), while the comment and the
// non-date string stay. A per-literal map changes only the literal it names, matched by its date
// in any form and written in that literal's form. Invalid dates, dates carrying SQL, unknown
// literals and snippets without dates must fail with 400.
TEST(AgentSnippetDates, RewritesOnlyDateLiteralsInTheirOwnForm) {
  struct Case {
    const char* name;
    std::string sql;
    snippets::DateRewriteRequest want;
    std::string out;  // empty: refused
  };
  const std::string sql =
      "-- '2024-01-01' in a comment stays\n"
      "SELECT '2024-01-01' AS a, ' 20240101 ' AS b, '2024/01/01' AS c, 'it''s' AS d, "
      "'2023-12-31' AS e FROM t WHERE ds = '20240101'";
  // In the third case both are given: the mapped literal takes its own date and the single date
  // covers the rest, so 2024-01-01 becomes 2024-07-01 and 2023-12-31 becomes 2023-11-30.
  const std::vector<Case> cases = {
      {"one date everywhere",
       sql,
       {"2024-06-30", {}},
       "-- '2024-01-01' in a comment stays\n"
       "SELECT '2024-06-30' AS a, ' 20240630 ' AS b, '2024/06/30' AS c, 'it''s' AS d, "
       "'2024-06-30' AS e FROM t WHERE ds = '20240630'"},
      {"per literal, any form of its date, others kept",
       sql,
       {"", {{"20231231", "2024/02/29"}}},
       "-- '2024-01-01' in a comment stays\n"
       "SELECT '2024-01-01' AS a, ' 20240101 ' AS b, '2024/01/01' AS c, 'it''s' AS d, "
       "'2024-02-29' AS e FROM t WHERE ds = '20240101'"},
      {"per literal before the date for the rest",
       "SELECT '2024-01-01', '2023-12-31'",
       {"20240701", {{"2023-12-31", "2023-11-30"}}},
       "SELECT '2024-07-01', '2023-11-30'"},
      {"nothing asked", "SELECT '2024-01-01'", {}, "SELECT '2024-01-01'"},
      {"not a calendar day", sql, {"2023-02-29", {}}, ""},
      {"a month that does not exist", sql, {"20241301", {}}, ""},
      {"SQL text as the date", sql, {"2024-06-30'; DROP TABLE orders; --", {}}, ""},
      {"SQL text as a per-literal date", sql, {"", {{"2024-01-01", "2024-01-02' OR '1'='1"}}}, ""},
      {"a literal the snippet does not have", sql, {"", {{"2025-05-05", "2025-05-06"}}}, ""},
      {"a snippet without dates", "SELECT 1 FROM t", {"2024-06-30", {}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = snippets::rewrite_dates(c.sql, c.want);
    // An empty out marks a case that must come back as an error with status 400.
    if (c.out.empty()) {
      ASSERT_FALSE(r.ok()) << r.value().sql;
      EXPECT_EQ(r.error().status, 400);
    } else {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(r.value().sql, c.out);
    }
  }
}

// Saves a snippet file through storage and waits until the snippet list shows it. The model then
// calls executeSqlSnippet three times. An impossible date and a date followed by SQL text must
// each fail with the invalid-date message. A valid date must run with both literal forms rewritten
// to it.
TEST_F(AgentTrace, SnippetRunsOnTheDateAskedForAndRefusesWhatIsNoDate) {
  auto saved = api_call(
      *server_, "POST", "/api/v1/storage/files/save",
      Json{{"path", "trace-tests/daily.sql"},
           {"content",
            "-- @snippet orders_of_the_day\n-- @description 某天的订单\n"
            "SELECT '2024-01-01' AS day, '20240101' AS compact, COUNT(*) AS n FROM orders;\n"}}
          .dump());
  ASSERT_TRUE(saved.ok()) << saved.raw;
  std::string snippet;
  // Polls the list up to 100 times, 100 ms apart, until the saved snippet appears with its id.
  for (int i = 0; i < 100 && snippet.empty(); ++i) {
    auto list = api_call(*server_, "GET", "/api/v1/snippets?offset=0&limit=50");
    if (list.ok())
      for (const auto& s : list.data()["snippets"])
        if (s["snippetName"] == "orders_of_the_day") snippet = s["id"];
    if (snippet.empty()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(snippet.empty());

  const std::string id = new_session();
  auto events =
      run(id, "分析某天的订单",
          {plan_of({{"执行片段", "executeSqlSnippet"}}),
           one("executeSqlSnippet", {{"snippetId", snippet}, {"date", "2024-02-30"}}),
           one("executeSqlSnippet",
               {{"snippetId", snippet}, {"date", "2024-06-30' AS day, 1 AS x FROM orders; --"}}),
           one("executeSqlSnippet", {{"snippetId", snippet}, {"date", "2024-06-30"}}), finish()});
  std::vector<Json> results;
  // Only executeSqlSnippet results count; the plan turn's tool result is skipped.
  for (const auto& r : of_type(events, "tool_result"))
    if (r["tool"] == "executeSqlSnippet") results.push_back(r);
  ASSERT_EQ(results.size(), 3u) << joined(types(events));
  for (int k : {0, 1}) {
    EXPECT_EQ(results[k]["success"], false) << results[k].dump();
    // Each refused date fails with the same message text, which may appear anywhere in the dumped
    // result.
    EXPECT_NE(results[k].dump().find("日期无效"), std::string::npos) << results[k].dump();
  }
  const Json& ok = results[2];
  ASSERT_EQ(ok["success"], true) << ok.dump();
  // Both the dash literal and the compact literal come back rewritten, and a positive count shows
  // that the rewritten query ran on orders.
  const Json& row = ok["display"]["payload"]["rows"][0];
  EXPECT_EQ(row["day"], "2024-06-30");
  EXPECT_EQ(row["compact"], "20240630");
  EXPECT_GT(row["n"].get<long long>(), 0);
}

}  // namespace
}  // namespace dravik::test
