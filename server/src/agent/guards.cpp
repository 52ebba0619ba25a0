/*
 * Checks that an agent run passes between tool calls and at finish, each answering Findings that
 * carry a Chinese text plus textCodes whose codes, prefixed with guard., let the page word the
 * text itself. route_task picks a task type and a contract from keywords in the goal. The
 * argument, SQL, result and plan-order checks each judge one tool call, and check_completion holds
 * finish back against that contract. The SQL checks share one tokenizer that drops comments and
 * the contents of string literals. Stagnation and SqlFailures keep state across calls, so their
 * answers depend on what the same object has seen before.
 */
#include "agent/guards.h"

#include <algorithm>
#include <cctype>

#include "agent/sql_safety.h"
#include "agent/tools.h"
#include "jobs/jobs.h"

namespace dravik::agent::guards {

namespace {

// Substring test on a byte-wise lower-cased copy, not a word test: "show" also matches inside
// "showcase", and each Chinese word matches wherever its bytes occur.
bool contains_any(const std::string& text, std::initializer_list<const char*> words) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* w : words)
    if (lower.find(w) != std::string::npos) return true;
  return false;
}

std::string preview(const std::string& sql) {
  if (sql.size() <= 200) return sql;
  // The 200-byte cut is moved back off UTF-8 continuation bytes (10xxxxxx) so no character is
  // split; if bytes 199 to 201 hold one three-byte character, sql[200] is a continuation, cut
  // becomes 199 and the preview keeps 199 bytes before the ellipsis.
  std::size_t cut = 200;
  while (cut > 0 && (static_cast<unsigned char>(sql[cut]) & 0xC0) == 0x80) --cut;
  return sql.substr(0, cut) + "…";
}

// Tokens of a statement outside quotes and comments: words upper-cased, other characters one by
// one; quoted names (`x`, "x") come back bare.
std::vector<std::string> tokens(const std::string& s) {
  // Words come back as written, not upper-cased, so callers compare them through upper. Each
  // punctuation character is a token of its own, so schema.table gives three tokens and 1.5 gives
  // "1", ".", "5".
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '\'') {
      ++i;
      // Inside a literal, a quote followed by another quote is an escaped quote and both are
      // skipped; the first lone quote ends the literal, and an unterminated one runs to the end of
      // the text. The whole literal becomes one "'" token, so words inside it never count as
      // keywords or names.
      while (i < s.size() && !(s[i] == '\'' && (i + 1 >= s.size() || s[i + 1] != '\''))) {
        if (s[i] == '\'') ++i;
        ++i;
      }
      ++i;
      out.push_back("'");
    } else if (c == '`' || c == '"') {
      // Quoted names have no escape: the name ends at the next quote of the same kind, or at the
      // end of the text when none follows.
      auto end = s.find(c, i + 1);
      if (end == std::string::npos) end = s.size();
      out.push_back(s.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      auto end = s.find("*/", i + 2);
      i = end == std::string::npos ? s.size() : end + 2;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      std::string w;
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_'))
        w.push_back(s[i++]);
      out.push_back(w);
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else {
      out.push_back(std::string(1, c));
      ++i;
    }
  }
  return out;
}

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// schema and table of a name as written (table, schema.table or project.schema.table).
std::pair<std::string, std::string> split_name(const std::string& name) {
  // Only the last two dotted parts count: a.b.c gives schema b and table c, s.t gives s and t, and
  // a bare t gets schema default.
  auto last = name.rfind('.');
  if (last == std::string::npos) return {"default", name};
  std::string head = name.substr(0, last);
  auto prev = head.rfind('.');
  return {prev == std::string::npos ? head : head.substr(prev + 1), name.substr(last + 1)};
}

bool starts_reading(const std::string& statement) {
  // Comments are already gone from the tokens, so a statement opening with a comment still counts
  // as a read; one opening with a parenthesis does not.
  auto t = tokens(statement);
  if (t.empty()) return false;
  std::string first = upper(t[0]);
  return first == "SELECT" || first == "WITH";
}

