// How a run comes by its plan, over HTTP: from a playbook of a selected semantic package when the
// goal speaks its intent signals (no model call), else from the model; and what the plan's
// timings say about it.
#include <gtest/gtest.h>

#include "agent_run_support.h"

namespace dravik::test {
namespace {

std::string execute_with(const std::string& id, const std::string& goal, const Json& domains) {
  Json b = {{"sessionId", id}, {"goal", goal}};
  if (!domains.empty()) b["selectedDomains"] = domains;
  return b.dump();
}

Json plan_event(const std::vector<Json>& events) {
  for (const auto& e : events)
    if (e["type"] == "plan") return e["data"];
  return nullptr;
}

const char* kVolumeSql = "SELECT COUNT(*) AS row_count FROM orders";

TEST_F(AgentRun, PlaybookGoalIsPlannedFromTheScenarioChecksWithoutTheModel) {
  model_->set_rules(Json::array(
      {rule_turn(1, one("executeQuery", {{"sql",
                                          "SELECT substr(order_time, 1, 7) AS month, SUM(amount) "
                                          "AS gmv FROM orders GROUP BY 1 ORDER BY 1"}})),
       rule_turn(2, one("executeQuery", {{"sql", kVolumeSql}})),
       rule_turn(3, finish("最近月份数据已到齐，订单量正常。"))}));
  const std::string id = new_session();
  const auto asked_before = model_->requests().size();
  RunStream planning(*server_, "POST", "/api/agent/execute",
                     execute_with(id, "为什么上个月 GMV 下降了？", {"system"}));
  auto events = planning.all();
  ASSERT_EQ(events.back()["data"]["runState"], "awaiting_plan_approval") << joined(types(events));
  EXPECT_EQ(model_->requests().size(), asked_before) << "planning asked the model";
  EXPECT_TRUE(in_order(types(events), {"task_type_changed", "plan_start", "plan_step", "plan_step",
                                       "plan", "checklist_updated", "mode_changed"}))
      << joined(types(events));

  const Json data = plan_event(events);
  EXPECT_EQ(data["timings"]["deterministicHit"], true);
  EXPECT_TRUE(data["timings"]["totalMs"].is_number());
  const Json& plan = data["plan"];
  const Json& match = plan["templateMatch"];
  EXPECT_EQ(match["packId"], "system");
  EXPECT_EQ(match["scenarioId"], "gmv_change");
  EXPECT_EQ(match["scenarioName"], "GMV 波动归因 (GMV change)");
  EXPECT_EQ(match["matchedSignals"], Json::array({"GMV", "下降"}));
  EXPECT_EQ(match["checks"], Json::array({"data_freshness", "volume_check"}));
  ASSERT_EQ(match["checkItems"].size(), 2u);
  EXPECT_EQ(match["checkItems"][1]["acceptanceCriteria"], "row_count > 0");
  ASSERT_EQ(plan["steps"].size(), 2u);
  EXPECT_EQ(plan["steps"][0]["checkId"], "data_freshness");
  EXPECT_EQ(plan["steps"][0]["tool"], "executeQuery");
  EXPECT_EQ(plan["steps"][0]["acceptanceCriteria"], "the latest month has data");
  EXPECT_EQ(plan["steps"][0]["outputs"], Json::array({"gmv"}));
  EXPECT_NE(plan["steps"][1]["description"].get<std::string>().find("Volume check"),
            std::string::npos);
  // A page that reads the session later sees the same path.
  EXPECT_EQ(session(id)["executionView"]["timings"]["deterministicHit"], true);

  ASSERT_EQ(post("/api/agent/sessions/" + id + "/plan/approve").status, 200);
  RunStream run(*server_, "POST", "/api/agent/execute", execute_body(id));
  auto done = run.all();
  ASSERT_EQ(done.back()["type"], "complete") << joined(types(done));
  const Json s = session(id);
  EXPECT_EQ(s["runState"], "completed");
  EXPECT_EQ(s["plan"]["steps"][0]["status"], "completed");
  EXPECT_EQ(s["plan"]["steps"][1]["status"], "completed");
  // The model works from the playbook's plan: it was told the steps and their verified queries.
  const auto requests = model_->requests();
  ASSERT_GT(requests.size(), asked_before);
  const std::string told = requests[asked_before]["body"]["messages"].dump();
  for (const char* part : {"Playbook", "Data freshness", kVolumeSql, "计划已批准"})
    EXPECT_NE(told.find(part), std::string::npos) << part;
}

// Only a goal that names a signal of the matched scenario takes the playbook: a scenario matched
// through a metric's synonym alone, or no package at all, leaves the plan to the model.
TEST_F(AgentRun, GoalsWithoutAPlaybookSignalArePlannedByTheModel) {
  struct Case {
    const char* goal;
    Json domains;
  };
  const Case cases[] = {{"为什么上个月成交额变少了？", {"system"}},
                        {"为什么上个月 GMV 下降了？", Json::array()}};
  model_->set_rules(Json::array({rule_turn(1, kOrdersPlan)}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.goal);
    const std::string id = new_session();
    const auto asked_before = model_->requests().size();
    RunStream planning(*server_, "POST", "/api/agent/execute", execute_with(id, c.goal, c.domains));
    auto events = planning.all();
    ASSERT_EQ(events.back()["data"]["runState"], "awaiting_plan_approval") << joined(types(events));
    EXPECT_EQ(model_->requests().size(), asked_before + 1);
    const Json data = plan_event(events);
    EXPECT_EQ(data["timings"]["deterministicHit"], false);
    EXPECT_TRUE(data["timings"]["llmPlanMs"].is_number());
    EXPECT_FALSE(data["plan"].contains("templateMatch"));
    EXPECT_EQ(post("/api/agent/sessions/" + id + "/stop").status, 200);
  }
}

// A revision of a playbook's plan is the user's own wish: the model plans it, and the plan no
// longer claims the playbook.
TEST_F(AgentRun, RevisedPlaybookPlanIsPlannedByTheModel) {
  model_->set_rules(Json::array({rule_turn(1, plan_of({{"按渠道拆分 GMV", "executeQuery"}}))}));
  const std::string id = new_session();
  RunStream planning(*server_, "POST", "/api/agent/execute",
                     execute_with(id, "GMV 为什么下降", {"system"}));
  ASSERT_TRUE(plan_event(planning.all())["plan"].contains("templateMatch"));
  const auto asked_before = model_->requests().size();
  auto revised =
      post("/api/agent/sessions/" + id + "/plan/revise", {{"revisionRequest", "只按渠道拆分"}});
  ASSERT_EQ(revised.status, 200) << revised.raw;
  EXPECT_EQ(model_->requests().size(), asked_before + 1);
  const Json plan = revised.body["plan"];
  ASSERT_EQ(plan["steps"].size(), 1u) << plan.dump();
  EXPECT_EQ(plan["steps"][0]["description"], "按渠道拆分 GMV");
  EXPECT_FALSE(plan.contains("templateMatch"));
  const Json timings = session(id)["executionView"]["timings"];
  EXPECT_EQ(timings["deterministicHit"], false);
  EXPECT_TRUE(timings["llmPlanMs"].is_number());
  EXPECT_EQ(post("/api/agent/sessions/" + id + "/stop").status, 200);
}

}  // namespace
}  // namespace dravik::test
