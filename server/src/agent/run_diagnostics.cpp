/*
 * Turns the events a run emits into the diagnostic records the session keeps in its execution
 * view. kinds() names the recorded events and gives each an id stem, the type its record shows and
 * a default severity; several events share one type, for example every blocking validation reports
 * as action_parse_failed. summary_of writes each event's one-line text from its data. from_event
 * combines the two and gives null when the event is unknown, its data is not an object or its
 * summary comes out empty. add then appends the record, dropping older records of the
 * self-superseding types and making its id unique within the list.
 */
#include "agent/run_diagnostics.h"

#include "agent/guards.h"

#include <map>
#include <vector>

namespace dravik::agent::diagnostics {
namespace {

// Gives the string at key untouched, or empty when the key is missing, the value is not a string
// or it holds only spaces, tabs, CRs and LFs, so a field of "  " counts as absent to summary_of.
std::string text(const Json& data, const char* key) {
  auto it = data.find(key);
  if (it == data.end() || !it->is_string()) return "";
  const std::string& s = it->get_ref<const std::string&>();
  return s.find_first_not_of(" \t\r\n") == std::string::npos ? "" : s;
}

std::string or_default(const std::string& value, const std::string& fallback) {
  return value.empty() ? fallback : value;
}

// Keeps the array's string elements that hold some character besides space and tab; a missing key
// or a value that is not an array gives an empty list.
std::vector<std::string> strings(const Json& data, const char* key) {
  std::vector<std::string> out;
  auto it = data.find(key);
  if (it == data.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string() &&
        v.get_ref<const std::string&>().find_first_not_of(" \t") != std::string::npos)
      out.push_back(v.get<std::string>());
  return out;
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  // The separator goes between parts only: {"TABLE", "CHART"} with " + " gives "TABLE + CHART",
  // and an empty list gives an empty string.
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// Takes the codes by value, so the caller's list keeps its codes while this copy is turned into
// guards::deliverable_label texts.
std::vector<std::string> labels(std::vector<std::string> codes) {
  for (auto& c : codes) c = guards::deliverable_label(c);
  return codes;
}

// Integers print through std::to_string, so 3 gives "3"; other numbers print as the JSON library
// dumps them, so 2.5 gives "2.5"; a missing or non-numeric field gives empty, which summary_of
// reads as absent.
std::string number(const Json& data, const char* key) {
  auto it = data.find(key);
  if (it == data.end() || !it->is_number()) return "";
  return it->is_number_integer() ? std::to_string(it->get<long long>()) : it->dump();
}

// How one recorded event appears: the id stem, the record's type (shared by related events) and
// its default severity.
struct Kind {
  const char* name;  // the id's stem
  const char* type;
  const char* severity;
};

// Built once, on first use; its keys are exactly the events records() accepts and from_event can
// turn into a record.
const std::map<std::string, Kind>& kinds() {
  static const std::map<std::string, Kind> k = {
      {"action_parse_failed", {"action-parse-failed", "action_parse_failed", "warning"}},
      {"action_parse_recovered", {"action-parse-recovered", "action_parse_recovered", "info"}},
      {"tool_schema_validation_blocked", {"tool-schema-blocked", "action_parse_failed", "warning"}},
      {"tool_schema_validation_warning", {"tool-schema-warning", "action_parse_recovered", "info"}},
      {"sql_verification_blocked", {"sql-verification-blocked", "action_parse_failed", "warning"}},
      {"sql_verification_warning", {"sql-verification-warning", "action_parse_recovered", "info"}},
      {"sql_lint_warnings", {"sql-lint", "action_parse_recovered", "info"}},
      {"result_assessment_block", {"result-assessment", "completion_guard_blocked", "warning"}},
      {"completion_guard_blocked", {"completion-guard", "completion_guard_blocked", "warning"}},
      {"plan_step_order_blocked", {"plan-step-order", "plan_step_order_blocked", "warning"}},
      {"unexpected_tool_blocked", {"unexpected-tool", "unexpected_tool_blocked", "warning"}},
      {"guardrail_fatal", {"guardrail-fatal", "completion_guard_blocked", "error"}},
      {"finish_deferred", {"finish-deferred", "finish_deferred", "info"}},
      {"task_type_changed", {"task-type", "task_type_changed", "info"}},
      {"task_contract_built", {"task-contract", "task_contract_built", "info"}},
      {"progress_updated", {"progress", "progress_updated", "info"}},
      {"stagnation_detected", {"stagnation", "stagnation_detected", "warning"}},
  };
  return k;
}

// The summary line of an event; empty when the event lacks a field the finding needs.
std::string summary_of(const std::string& event, const Json& d) {
  // Only tool_schema_validation_blocked and _warning, sql_verification_blocked and _warning,
  // sql_lint_warnings, result_assessment_block and task_type_changed can give empty; every other
  // recorded event has a fallback text.
  if (event == "action_parse_failed")
    return "动作解析失败：" + or_default(text(d, "reason"), "unknown_reason");
  if (event == "action_parse_recovered")
    return "动作解析已恢复：" + or_default(text(d, "tool"), "unknown");
  if (event == "tool_schema_validation_blocked") {
    if (text(d, "tool").empty() || text(d, "error").empty()) return "";
    return "工具参数校验阻止: " + text(d, "tool") + " - " + text(d, "error");
  }
  if (event == "tool_schema_validation_warning") {
    if (text(d, "tool").empty() || !d.contains("warnings") || !d["warnings"].is_array() ||
        d["warnings"].empty())
      return "";
    return "工具参数校验警告: " + text(d, "tool");
  }
  if (event == "sql_verification_blocked")
    return text(d, "error").empty() ? "" : "SQL 校验阻止: " + text(d, "error");
  if (event == "sql_verification_warning")
    return text(d, "warning").empty() ? "" : "SQL 校验警告: " + text(d, "warning");
  if (event == "sql_lint_warnings") {
    if (!d.contains("warnings") || !d["warnings"].is_array() || d["warnings"].empty()) return "";
    // An explicit count wins; without one the warnings array is counted, so three warnings and no
    // count read "(3 条)".
    std::string count = number(d, "count");
    return "SQL 预检警告 (" + (count.empty() ? std::to_string(d["warnings"].size()) : count) +
           " 条)";
  }
  if (event == "result_assessment_block") {
    if (text(d, "tool").empty() || text(d, "deferredAction").empty()) return "";
    // The reason is shown when present, else the deferred action itself.
    return "查询结果异常: " + or_default(text(d, "reason"), text(d, "deferredAction"));
  }
  if (event == "completion_guard_blocked") {
    std::string attempts = number(d, "attempts");
    // Always gives a text; the attempt count is appended only when attempts is a number.
    return "完成条件未满足" + (attempts.empty() ? "" : "（已尝试 finish " + attempts + " 次）");
  }
  if (event == "plan_step_order_blocked") {
    if (!text(d, "expectedDescription").empty())
      return "未执行：需先完成「" + text(d, "expectedDescription") + "」";
    return "未执行：需先完成步骤 " + number(d, "expectedPlanStepIndex");
  }
  if (event == "unexpected_tool_blocked") {
    static const std::map<std::string, std::string> tools = {
        {"generateChart", "图表生成"}, {"executeQuery", "查询执行"}, {"saveReport", "报告保存"}};
    std::string tool = text(d, "tool");
    auto it = tools.find(tool);
    // The expected step is named by its description, else by the expected tool, else as finish.
    std::string expected =
        or_default(text(d, "expectedDescription"), or_default(text(d, "expectedTool"), "finish"));
    return "「" + (it == tools.end() ? tool : it->second) + "」已完成，当前应执行「" + expected +
           "」";
  }
  if (event == "guardrail_fatal")
    return "守卫终止: " + or_default(text(d, "message"), "守卫判定会话不可继续");
  if (event == "finish_deferred") return "最终收口已延后，等待完成条件校验";
  if (event == "task_type_changed") {
    if (text(d, "taskType").empty()) return "";
    std::string s = "任务类型已锁定为 Type " + text(d, "taskType");
    // A direct skill route is reported in preference to the fast path; a missing key of either
    // counts as false.
    if (d.value("directSkillRoute", false) == true)
      s += "（Direct Skill: " + or_default(text(d, "directSkillName"), "unknown") + "）";
    else if (d.value("simpleQueryFastPath", false) == true)
      s += "（Fast Path）";
    auto deliverables = strings(d, "deliverables");
    if (!deliverables.empty()) s += "，预期产出：" + join(labels(deliverables), " + ");
    return s;
  }
  if (event == "task_contract_built") {
    // The contract may come nested under contract or as the event's own fields; both are read the
    // same way.
    const Json& c = d.contains("contract") && d["contract"].is_object() ? d["contract"] : d;
    std::vector<std::string> parts;
    auto required = strings(c, "requiredDeliverables");
    auto forbidden = strings(c, "forbiddenDeliverables");
    if (!required.empty()) parts.push_back("必须交付 " + join(labels(required), "、"));
    if (!forbidden.empty()) parts.push_back("禁止额外交付 " + join(labels(forbidden), "、"));
    std::string evidence = text(c, "requiredEvidence");
    // A required evidence of NONE adds nothing to the text.
    if (!evidence.empty() && evidence != "NONE") parts.push_back("证据要求 " + evidence);
    return "完成合同已建立" + (parts.empty() ? "" : "：" + join(parts, "；"));
  }
  if (event == "progress_updated") {
    std::vector<std::string> parts;
    std::string done = number(d, "completedSteps"), total = number(d, "totalSteps");
    if (!done.empty() && !total.empty()) parts.push_back("计划进度 " + done + "/" + total);
    // Counts the kinds of deliverable acquired by the array's length, not by their names.
    if (d.contains("acquiredDeliverables") && d["acquiredDeliverables"].is_array())
      parts.push_back("已获得 " + std::to_string(d["acquiredDeliverables"].size()) + " 类交付物");
    std::string evidence = number(d, "evidenceCount");
    if (!evidence.empty()) parts.push_back("证据 " + evidence + " 条");
    return "进展已更新" + (parts.empty() ? "" : "：" + join(parts, "，"));
  }
  if (event == "stagnation_detected") {
    std::string action = text(d, "action");
    return action.empty() ? "检测到停滞" : "检测到停滞：" + action;
  }
  return "";
}

// The diagnostic types whose newest record stands for their whole history: add keeps only one
// record of each. Other types, such as completion_guard_blocked, pile up.
bool replaces(const std::string& type) {
  return type == "task_contract_built" || type == "progress_updated" ||
         type == "stagnation_detected" || type == "task_type_changed";
}

}  // namespace

bool records(const std::string& event_type) { return kinds().count(event_type) > 0; }

Json from_event(const std::string& event_type, const Json& data, std::int64_t now_ms) {
  auto it = kinds().find(event_type);
  // Unknown events and non-object data give null, as does an empty summary below; add ignores a
  // null.
  if (it == kinds().end() || !data.is_object()) return nullptr;
  std::string summary = summary_of(event_type, data);
  if (summary.empty()) return nullptr;
  std::string severity = it->second.severity;
  // Progress is the one event whose severity depends on its data: any positive noProgressTurns
  // makes it a warning.
  if (event_type == "progress_updated")
    severity = data.value("noProgressTurns", 0) > 0 ? "warning" : "info";
  // The id is the stem and the time, for example progress-1234 at 1234 ms; add makes it unique
  // when another record of the list already has it.
  return {{"id", std::string(it->second.name) + "-" + std::to_string(now_ms)},
          {"type", it->second.type},
          {"summary", summary},
          {"severity", severity},
          {"timestamp", now_ms},
          {"details", data},
          {"event", event_type}};
}

void add(Json& list, Json diagnostic) {
  // A list that is not an array is replaced by an empty one before a non-object diagnostic is
  // turned away, so even a null diagnostic leaves an array behind.
  if (!list.is_array()) list = Json::array();
  if (!diagnostic.is_object()) return;
  const std::string type = diagnostic.value("type", "");
  // The older records of a superseding type are dropped first, so the new record cannot collide
  // with them in the id check below.
  if (replaces(type)) {
    Json kept = Json::array();
    for (auto& d : list)
      if (d.value("type", "") != type) kept.push_back(std::move(d));
    list = std::move(kept);
  }
  // Two findings within one millisecond keep their own ids.
  std::string id = diagnostic["id"];
  // Each candidate is built from the original id: if sql-lint-7 is taken, sql-lint-7-2 is tried,
  // then sql-lint-7-3, until one is free.
  for (int n = 2;; ++n) {
    bool taken = false;
    for (const auto& d : list)
      if (d.value("id", "") == id) taken = true;
    if (!taken) break;
    id = diagnostic["id"].get<std::string>() + "-" + std::to_string(n);
  }
  diagnostic["id"] = id;
  list.push_back(std::move(diagnostic));
}

}  // namespace dravik::agent::diagnostics