// Accepts the columns and any rows and drops them; verify_sql needs a sink only to have its query
// compiled.
class NullSink : public warehouse::RowSink {
 public:
  bool columns(const std::vector<warehouse::ResultColumn>&) override { return true; }
  bool row(std::vector<warehouse::Value>&&) override { return true; }
};

// A text of a finding as a code with its values, sent beside the text itself: the page words it
// in the language in use, older pages and the model read the text. The codes and the Chinese
// texts are one table, so each text is written once.
Json coded(const std::string& code, Json params = Json::object()) {
  // Every code gets the guard. prefix, and params defaults to an empty object so a params value is
  // always present.
  return {{"code", "guard." + code}, {"params", std::move(params)}};
}

Json string_list(const std::vector<std::string>& v) {
  Json out = Json::array();
  for (const auto& s : v) out.push_back(s);
  return out;
}

}  // namespace

// ---- task router ---------------------------------------------------------------------------

Route route_task(const std::string& goal, int max_steps, const std::vector<std::string>& tools) {
  // Substring matches on the goal; several can hold at once, and the order of the steps below
  // settles which wins.
  const bool chart = contains_any(goal, {"图", "chart", "可视化", "plot"});
  const bool report = contains_any(goal, {"报告", "report"});
  const bool analysis = contains_any(
      goal, {"分析", "原因", "为什么", "趋势", "对比", "analy", "why", "trend", "compare"});
  const bool changes = contains_any(goal, {"清理", "删除", "复制", "修改", "建表", "写入", "插入",
                                           "delete", "drop", "insert", "update", "create"});
  const bool lookup = contains_any(goal, {"前", "多少", "几", "查一下", "看看", "列出", "count",
                                          "how many", "show", "top", "list"});
  Route r;
  std::string type = "B", workflow = "MULTI_STEP_ANALYSIS", policy = "ANSWER_COMPLETE";
  std::string intent = "ANALYZE", category = "analysis", reason = "目标需要多步分析";
  Json deliverables = Json::array({"ANSWER"});
  Json secondary = Json::array();
  if (chart) {
    type = "C";
    workflow = "VISUALIZATION";
    intent = "VISUALIZE";
    category = "visualization";
    reason = "目标要求生成图表";
    deliverables.push_back("CHART");
    policy = "CHART_REQUIRED";
  }
  // A report on top of a chart keeps type C and the chart's reason but widens the policy to both.
  if (report) {
    deliverables.push_back("REPORT");
    policy = chart ? "REPORT_AND_CHART_REQUIRED" : "REPORT_REQUIRED";
    if (!chart) reason = "目标要求产出分析报告";
    secondary.push_back("EXPLAIN");
  }
  // The fast path needs a lookup word and none of the other kinds: "top 10 customers" gives type
  // A, while "show the sales trend" stays B because "trend" marks analysis.
  if (!chart && !report && !analysis && !changes && lookup) {
    type = "A";
    workflow = "DIRECT_QUERY";
    intent = "QUERY";
    category = "simple_query";
    reason = "目标是一次简单查询";
    r.fast_path = true;
  }
  if (changes) secondary.push_back("MODIFY");
  Json loop = {{"maxIterations", max_steps},
               {"maxSameActionRetries", 3},
               {"maxSameSqlFailures", 3},
               {"maxFinishAttempts", 3},
               {"stagnationThreshold", 5}};
  Json allowed = Json::array();
  for (const auto& t : tools) allowed.push_back(t);
  // requiredEvidence NONE on the fast path means missing_evidence asks for nothing, so finish is
  // not held back for lack of a tool result.
  r.contract = {{"requiredDeliverables", deliverables},
                {"optionalDeliverables", Json::array({"TABLE", "SQL"})},
                {"forbiddenDeliverables", Json::array()},
                {"requiredEvidence", r.fast_path ? "NONE" : "BASIC"},
                {"allowedTools", allowed},
                {"finishPreconditions", Json::array({"所有写操作均已获用户确认"})},
                {"stopConditions", Json::array({"finish", "达到最大步数"})},
                {"allowPartialCompletion", true}};
  // Confidence is 0.9 only for the fast path or a chart goal and 0.7 otherwise; the whole contract
  // is embedded here as contractSummary.
  r.task_type = {{"value", type},
                 {"source", "server_router"},
                 {"routeCategory", category},
                 {"reason", reason},
                 {"simpleQueryFastPath", r.fast_path},
                 {"directSkillRoute", false},
                 {"primaryIntent", intent},
                 {"secondaryIntents", secondary},
                 {"workflow", workflow},
                 {"deliverables", deliverables},
                 {"completionPolicy", policy},
                 {"evidenceRequirement", r.fast_path ? "NONE" : "BASIC"},
                 {"mutationRisk", changes ? "APPROVAL_REQUIRED" : "READ_ONLY"},
                 {"dataAccessMode", changes ? "READ_WRITE_WITH_APPROVAL" : "READ_ONLY"},
                 {"reasoningDepth", r.fast_path ? "LIGHT" : "MEDIUM"},
                 {"loopBudget", loop},
                 {"confidence", r.fast_path || chart ? 0.9 : 0.7},
                 {"contractSummary", r.contract}};
  return r;
}

