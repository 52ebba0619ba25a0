/*
 * Describes the agent's tools as static specs and turns them into the function definitions the
 * model receives, the skills listing and argument checks. specs() holds the skills in listing
 * order, while plan, askUser and finish stand apart: execution offers the skills plus finish, and
 * planning offers only plan and askUser. spec_of finds a name across all of them, and
 * check_arguments and unknown_arguments both go through it. A name spec_of does not know therefore
 * fails the check and has no unknown arguments reported.
 */
#include "agent/tools.h"

#include <map>

namespace dravik::agent {

namespace {

// One argument of a tool. The type must be a name of_type recognises; any other name lets every
// value through.
struct Param {
  const char* name;
  const char* type;  // string, integer, array, object
  const char* description;
  bool required;
};

struct ToolSpec {
  const char* name;
  const char* description;
  std::vector<Param> params;
};

// Built once on first call as a function-local static, so the references and pointers spec_of and
// the other functions take from it stay valid for the rest of the program.
const std::vector<ToolSpec>& specs() {
  static const std::vector<ToolSpec> all = {
      {"listProjects", "列出所有已连接的 Korvane 项目", {}},
      {"listTables",
       "列出指定项目下的所有表",
       {{"schema", "string", "schema name, default `default`", false}}},
      {"getTableSchema",
       "获取单张表的结构信息（列名、类型、注释）",
       {{"table", "string", "table name, optionally schema.table", true}}},
      {"getMultiTableSchema", "批量获取多张表结构", {{"tables", "array", "table names", true}}},
      {"getTablePartitions", "获取表的分区列表", {{"table", "string", "table name", true}}},
      {"getTableStatistics",
       "获取表统计信息（行数、大小、更新时间）",
       {{"table", "string", "table name", true}}},
      {"addPartition",
       "为分区表添加新分区",
       {{"table", "string", "table name", true},
        {"partition", "string", "partition spec such as ds='20240101'", true}}},
      {"executeQuery",
       "同步执行 SQL 查询（限 1000 行，自动注入 LIMIT）",
       {{"sql", "string", "one SQL script", true}}},
      {"searchSqlKnowledge", "搜索 SQL 片段知识库", {{"query", "string", "search words", true}}},
      {"executeSqlSnippet",
       "执行知识库中的 SQL 片段，支持日期改写",
       {{"snippetId", "string", "id from searchSqlKnowledge", true},
        {"date", "string", "run on this date instead (yyyy-MM-dd, yyyyMMdd or yyyy/MM/dd)", false},
        {"dates", "object", "per date literal of the snippet: {\"2024-01-01\": \"2024-06-30\"}",
         false}}},
      {"generateChart",
       "根据查询结果数据生成图表配置",
       {{"chartType", "string", "bar, line, area, pie, donut, scatter, horizontalBar, radar", true},
        {"xAxis", "string", "column for the x axis", true},
        {"yAxis", "array", "value columns", true},
        {"title", "string", "chart title", false}}},
      {"saveReport",
       "保存分析报告到本地文件",
       {{"title", "string", "report title", true},
        {"content", "string", "the report in Markdown", true}}},
  };
  return all;
}

// Kept outside specs() so that skill_names, skills_listing and the execution definitions do not
// list the planning tools.
const ToolSpec kPlan{"plan",
                     "提交执行计划：按顺序列出步骤（description 与 tool）",
                     {{"steps", "array", "[{description, tool}] in order", true},
                      {"goal", "string", "the goal in one sentence", false}}};
const ToolSpec kAskUser{"askUser",
                        "向用户提出澄清问题（缺少必要信息时使用）",
                        {{"question", "string", "the question", true},
                         {"reason", "string", "why it is needed", false},
                         {"options", "array", "suggested answers", false}}};
const ToolSpec kFinish{"finish",
                       "结束任务并给出最终总结",
                       {{"summary", "string", "the final answer for the user", true}}};

// Linear search. The skills are tried before the three control tools, so a skill with one of their
// names would be found first.
const ToolSpec* spec_of(const std::string& name) {
  for (const auto& s : specs())
    if (name == s.name) return &s;
  if (name == kPlan.name) return &kPlan;
  if (name == kAskUser.name) return &kAskUser;
  if (name == kFinish.name) return &kFinish;
  return nullptr;
}

// Builds a chat-completion function definition. An array parameter gets an empty items schema,
// which leaves its element type open. The required list follows the order of the spec's params.
Json definition(const ToolSpec& s) {
  Json props = Json::object();
  Json required = Json::array();
  for (const auto& p : s.params) {
    Json prop = {{"type", p.type}, {"description", p.description}};
    if (std::string(p.type) == "array") prop["items"] = Json::object();
    props[p.name] = prop;
    if (p.required) required.push_back(p.name);
  }
  return {{"type", "function"},
          {"function",
           {{"name", s.name},
            {"description", s.description},
            {"parameters", {{"type", "object"}, {"properties", props}, {"required", required}}}}}};
}

// An unrecognised type name accepts any value. For integer, a JSON 3 passes but 3.0 fails, because
// the parser stores it as a floating-point number.
bool of_type(const Json& v, const std::string& type) {
  if (type == "string") return v.is_string();
  if (type == "integer") return v.is_number_integer();
  if (type == "array") return v.is_array();
  if (type == "object") return v.is_object();
  return true;
}

}  // namespace

// Copied once from specs() in the same order; plan, askUser and finish are not among the names.
const std::vector<std::string>& skill_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& s : specs()) out.push_back(s.name);
    return out;
  }();
  return names;
}

