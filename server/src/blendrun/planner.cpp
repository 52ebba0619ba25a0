/*
 * Checks a pipeline graph of column and operator nodes joined by edges, then turns a task over one
 * table into a Plan of steps, each holding the statement shown to the user in backtick-quoted
 * warehouse syntax and the native SQLite statements that do the work. check_pipeline validates
 * shapes, ids, types, the one-input rule and loops, and plan_task runs it again before relying on
 * those rules. plan_task walks each target column back through its operators to a source column,
 * nesting one function call per operator with its parameters as a JSON text literal. Each
 * resulting chain then gives three steps in order: compute into a temporary table, write the
 * target column back, drop the temporary table.
 */
#include "blendrun/planner.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <map>
#include <set>

#include "warehouse/dialect.h"
#include "warehouse/names.h"

namespace dravik::blendrun {

using Json = nlohmann::json;

namespace {

// ASCII-only uppercasing; the unsigned char cast keeps std::toupper defined for bytes above 127.
// It is the key for the case-insensitive column maps below.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Compares by uppercasing copies of both, so "Img" and "IMG" are equal.
bool iequals(const std::string& a, const std::string& b) { return upper(a) == upper(b); }

// Gives "" both when the key is missing and when its value is not a string, so {"id": 5} reads as
// having no id.
std::string str(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// How a warehouse statement names a column or table in the preview.
std::string tick(const std::string& name) {
  // Doubles each backtick inside the name: a`b becomes `a``b`.
  std::string out = "`";
  for (char c : name) out += c == '`' ? std::string("``") : std::string(1, c);
  return out + "`";
}

// Types fit when equal, when one is blob and the other binary, or when either is unknown; a
// source of type other never fits.
Status types_fit(const std::string& out, const std::string& in) {
  // Tested before the empty check, so an "other" source fails even against an operator whose input
  // type is unknown. Examples: blob into binary fits, "" into string fits, string into binary
  // fails.
  if (out == "other")
    return bad_request(
        "连线无效: 非多模态列（other类型）不能连接算子 (a column of type other cannot feed an "
        "operator)");
  if (out.empty() || in.empty() || out == in) return {};
  if ((out == "blob" && in == "binary") || (out == "binary" && in == "blob")) return {};
  return bad_request("连线无效: 类型不匹配：输出 " + out + "，输入期望 " + in +
                     " (type mismatch: the output is " + out + ", the input expects " + in + ")");
}

struct Graph {
  std::map<std::string, const Json*> nodes;
  std::vector<const Json*> edges;
};

std::string node_type(const Json& n) { return str(n, "type"); }
// Returns a static empty object when data is missing or not an object, so callers can look up keys
// without checking first.
const Json& node_data(const Json& n) {
  static const Json empty = Json::object();
  auto it = n.find("data");
  return it != n.end() && it->is_object() ? *it : empty;
}

}  // namespace

// Keeps only the leading run of letters, digits and underscores, so VARCHAR(255) gives "string",
// lowercase binary gives "binary", and ARRAY<STRING> gives "other".
std::string normalized_type(const std::string& warehouse_type) {
  std::string u = upper(warehouse_type);
  std::size_t n = 0;
  while (n < u.size() && (std::isalnum(static_cast<unsigned char>(u[n])) || u[n] == '_')) ++n;
  u = u.substr(0, n);
  if (u == "BINARY") return "binary";
  if (u == "BLOB") return "blob";
  if (u == "STRING" || u == "VARCHAR" || u == "CHAR") return "string";
  return "other";
}

// Runs once over the nodes, then once over the edges in order; each edge is checked against the
// edges accepted before it, so the first offending edge names the error.
Status check_pipeline(const Json& pipeline, const CustomLibrary& library) {
  if (!pipeline.is_object())
    return bad_request("The pipeline must be an object with nodes and edges.");
  // A missing nodes or edges key is read as an empty list.
  const Json& nodes = pipeline.contains("nodes") ? pipeline["nodes"] : Json::array();
  const Json& edges = pipeline.contains("edges") ? pipeline["edges"] : Json::array();
  if (!nodes.is_array() || !edges.is_array())
    return bad_request("The pipeline's nodes and edges must be lists.");
  // The caps bound the work of the loop search, which runs once for every edge over all edges
  // accepted so far.
  if (nodes.size() > 500 || edges.size() > 1000)
    return bad_request("The pipeline is too large (at most 500 nodes and 1000 edges).");
  Graph g;
  for (const auto& n : nodes) {
    if (!n.is_object() || str(n, "id").empty())
      return bad_request("Every pipeline node needs a text id.");
    std::string t = node_type(n);
    if (t != "column" && t != "operator")
      return bad_request("Node " + str(n, "id").substr(0, 80) +
                         " must be a column or an operator.");
    if (n.contains("position")) {
      const auto& p = n["position"];
      if (!p.is_object() || !p.value("x", Json()).is_number() || !p.value("y", Json()).is_number())
        return bad_request("Node " + str(n, "id").substr(0, 80) + " has no x, y position.");
    }
    if (n.contains("data") && !n["data"].is_object())
      return bad_request("Node " + str(n, "id").substr(0, 80) + ": data must be an object.");
    // Stores pointers into the pipeline JSON, valid only while the caller's pipeline lives; a
    // second node with the same id fails here.
    if (!g.nodes.emplace(str(n, "id"), &n).second)
      return bad_request("Node id " + str(n, "id").substr(0, 80) + " is used twice.");
  }
  // A column's output is its declared columnType; an operator's comes from its library entry, and
  // an operator missing from the library fails the check.
  auto out_type = [&](const Json& n) -> Result<std::string> {
    if (node_type(n) == "column") return str(node_data(n), "columnType");
    auto id = node_data(n).contains("operator") && node_data(n)["operator"].is_object()
                  ? str(node_data(n)["operator"], "id")
                  : std::string();
    auto op = library.find(id);
    if (!op)
      return bad_request("算子 " + id.substr(0, 80) +
                         " 不在算子库中 (the operator is not in the library)");
    return output_type(*op);
  };
  auto in_type = [&](const Json& n) -> Result<std::string> {
    if (node_type(n) == "column") return str(node_data(n), "columnType");
    auto id = node_data(n).contains("operator") && node_data(n)["operator"].is_object()
                  ? str(node_data(n)["operator"], "id")
                  : std::string();
    auto op = library.find(id);
    if (!op)
      return bad_request("算子 " + id.substr(0, 80) +
                         " 不在算子库中 (the operator is not in the library)");
    return input_type(*op);
  };
  // Edges already accepted as (source, target), in order; used for the one-input rule and the loop
  // search.
  std::vector<std::pair<std::string, std::string>> accepted;
  std::set<std::string> edge_ids;
  for (const auto& e : edges) {
    if (!e.is_object() || str(e, "id").empty() || str(e, "source").empty() ||
        str(e, "target").empty())
      return bad_request("Every pipeline edge needs a text id, source and target.");
    if (!edge_ids.insert(str(e, "id")).second)
      return bad_request("Edge id " + str(e, "id").substr(0, 80) + " is used twice.");
    const std::string s = str(e, "source"), t = str(e, "target");
    auto si = g.nodes.find(s), ti = g.nodes.find(t);
    if (si == g.nodes.end() || ti == g.nodes.end())
      return bad_request("连线无效: 节点不存在 (a node of the edge does not exist)");
    // An edge from a node to itself is refused before any type lookup.
    if (s == t) return bad_request("连线无效: 不能连接自己 (a node cannot connect to itself)");
    const Json& sn = *si->second;
    const Json& tn = *ti->second;
    // With this rule every edge has at least one operator end.
    if (node_type(sn) == "column" && node_type(tn) == "column")
      return bad_request("连线无效: 列节点之间不能直接连接 (two column nodes cannot be connected)");
    auto o = out_type(sn);
    if (!o) return o.error();
    auto i = in_type(tn);
    if (!i) return i.error();
    if (auto fit = types_fit(o.value(), i.value()); !fit) return fit;
    // A node may feed several edges but receive only one, so after this loop each target has a
    // single source.
    for (const auto& [as, at] : accepted)
      if (at == t)
        return bad_request(
            node_type(tn) == "operator"
                ? "连线无效: 算子节点只能有一个输入 (an operator takes one input only)"
                : "连线无效: 列节点只能有一个输入 (a column takes one input only)");
    if (node_type(tn) == "column" && node_data(tn).value("isPartition", false))
      return bad_request("连线无效: 分区列不能作为输出 (a partition column cannot be a target)");
    // Added before the search, which is harmless: the search stops with true as soon as it reaches
    // the source.
    accepted.emplace_back(s, t);
    // A loop is a path from the target back to the source.
    std::set<std::string> seen;
    // Depth-first from the new edge's target over accepted edges; seen stops revisiting. Example:
    // with A→B and B→C accepted, a new edge C→A searches from A through B to C, the source, and is
    // refused.
    std::function<bool(const std::string&)> reaches = [&](const std::string& from) {
      if (from == s) return true;
      if (!seen.insert(from).second) return false;
      for (const auto& [a, b] : accepted)
        if (a == from && reaches(b)) return true;
      return false;
    };
    if (reaches(t)) return bad_request("连线无效: 连线会形成环路 (the edge would close a loop)");
  }
  return {};
}

std::string PlannedStep::sql() const {
  std::string out;
  // Joins each statement's shown text with a trailing semicolon, one per line.
  for (const auto& s : statements) out += (out.empty() ? "" : "\n") + s.shown + ";";
  return out;
}

std::string Plan::sql() const {
  std::string out;
  // Numbers steps from 1 with a "-- Step N: description" header and a blank line between steps.
  for (std::size_t i = 0; i < steps.size(); ++i)
    out += (i ? "\n\n" : "") + std::string("-- Step ") + std::to_string(i + 1) + ": " +
           steps[i].description + "\n" + steps[i].sql();
  return out;
}

Json Plan::steps_json() const {
  Json out = Json::array();
  // Every step starts pending with its run fields null; stepIndex is 1-based like the headers in
  // Plan::sql.
  for (std::size_t i = 0; i < steps.size(); ++i)
    out.push_back({{"stepIndex", i + 1},
                   {"description", steps[i].description},
                   {"status", "pending"},
                   {"instanceId", nullptr},
                   {"startedAt", nullptr},
                   {"endedAt", nullptr},
                   {"logviewUrl", nullptr},
                   {"sql", steps[i].sql()},
                   {"error", nullptr}});
  return out;
}

namespace {

// The parameters an operator runs with: its fixed ones, then each declared parameter's value
// (the node's when set, else the default), checked against the declaration.
Result<Json> operator_params(const Json& op, const Json& given) {
  // Fixed parameters come first, and a declared parameter of the same name overwrites them.
  Json out = op.contains("fixed_params") && op["fixed_params"].is_object() ? op["fixed_params"]
                                                                           : Json::object();
  // The error label falls back to the operator id when it has no name_cn.
  const std::string name = str(op, "name_cn").empty() ? str(op, "id") : str(op, "name_cn");
  const Json& decls = op.contains("config_params") && op["config_params"].is_array()
                          ? op["config_params"]
                          : Json::array();
  for (const auto& d : decls) {
    const std::string key = str(d, "name");
    if (key.empty()) continue;
    // A null or absent node value falls back to the default; with neither the parameter is left
    // out entirely.
    Json value = given.is_object() && given.contains(key) ? given[key] : Json();
    if (value.is_null()) value = d.contains("default") ? d["default"] : Json();
    if (value.is_null()) continue;
    const std::string label = str(d, "label").empty() ? key : str(d, "label");
    const std::string ui = str(d, "ui");
    // Accepts a JSON number or a string that parses whole: "12px" is refused because stod stops
    // after 2 of 4 characters, and throw 0 lands in the catch below.
    if (ui == "input_number") {
      double v;
      if (value.is_number()) {
        v = value.get<double>();
      } else if (value.is_string()) {
        try {
          std::size_t used = 0;
          v = std::stod(value.get<std::string>(), &used);
          if (used != value.get<std::string>().size()) throw 0;
        } catch (...) {
          return bad_request(name + ": 参数「" + label + "」不是数字 (parameter " + key +
                             " is not a number)");
        }
      } else {
        return bad_request(name + ": 参数「" + label + "」不是数字 (parameter " + key +
                           " is not a number)");
      }
      // Rejects inf and nan, which stod accepts; min and max apply only when they are numbers. The
      // value is stored as a double, so "3" becomes 3.0.
      if (!std::isfinite(v) ||
          (d.contains("min") && d["min"].is_number() && v < d["min"].get<double>()) ||
          (d.contains("max") && d["max"].is_number() && v > d["max"].get<double>()))
        return bad_request(name + ": 参数「" + label + "」超出范围 " +
                           (d.contains("min") ? d["min"].dump() : std::string("-∞")) + " … " +
                           (d.contains("max") ? d["max"].dump() : std::string("∞")) +
                           " (parameter " + key + " is out of range)");
      out[key] = v;
    } else if (ui == "select") {
      bool known = false;
      if (d.contains("options") && d["options"].is_array())
        for (const auto& o : d["options"])
          known = known || (o.is_object() && o.value("value", Json()) == value);
      if (!known)
        return bad_request(name + ": 参数「" + label + "」的取值无效 (parameter " + key +
                           " has no such option)");
      out[key] = value;
    } else {
      // Any other ui takes text; numbers and booleans become their JSON text, so true is stored as
      // "true", and the result may be at most 4000 bytes.
      if (!value.is_string() && !value.is_number() && !value.is_boolean())
        return bad_request(name + ": 参数「" + label + "」必须是文本 (parameter " + key +
                           " must be text)");
      std::string t = value.is_string() ? value.get<std::string>() : value.dump();
      if (t.size() > 4000)
        return bad_request(name + ": 参数「" + label + "」太长 (parameter " + key +
                           " is too long)");
      out[key] = t;
    }
  }
  return out;
}

// Doubles single quotes for a SQL string literal: it's becomes 'it''s'.
std::string sql_text_literal(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// The function names a plan may call; an operator whose udf_name is outside this set is refused
// while planning.
const std::set<std::string>& engine_functions() {
  static const std::set<std::string> names = {"image_process_udf", "image_enhance", "image_compose",
                                              "pdf_extract",       "excel_read",    "jieba_cut",
                                              "image_tag",         "image_analysis"};
  return names;
}

}  // namespace

// Validates, orders the target chains, resolves key columns, then emits three steps per chain.
Result<Plan> plan_task(const Json& task, const warehouse::TableInfo& table,
                       const CustomLibrary& library) {
  const Json& pipeline = task.contains("pipeline") ? task["pipeline"] : Json::object();
  // After this passes, ids are unique, every edge's nodes exist and each node has at most one
  // input, which the lookups below rely on.
  if (auto s = check_pipeline(pipeline, library); !s) return s.error();
  const Json& nodes = pipeline.contains("nodes") ? pipeline["nodes"] : Json::array();
  const Json& edges = pipeline.contains("edges") ? pipeline["edges"] : Json::array();

  std::map<std::string, const Json*> by_id;
  std::size_t operators = 0;
  for (const auto& n : nodes) {
    by_id[str(n, "id")] = &n;
    if (node_type(n) == "operator") ++operators;
  }
  if (operators == 0) return bad_request("请先添加算子到 Pipeline (the pipeline has no operator)");
  // Because of the one-input rule no target is written twice here; outputs counts the edges
  // leaving each node.
  std::map<std::string, std::string> input_of;  // target node → source node
  std::map<std::string, int> outputs;
  for (const auto& e : edges) {
    input_of[str(e, "target")] = str(e, "source");
    ++outputs[str(e, "source")];
  }

  // The table's columns by name, case-insensitively, and whether each is a partition column.
  struct Col {
    warehouse::ColumnInfo info;
    bool partition;
  };
  std::map<std::string, Col> cols;
  for (const auto& c : table.columns) cols[upper(c.name)] = {c, false};
  // Inserted after the ordinary columns, so a name in both lists ends up marked as a partition
  // column.
  for (const auto& c : table.partition_columns) cols[upper(c.name)] = {c, true};
  auto column_named = [&](const std::string& name) -> const Col* {
    auto it = cols.find(upper(name));
    return it == cols.end() ? nullptr : &it->second;
  };

  // Every operator must give its result to something and take one input.
  for (const auto& n : nodes) {
    if (node_type(n) != "operator") continue;
    const std::string id = str(n, "id");
    auto op = library.find(str(node_data(n).value("operator", Json::object()), "id"));
    const std::string name = op ? str(*op, "name_cn") : id;
    // An operator must both take an input and feed something; either gap is refused before any SQL
    // is built.
    if (!input_of.count(id))
      return bad_request("算子「" + name + "」没有输入 (the operator has no input)");
    if (!outputs.count(id))
      return bad_request("算子「" + name +
                         "」的结果没有连接到目标列 (the operator's result goes nowhere)");
  }

  // Target columns in graph order: a target that is also the source of another chain is written
  // before that chain reads it.
  struct Chain {
    std::string target_node;
    std::string source_column;
    std::string expression;  // over the source column, in SQLite and shown alike
    std::string out_type;
  };
  std::vector<Chain> chains;
  std::set<std::string> done, visiting;
  // Depth-first with done as memo and visiting as loop guard, so each target gets one chain
  // however many paths reach it.
  std::function<Status(const std::string&)> visit = [&](const std::string& target) -> Status {
    if (done.count(target)) return {};
    if (!visiting.insert(target).second)
      return bad_request("连线会形成环路 (the pipeline has a loop)");
    // Walk back from the target to its source column.
    std::vector<const Json*> ops;
    // Collects the operators between the target and its source column, nearest the target first,
    // stopping at the first column node.
    std::string cur = input_of[target];
    while (by_id.count(cur) && node_type(*by_id[cur]) == "operator") {
      ops.push_back(by_id[cur]);
      if (!input_of.count(cur)) return bad_request("an operator has no input");
      cur = input_of[cur];
    }
    if (!by_id.count(cur)) return bad_request("节点不存在 (a node of the pipeline does not exist)");
    // When the source column is itself a target, its chain is built first. Example: A→op1→B and
    // B→op2→C makes visit(C) visit B first, giving chains [B, C], so B is written before C reads
    // it.
    if (input_of.count(cur) && ops.size() > 0) {
      if (auto s = visit(cur); !s) return s;
    }
    const Json& src = *by_id[cur];
    const std::string src_name = str(node_data(src), "columnName");
    const Col* src_col = column_named(src_name);
    if (!src_col)
      return bad_request(
          "列「" + src_name.substr(0, 128) + "」不在表 " + table.name +
          " 中（可能已被删除） (the column is not in the table; it may have been dropped)");
    std::string type = normalized_type(src_col->info.data_type);
    if (type == "other")
      return bad_request("非多模态列（other类型）不能连接算子: " + src_col->info.name +
                         " (a column of type other cannot feed an operator)");
    std::string expr = warehouse::quote_ident(src_col->info.name);
    // A blob source is read through blendrun_blob_bytes and treated as binary from here on.
    if (type == "blob") {
      expr = "blendrun_blob_bytes(" + expr + ")";
      type = "binary";
    }
    // Reversed so the operator nearest the source is the innermost call: col→op1→op2 gives
    // op2(op1(col, p1), p2).
    std::reverse(ops.begin(), ops.end());
    for (const Json* n : ops) {
      auto op = library.find(str(node_data(*n).value("operator", Json::object()), "id"));
      if (!op) return bad_request("an operator is not in the library");
      const std::string name = str(*op, "name_cn");
      // A disabled operator is refused, with its unavailable_reason appended when it has one.
      if (str(*op, "availability") == "disabled")
        return bad_request("算子「" + name + "」不可用 (the operator is unavailable" +
                           (str(*op, "unavailable_reason").empty()
                                ? std::string()
                                : ": " + str(*op, "unavailable_reason")) +
                           ")");
      const std::string udf = str(*op, "udf_name");
      if (!engine_functions().count(udf))
        return bad_request("算子「" + name + "」的 UDF " + udf.substr(0, 80) +
                           " 在本地仓库中不存在 (the local warehouse has no such function)");
      if (auto fit = types_fit(type, input_type(*op)); !fit) return fit;
      auto params = operator_params(*op, node_data(*n).value("params", Json::object()));
      if (!params) return params.error();
      // Parameters are dumped compactly, invalid UTF-8 replaced, and quoted as a SQL literal; the
      // same text serves the shown and the native statement.
      expr = udf + "(" + expr + ", " +
             sql_text_literal(params.value().dump(-1, ' ', false, Json::error_handler_t::replace)) +
             ")";
      // An operator with no declared output type passes the previous type on.
      if (!output_type(*op).empty()) type = output_type(*op);
    }
    chains.push_back({target, src_col->info.name, expr, type});
    visiting.erase(target);
    done.insert(target);
    return {};
  };
  // Only column nodes with an input are targets; columns that only feed operators get no chain of
  // their own.
  for (const auto& n : nodes)
    if (node_type(n) == "column" && input_of.count(str(n, "id")))
      if (auto s = visit(str(n, "id")); !s) return s.error();

  // Key columns, when the task has them, must all still be in the table.
  std::vector<std::string> keys;
  // Keys are matched case-insensitively and kept in the table's own spelling; entries that are not
  // strings are skipped.
  if (task.contains("pkColumns") && task["pkColumns"].is_array())
    for (const auto& k : task["pkColumns"]) {
      if (!k.is_string()) continue;
      const Col* c = column_named(k.get<std::string>());
      if (!c)
        return bad_request("主键列「" + k.get<std::string>().substr(0, 128) + "」不在表 " +
                           table.name + " 中 (a key column is not in the table)");
      keys.push_back(c->info.name);
    }
  // The keyless path deletes and reinserts every row, which is refused for partitioned tables.
  if (keys.empty() && !table.partition_columns.empty())
    return bad_request(
        "分区表 " + table.name +
        " 没有主键，无法覆盖写入 (a partitioned table without a key cannot be overwritten)");

  const std::string schema = str(task, "schemaName");
  // The schema prefix is omitted when it is empty or "default".
  const std::string shown_table =
      (schema.empty() || schema == "default" ? std::string() : tick(schema) + ".") +
      tick(table.name);
  const std::string native_table = "main." + warehouse::quote_ident(table.name);

  // The table's columns as the steps go along (targets added on the way).
  std::vector<warehouse::ColumnInfo> current = table.columns;
  Plan plan;
  // Keeps the letters and digits of the task id, at most the last 16; with the 1-based chain
  // counter k this names each chain's temporary table, e.g. _blendrun_<suffix>_1, or
  // _blendrun_task_1 for an empty id.
  std::string suffix = str(task, "id");
  suffix.erase(std::remove_if(suffix.begin(), suffix.end(),
                              [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }),
               suffix.end());
  if (suffix.size() > 16) suffix = suffix.substr(suffix.size() - 16);
  int k = 0;
  for (const auto& chain : chains) {
    ++k;
    const Json& target = *by_id[chain.target_node];
    const std::string target_name = str(node_data(target), "columnName");
    // A target name must pass the table-name check and be non-empty.
    if (auto s = warehouse::check_table_name(target_name); !s || target_name.empty())
      return bad_request(
          "目标列名「" + target_name.substr(0, 60) +
          "」无效 (a target column name may contain only letters, digits and underscores)");
    // existing looks only at the original table, while is_new also counts columns added by earlier
    // chains, so such a column is not new yet has no existing entry.
    const Col* existing = column_named(target_name);
    bool is_new = true;
    std::string target_col = target_name;
    for (const auto& c : current)
      if (iequals(c.name, target_name)) {
        is_new = false;
        target_col = c.name;
      }
    if (existing && existing->partition)
      return bad_request("分区列不能作为输出 (a partition column cannot be a target)");
    // An existing column's warehouse type wins over the node's declared columnType.
    std::string target_type =
        existing ? normalized_type(existing->info.data_type) : str(node_data(target), "columnType");
    if (target_type == "blob")
      return bad_request(
          "目标列「" + target_name +
          "」是 blob 列，本地仓库不支持写入 (results cannot be written into a blob column)");
    if (existing && target_type == "other")
      return bad_request("目标列「" + target_name +
                         "」不是多模态列 (the target column is of type other)");
    // An unknown target type is compared with the chain's own type, so it always fits.
    if (auto fit = types_fit(chain.out_type, target_type.empty() ? chain.out_type : target_type);
        !fit)
      return fit.error();
    // A new column is STRING for a string result and BINARY otherwise.
    const std::string new_type = chain.out_type == "string" ? "STRING" : "BINARY";

    const std::string temp =
        "_blendrun_" + (suffix.empty() ? std::string("task") : suffix) + "_" + std::to_string(k);
    PlannedStep create, write, drop;
    create.description = "计算 " + target_col + " ← " + chain.source_column +
                         "：生成临时表 (compute into a temporary table)";
    drop.description = "删除临时表 " + temp + " (drop the temporary table)";
    drop.statements.push_back(
        {"DROP TABLE IF EXISTS " + tick(temp),
         {{"DROP TABLE IF EXISTS temp." + warehouse::quote_ident(temp), {}}}});

    // Adds the column in both forms; the native form also appends {name, type, comment ""} to this
    // table's columns JSON in main._vexa_tables, bound through ?1 to ?3.
    PlannedStatement add;
    if (is_new) {
      add.shown = "ALTER TABLE " + shown_table + " ADD COLUMNS (" + tick(target_name) + " " +
                  new_type + ")";
      add.native.push_back({"ALTER TABLE " + native_table + " ADD COLUMN " +
                                warehouse::quote_ident(target_name) + " " +
                                warehouse::dialect::sqlite_type_for(new_type),
                            {}});
      add.native.push_back(
          {"UPDATE main._vexa_tables SET columns = json_insert(columns, '$[#]', "
           "json_object('name', ?1, 'type', ?2, 'comment', '')) WHERE name = ?3",
           {target_name, new_type, table.name}});
      // Recorded so later chains and the keyless rewrite include the column.
      current.push_back({target_name, new_type, ""});
    }

    // With keys, the temporary table holds the keys plus __result, and the update joins on them;
    // the native match uses IS so NULL keys meet NULL keys, where the shown = would not.
    if (!keys.empty()) {
      std::string shown_keys, native_keys, shown_match, native_match;
      for (const auto& key : keys) {
        shown_keys += (shown_keys.empty() ? "" : ", ") + tick(key);
        native_keys += (native_keys.empty() ? "" : ", ") + warehouse::quote_ident(key);
        shown_match += (shown_match.empty() ? "" : " AND ") + std::string("t.") + tick(key) +
                       " = s." + tick(key);
        native_match += (native_match.empty() ? "" : " AND ") + std::string("t.") +
                        warehouse::quote_ident(key) + " IS s." + warehouse::quote_ident(key);
      }
      create.statements.push_back(
          {"CREATE TEMPORARY TABLE " + tick(temp) + " AS SELECT " + shown_keys + ", " +
               chain.expression + " AS `__result` FROM " + shown_table,
           {{"CREATE TEMP TABLE " + warehouse::quote_ident(temp) + " AS SELECT " + native_keys +
                 ", " + chain.expression + " AS \"__result\" FROM " + native_table,
             {},
             true}}});
      write.description =
          "更新目标列 " + target_col + "（按主键） (update the target column by key)";
      // The column is added in the write step, after the temporary table was computed from the
      // source.
      if (is_new) write.statements.push_back(add);
      write.statements.push_back(
          {"UPDATE " + shown_table + " t SET " + tick(target_col) + " = s.`__result` FROM " +
               tick(temp) + " s WHERE " + shown_match,
           {{"UPDATE " + native_table + " AS t SET " + warehouse::quote_ident(target_col) +
                 " = s.\"__result\" FROM temp." + warehouse::quote_ident(temp) + " AS s WHERE " +
                 native_match,
             {},
             true,
             table.name}}});
    } else {
      // Without a key the rows are written anew: every column but the target is carried over.
      std::string shown_cols, native_cols;
      // The temporary table copies every current column except the target, whose value is the
      // expression.
      for (const auto& c : current) {
        if (iequals(c.name, target_col)) continue;
        shown_cols += tick(c.name) + ", ";
        native_cols += warehouse::quote_ident(c.name) + ", ";
      }
      create.statements.push_back(
          {"CREATE TEMPORARY TABLE " + tick(temp) + " AS SELECT " + shown_cols + chain.expression +
               " AS " + tick(target_col) + " FROM " + shown_table,
           {{"CREATE TEMP TABLE " + warehouse::quote_ident(temp) + " AS SELECT " + native_cols +
                 chain.expression + " AS " + warehouse::quote_ident(target_col) + " FROM " +
                 native_table,
             {},
             true}}});
      write.description =
          "覆盖写入表 " + table.name + "（无主键） (overwrite the table: it has no key)";
      // The write empties the table and refills it from the temporary table, naming all current
      // columns in the same order on both sides.
      if (is_new) write.statements.push_back(add);
      std::string shown_all, native_all;
      for (const auto& c : current) {
        shown_all += (shown_all.empty() ? "" : ", ") + tick(c.name);
        native_all += (native_all.empty() ? "" : ", ") + warehouse::quote_ident(c.name);
      }
      write.statements.push_back(
          {"INSERT OVERWRITE TABLE " + shown_table + " SELECT " + shown_all + " FROM " + tick(temp),
           {{"DELETE FROM " + native_table, {}},
            {"INSERT INTO " + native_table + " (" + native_all + ") SELECT " + native_all +
                 " FROM temp." + warehouse::quote_ident(temp),
             {},
             true,
             table.name}}});
    }
    // A temporary table of an earlier, stopped run is never read.
    create.statements.insert(create.statements.begin(), drop.statements.front());
    plan.steps.push_back(std::move(create));
    plan.steps.push_back(std::move(write));
    plan.steps.push_back(std::move(drop));
  }
  // The plan holds three steps per chain, in the order the chains were visited.
  return plan;
}

}  // namespace dravik::blendrun