Json task_type_event(const Route& route) {
  // The event is the task type without the embedded contract, with value repeated under taskType.
  Json ev = route.task_type;
  ev.erase("contractSummary");
  ev["taskType"] = route.task_type["value"];
  return ev;
}

// ---- arguments -----------------------------------------------------------------------------

std::optional<Finding> check_arguments(const std::string& tool, const Json& args) {
  // Qualified with agent:: so this reaches the check_arguments of the agent namespace, not this
  // guard. A schema problem blocks the call; unknown keys only warn, with one text and one code
  // per key.
  std::string problem = agent::check_arguments(tool, args);
  if (!problem.empty())
    return Finding{"tool_schema_validation_blocked", {{"tool", tool}, {"error", problem}}, true};
  auto extra = unknown_arguments(tool, args);
  if (extra.empty()) return std::nullopt;
  Json warnings = Json::array(), codes = Json::array();
  for (const auto& k : extra) {
    warnings.push_back("参数 " + k + " 不是 " + tool + " 的参数，已忽略");
    codes.push_back(coded("unknownArgument", {{"name", k}, {"tool", tool}}));
  }
  return Finding{"tool_schema_validation_warning",
                 {{"tool", tool}, {"warnings", warnings}, {"textCodes", {{"warnings", codes}}}},
                 false};
}

// ---- SQL -----------------------------------------------------------------------------------

std::vector<Finding> verify_sql(warehouse::Engine& engine, const std::string& project,
                                const std::string& tool, const std::string& sql) {
  std::vector<Finding> out;
  auto statements = jobs::split_statements(sql);
  bool star_warned = false;
  for (const auto& st : statements) {
    // Only statements that both start as a read and pass classify_sql as read-only are compiled,
    // so writes are not sent to the engine here.
    if (!starts_reading(st) || !classify_sql(st).read_only) continue;
    // A session on the default schema is opened for each checked statement; failing to open one
    // blocks and stops checking, keeping any warning already found.
    auto session = engine.open_session(project, "default");
    if (!session) {
      out.push_back(
          {"sql_verification_blocked",
           {{"tool", tool}, {"error", session.error().message}, {"sqlPreview", preview(sql)}},
           true});
      return out;
    }
    // Compiled by the engine as the outer query's source; LIMIT 0 ends it before a row is read.
    NullSink sink;
    auto prepared = session.value()->execute("SELECT * FROM (" + st + ") LIMIT 0", &sink);
    // A compile error blocks the call; sqlPreview shows the start of the whole script, not of the
    // failing statement.
    if (!prepared) {
      out.push_back(
          {"sql_verification_blocked",
           {{"tool", tool}, {"error", prepared.error().message}, {"sqlPreview", preview(sql)}},
           true});
      return out;
    }
    auto t = tokens(st);
    // The SELECT * warning is given at most once per call across all statements, and only for a *
    // token right after SELECT, so SELECT DISTINCT * and COUNT(*) pass.
    for (std::size_t i = 0; i + 1 < t.size() && !star_warned; ++i)
      if (upper(t[i]) == "SELECT" && t[i + 1] == "*") {
        out.push_back({"sql_verification_warning",
                       {{"tool", tool},
                        {"warning", "SELECT * 会读取所有列，建议只选择需要的列"},
                        {"sqlPreview", preview(sql)},
                        {"textCodes", {{"warning", coded("selectStar")}}}},
                       false});
        star_warned = true;
      }
  }
  return out;
}