// Every skill in listing order, with finish appended as the last definition.
Json execution_tool_definitions() {
  Json out = Json::array();
  for (const auto& s : specs()) out.push_back(definition(s));
  out.push_back(definition(kFinish));
  return out;
}

Json planning_tool_definitions() { return Json::array({definition(kPlan), definition(kAskUser)}); }

// Entries are full definitions, so each one carries its parameters as well as its name and
// description.
Json skills_listing() {
  Json list = Json::array();
  for (const auto& s : specs()) list.push_back(definition(s));
  return {{"skills", list}};
}

bool is_known_tool(const std::string& name) { return spec_of(name) != nullptr; }

// Walks the parameters in spec order and returns only the first problem found. A null value counts
// as absent. A required string made only of spaces, tabs or line breaks is refused, but an
// optional one is not. Arrays and objects are checked for their kind only, never for their
// contents.
std::string check_arguments(const std::string& tool, const Json& args) {
  const ToolSpec* s = spec_of(tool);
  if (!s) return "未知工具: " + tool;
  if (!args.is_object()) return "工具参数必须是 JSON 对象";
  for (const auto& p : s->params) {
    auto it = args.find(p.name);
    if (it == args.end() || it->is_null()) {
      if (p.required) return std::string("缺少参数 ") + p.name;
      continue;
    }
    if (!of_type(*it, p.type)) return std::string("参数 ") + p.name + " 的类型应为 " + p.type;
    if (std::string(p.type) == "string" && p.required &&
        it->get<std::string>().find_first_not_of(" \t\r\n") == std::string::npos)
      return std::string("参数 ") + p.name + " 不能为空";
  }
  return "";
}

// An unknown tool or non-object arguments give an empty list, leaving those cases to
// check_arguments.
std::vector<std::string> unknown_arguments(const std::string& tool, const Json& args) {
  std::vector<std::string> out;
  const ToolSpec* s = spec_of(tool);
  if (!s || !args.is_object()) return out;
  for (const auto& [key, value] : args.items()) {
    bool known = false;
    for (const auto& p : s->params) known = known || key == p.name;
    if (!known) out.push_back(key);
  }
  return out;
}

// Decided by the tool name alone; the arguments are never looked at.
bool is_write_tool(const std::string& tool) {
  return tool == "addPartition" || tool == "saveReport";
}

// Tools without an entry show their own name on the card.
std::string tool_label(const std::string& tool) {
  static const std::map<std::string, std::string> labels = {{"saveReport", "保存报告"},
                                                            {"addPartition", "添加分区"},
                                                            {"executeSqlSnippet", "执行 SQL 片段"},
                                                            {"executeQuery", "执行 SQL"}};
  auto it = labels.find(tool);
  return it == labels.end() ? tool : it->second;
}

}  // namespace dravik::agent