std::vector<std::string> tables_read(const std::string& sql) {
  std::vector<std::string> out;
  auto t = tokens(sql);
  // After FROM or JOIN, a ( opens a subquery and is skipped, and dotted parts are joined back, so
  // tokens FROM, sales, ., orders give sales.orders. Only the first name after FROM is taken, so
  // FROM a, b yields just a.
  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    std::string w = upper(t[i]);
    if (w != "FROM" && w != "JOIN") continue;
    if (t[i + 1] == "(") continue;
    std::string name = t[i + 1];
    std::size_t j = i + 2;
    while (j + 1 < t.size() && t[j] == ".") {
      name += "." + t[j + 1];
      j += 2;
    }
    // Requiring a letter or underscore first drops the "'" token of a string literal and numbers.
    if (!name.empty() && (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
      out.push_back(name);
  }
  return out;
}

std::optional<Finding> lint_sql(warehouse::Engine& engine, const std::string& project,
                                const std::string& tool, const std::string& sql) {
  Json warnings = Json::array(), codes = Json::array();
  // Unlike verify_sql, this reads every statement starting with SELECT or WITH without asking
  // classify_sql, and runs nothing: it only looks names up.
  for (const auto& st : jobs::split_statements(sql)) {
    if (!starts_reading(st)) continue;
    auto t = tokens(st);
    bool has_limit = false, aggregated = false;
    std::set<std::string> words;
    for (const auto& tok : t) {
      std::string u = upper(tok);
      if (u == "LIMIT") has_limit = true;
      // Any of these words anywhere in the statement counts, so a COUNT inside a subquery also
      // keeps the large-table warning away.
      if (u == "COUNT" || u == "SUM" || u == "AVG" || u == "MIN" || u == "MAX" || u == "GROUP")
        aggregated = true;
      // Every token goes in lower-cased, so a partition column counts as filtered wherever its
      // name appears, even in the select list.
      words.insert(lower(tok));
    }
    std::set<std::string> done;
    for (const auto& name : tables_read(st)) {
      // done is reset for each statement, so a table read twice in one statement is checked once
      // but again in the next statement.
      if (!done.insert(name).second) continue;
      auto [schema, table] = split_name(name);
      auto info = engine.describe_table(project, schema, table);
      if (!info) continue;  // a name of a CTE or a table the engine will report itself
      if (!info.value().partition_columns.empty()) {
        bool filtered = false;
        std::string names;
        for (const auto& c : info.value().partition_columns) {
          filtered = filtered || words.count(lower(c.name));
          names += (names.empty() ? "" : ", ") + c.name;
        }
        if (!filtered) {
          warnings.push_back("分区表 " + table + " 没有分区过滤（分区列 " + names +
                             "），会扫描全部分区");
          codes.push_back(coded("partitionUnfiltered", {{"table", table}, {"columns", names}}));
        }
      }
      // Only a plain scan is warned about: a LIMIT or any aggregate word in the statement skips
      // the row-count lookup entirely.
      if (!has_limit && !aggregated) {
        auto detail = engine.table_detail(project, schema, table);
        if (detail && detail.value().record_count >= kLargeTableRows) {
          const std::string rows = std::to_string(detail.value().record_count);
          warnings.push_back("大表 " + table + "（" + rows +
                             " 行）的查询没有 LIMIT，结果最多返回 1000 行");
          codes.push_back(coded("largeWithoutLimit", {{"table", table}, {"rows", rows}}));
        }
      }
    }
  }
  if (warnings.empty()) return std::nullopt;
  // The warnings of all statements go into one finding, with count giving how many.
  return Finding{"sql_lint_warnings",
                 {{"tool", tool},
                  {"warnings", warnings},
                  {"count", warnings.size()},
                  {"textCodes", {{"warnings", codes}}}}};
}

// ---- results -------------------------------------------------------------------------------

std::optional<Finding> assess_result(const std::string& tool, std::int64_t row_count,
                                     bool already_deferred) {
  // An empty result blocks only while already_deferred is false; a negative row count blocks as
  // well.
  if (row_count > 0 || already_deferred) return std::nullopt;
  return Finding{"result_assessment_block",
                 {{"tool", tool},
                  {"deferredAction", "rewrite_query"},
                  {"reason", "查询返回 0 行：请检查过滤条件（取值、大小写、日期格式）后改写重试"},
                  {"textCodes", {{"reason", coded("emptyResult")}}}},
                 true};
}

// ---- plan order ----------------------------------------------------------------------------

std::optional<Finding> check_plan_order(const Json& plan, const std::string& tool) {
  // Without an array of steps there is no order to keep.
  if (!plan.is_object() || !plan.contains("steps") || !plan["steps"].is_array()) return {};
  const auto& steps = plan["steps"];
  // A step without status counts as pending, and one without a tool lets any tool through when it
  // is the current step.
  auto status = [&](std::size_t i) { return steps[i].value("status", std::string("pending")); };
  auto tool_of = [&](std::size_t i) { return steps[i].value("tool", std::string()); };
  std::optional<std::size_t> current;
  for (std::size_t i = 0; i < steps.size() && !current; ++i)
    if (status(i) == "pending") current = i;
  if (current) {
    // The current step is the first pending one; its own tool passes, a tool found in a later
    // pending step is blocked as skipping ahead, and a tool in no later pending step passes.
    if (tool_of(*current) == tool || tool_of(*current).empty()) return std::nullopt;
    // With steps executeQuery completed, generateChart pending and saveReport pending, a
    // saveReport call is blocked with expectedPlanStepIndex 1.
    for (std::size_t i = *current + 1; i < steps.size(); ++i)
      if (status(i) == "pending" && tool_of(i) == tool) {
        std::string expected = steps[*current].value("description", std::string());
        return Finding{"plan_step_order_blocked",
                       {{"tool", tool},
                        {"expectedPlanStepIndex", *current},
                        {"expectedDescription", expected},
                        {"reason", "计划要求先完成「" + expected + "」"},
                        {"textCodes", {{"reason", coded("planNeedsStep", {{"step", expected}})}}}},
                       true};
      }
    return std::nullopt;
  }
  // With nothing pending, only a repeat of generateChart or saveReport whose step already
  // completed is blocked, and only when no step is still running.
  bool running = false, done_before = false;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    running = running || status(i) == "running";
    done_before = done_before || (status(i) == "completed" && tool_of(i) == tool);
  }
  if (running || !done_before || (tool != "generateChart" && tool != "saveReport"))
    return std::nullopt;
  return Finding{"unexpected_tool_blocked",
                 {{"tool", tool},
                  {"expectedTool", "finish"},
                  {"expectedDescription", "完成任务总结"},
                  {"reason", "计划中的步骤都已完成，应调用 finish 总结"},
                  {"textCodes", {{"reason", coded("planDone")}}}},
                 true};
}

// ---- completion ----------------------------------------------------------------------------

std::string deliverable_label(const std::string& code) {
  static const std::map<std::string, std::string> labels = {{"ANSWER", "回答"},
                                                            {"REPORT", "分析报告"},
                                                            {"CHART", "可视化图表"},
                                                            {"SQL", "SQL"},
                                                            {"TABLE", "表格"},
                                                            {"EVIDENCE_SET", "证据集"},
                                                            {"QUALITY_SCORECARD", "质量评分卡"},
                                                            {"ANOMALY_LIST", "异常列表"},
                                                            {"MINING_FINDINGS", "挖掘发现"}};
  auto it = labels.find(code);
  // A code without a label comes back unchanged as its own label.
  return it == labels.end() ? code : it->second;
}

namespace {
const char* const kEvidenceAnyResult = "至少一条支撑结论的工具执行结果";
const char* const kEvidenceQueryRows = "至少一条有数据的查询结果";

// The codes of the evidence and next-action texts, keyed by their Chinese text.
Json text_code(const std::string& text) {
  // Keyed by the exact Chinese texts used in check_completion and Stagnation; a text changed there
  // but not here gets a null code.
  static const std::map<std::string, std::string> codes = {
      {kEvidenceAnyResult, "evidenceAnyResult"},
      {kEvidenceQueryRows, "evidenceQueryRows"},
      {"调用 executeQuery 或读取表结构，取得支撑结论的数据", "nextGatherData"},
      {"调用 generateChart 基于查询结果生成图表", "nextChart"},
      {"调用 saveReport 保存分析报告", "nextReport"},
      {"调用 executeQuery 获取数据", "nextQuery"},
      {"调用 finish 汇总已有结果", "nextFinish"},
      {"换一个查询角度或工具", "nextOtherAngle"}};
  auto it = codes.find(text);
  return it == codes.end() ? Json(nullptr) : coded(it->second);
}

Json text_codes(const Json& texts) {
  Json out = Json::array();
  for (const auto& t : texts)
    out.push_back(t.is_string() ? text_code(t.get<std::string>()) : Json());
  return out;
}

Json deliverable_codes(const std::vector<std::string>& codes) {
  Json out = Json::array();
  for (const auto& c : codes) out.push_back(coded("deliverable", {{"code", c}}));
  return out;
}
}  // namespace

std::vector<std::string> missing_deliverables(const Json& contract, const Deliverables& acquired) {
  std::vector<std::string> missing;
  // A contract without requiredDeliverables requires nothing; non-string entries are skipped.
  if (!contract.is_object() || !contract.contains("requiredDeliverables")) return missing;
  for (const auto& d : contract["requiredDeliverables"])
    if (d.is_string() && !acquired.count(d.get<std::string>())) missing.push_back(d);
  return missing;
}

std::vector<std::string> missing_evidence(const Json& contract, const Deliverables& acquired,
                                          int evidence) {
  std::vector<std::string> missing;
  if (!contract.is_object()) return missing;
  const std::string level = contract.value("requiredEvidence", "NONE");
  // Only BASIC and STRICT ask for evidence: BASIC needs a positive evidence count, STRICT also
  // needs a TABLE deliverable.
  if (level != "BASIC" && level != "STRICT") return missing;
  if (evidence <= 0) missing.push_back(kEvidenceAnyResult);
  if (level == "STRICT" && !acquired.count("TABLE")) missing.push_back(kEvidenceQueryRows);
  return missing;
}

std::vector<Finding> check_completion(const Json& contract, const Deliverables& acquired,
                                      int evidence, int attempt, int max_attempts,
                                      const Json& task_type) {
  auto missing = missing_deliverables(contract, acquired);
  auto no_evidence = missing_evidence(contract, acquired, evidence);
  // Once attempt reaches max_attempts, finish passes even with things missing: with max 3, attempt
  // 2 can still block and attempt 3 gets no findings.
  if ((missing.empty() && no_evidence.empty()) || attempt >= max_attempts) return {};
  std::string reason;
  Json reason_code;
  // Missing deliverables take priority for the reason; missing evidence is still listed under
  // missingEvidence either way.
  if (!missing.empty()) {
    reason_code = coded("needDeliverables", {{"items", deliverable_codes(missing)}});
    std::string labels;
    for (const auto& m : missing) labels += (labels.empty() ? "" : "、") + deliverable_label(m);
    reason = "任务需要产出：" + labels + "，请继续执行相关步骤。";
  } else {
    std::string texts;
    for (const auto& e : no_evidence) texts += (texts.empty() ? "" : "；") + e;
    reason = "任务还缺证据：" + texts + "。";
    reason_code = coded("needEvidence", {{"items", text_codes(string_list(no_evidence))}});
  }
  Json next = Json::array();
  // With no deliverable missing the gap is evidence, so gathering data is suggested; ANSWER and
  // other codes not named below add no suggestion.
  if (missing.empty()) next.push_back("调用 executeQuery 或读取表结构，取得支撑结论的数据");
  for (const auto& m : missing) {
    if (m == "CHART") next.push_back("调用 generateChart 基于查询结果生成图表");
    if (m == "REPORT") next.push_back("调用 saveReport 保存分析报告");
    if (m == "TABLE" || m == "SQL") next.push_back("调用 executeQuery 获取数据");
  }
  Json status = Json::object();
  for (const auto& d : contract["requiredDeliverables"])
    if (d.is_string()) status[d.get<std::string>()] = acquired.count(d.get<std::string>()) > 0;
  // Answers two findings: the blocking guard, and a non-blocking finish_deferred recording which
  // required deliverables are already acquired.
  return {Finding{"completion_guard_blocked",
                  {{"reason", reason},
                   {"attempts", attempt},
                   {"missingDeliverables", string_list(missing)},
                   {"missingEvidence", string_list(no_evidence)},
                   {"blockCode", missing.empty() ? "missing_evidence" : "missing_deliverables"},
                   {"suggestedNextActions", next},
                   {"textCodes",
                    {{"reason", reason_code},
                     {"missingEvidence", text_codes(string_list(no_evidence))},
                     {"suggestedNextActions", text_codes(next)}}}},
                  true},
          Finding{"finish_deferred",
                  {{"toolExecutionSuccess", true},
                   {"deferred", true},
                   {"deliverableStatus", status},
                   {"taskProfile", task_type.is_object() ? task_type.value("value", "") : ""}},
                  false}};
}

// ---- stagnation and fatal stops --------------------------------------------------------------

std::string call_key(const std::string& tool, const Json& args) { return tool + " " + args.dump(); }

std::optional<Finding> Stagnation::turn(const std::vector<std::pair<std::string, bool>>& calls,
                                        const std::string& last_tool) {
  bool progress = false;
  // A turn makes progress only when a call both succeeds and has a key never seen before; every
  // key is remembered even when its call failed, so a failed call that later succeeds with the
  // same key is not progress. An empty list of calls counts as no progress.
  for (const auto& [key, ok] : calls)
    if (seen_.insert(key).second && ok) progress = true;
  if (progress) {
    no_progress_ = 0;
    return std::nullopt;
  }
  // The finding is given only on the turn the count equals the threshold: with threshold 5,
  // no-progress turns one to four and six onward answer nothing, so it comes once per streak until
  // progress resets the count.
  if (++no_progress_ != threshold_) return std::nullopt;
  const Json suggested = Json::array({"调用 finish 汇总已有结果", "换一个查询角度或工具"});
  return Finding{"stagnation_detected",
                 {{"action", "重复调用 " + last_tool},
                  {"reason", "连续 " + std::to_string(no_progress_) + " 轮没有新进展"},
                  {"suggestedActions", suggested},
                  {"textCodes",
                   {{"action", coded("repeatedCall", {{"tool", last_tool}})},
                    {"reason", coded("noProgress", {{"turns", no_progress_}})},
                    {"suggestedActions", text_codes(suggested)}}}}};
}

std::optional<Finding> SqlFailures::failed(const std::string& sql, int iteration) {
  std::string key;
  // The key is lower-cased, whitespace runs collapse to one space, leading space is never added
  // and trailing spaces and semicolons are stripped, so "SELECT  1;\n" and "select 1" share a key;
  // string literals are lower-cased too.
  for (char c : sql) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!key.empty() && key.back() != ' ') key += ' ';
    } else {
      key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  while (!key.empty() && (key.back() == ' ' || key.back() == ';')) key.pop_back();
  // Counts only rise here, and from the limit on every further failure answers again: with limit 3
  // the third failure gives count 3 and the fourth count 4.
  if (++counts_[key] < limit_) return std::nullopt;
  return Finding{"guardrail_fatal",
                 {{"message", "同一条 SQL 已连续失败 " + std::to_string(counts_[key]) +
                                  " 次，继续重试没有意义"},
                  {"textCodes", {{"message", coded("sameSqlFailed", {{"count", counts_[key]}})}}},
                  {"guardType", "repeated_sql_failure"},
                  {"iteration", iteration}},
                 true};
}

}  // namespace dravik::agent::guards
