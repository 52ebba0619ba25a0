/*
 * Builds a provenance graph for one session from its stored JSON and renders such a graph as
 * Mermaid flowchart text. The graph holds the question, the plan's steps as hypotheses, each query
 * the run made with its result as evidence, and the final conclusion. Graph hands out node ids n0,
 * n1, … in creation order and collects the links between nodes; build fills it in that order and
 * returns the nodes and links with the session id. to_mermaid reads a graph back, writing only
 * nodes whose ids have that form and only links between written nodes, with every label passed
 * through mermaid_text.
 */
#include "agent/provenance.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace dravik::agent::provenance {

namespace {

// A missing key, a non-string value or a non-object input all give an empty string, which callers
// treat as absent.
std::string str(const Json& j, const char* key) {
  if (!j.is_object()) return "";
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Cuts at a byte limit without splitting a UTF-8 character: it backs up past continuation bytes to
// a lead byte, then appends an ellipsis. Example: with limit 4, "ab" followed by a three-byte
// character at bytes 2–4 backs up from byte 4 to byte 2 and yields "ab…".
std::string cut(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t at = limit;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return text.substr(0, at) + "…";
}

// Three confidence bands with bounds 0.7 and 0.4: 0.8 falls in the top band, 0.5 in the middle one
// and 0.2 in the lowest.
std::string level(double confidence) {
  return confidence >= 0.7 ? "高" : confidence >= 0.4 ? "中等" : "低";
}

struct Graph {
  Json nodes = Json::array();
  Json links = Json::array();
  // Counter behind the node ids. to_mermaid writes only ids of this n-plus-digits form.
  int next = 0;

  // The label is cut to 120 bytes and the detail to 4000 before storing.
  std::string add(const std::string& type, const std::string& label, const std::string& status,
                  double confidence, const std::string& detail) {
    std::string id = "n" + std::to_string(next++);
    nodes.push_back({{"id", id},
                     {"type", type},
                     {"label", cut(label, 120)},
                     {"status", status},
                     {"confidence", confidence},
                     {"confidenceLevel", level(confidence)},
                     {"detail", cut(detail, 4000)}});
    return id;
  }
  void link(const std::string& from, const std::string& to, const std::string& label) {
    links.push_back({{"source", from}, {"target", to}, {"label", label}});
  }
};

bool is_query_tool(const std::string& tool) {
  return tool == "executeQuery" || tool == "executeSqlSnippet";
}

}  // namespace

Json build(const std::string& session_id, const Json& session) {
  Graph g;
  const Json view = session.contains("executionView") && session["executionView"].is_object()
                        ? session["executionView"]
                        : Json::object();
  // The question is the goal, or else the first user message. With neither, the graph is returned
  // empty and no other node is made.
  std::string question = str(session, "goal");
  if (question.empty() && session.contains("messages") && session["messages"].is_array())
    for (const auto& m : session["messages"])
      if (str(m, "role") == "user") {
        question = str(m, "content");
        break;
      }
  if (question.empty())
    return {{"sessionId", session_id}, {"nodes", Json::array()}, {"links", Json::array()}};
  const std::string q = g.add("QUESTION", question, "PROPOSED", 1.0, question);

  // Hypotheses: the plan's steps, each checked by the queries made for it.
  std::map<std::int64_t, std::string> hypothesis_of;
  const Json plan = session.contains("plan") ? session["plan"] : Json();
  if (plan.is_object() && plan.contains("steps") && plan["steps"].is_array()) {
    // Hypotheses are keyed by the step's position in plan.steps, which is the value planStepIndex
    // in the execution view refers to.
    std::int64_t i = 0;
    for (const auto& s : plan["steps"]) {
      std::string st = str(s, "status");
      // Status mapping: completed is SUPPORTED at 0.8, failed or error is REFUTED at 0.2, and
      // skipped, running and anything else become INCONCLUSIVE, TESTING and PROPOSED at 0.5.
      std::string status = st == "completed"                 ? "SUPPORTED"
                           : st == "failed" || st == "error" ? "REFUTED"
                           : st == "skipped"                 ? "INCONCLUSIVE"
                           : st == "running"                 ? "TESTING"
                                                             : "PROPOSED";
      double c = status == "SUPPORTED" ? 0.8 : status == "REFUTED" ? 0.2 : 0.5;
      std::string h = g.add(
          "HYPOTHESIS", str(s, "description"), status, c,
          str(s, "description") + (str(s, "tool").empty() ? "" : "（" + str(s, "tool") + "）"));
      g.link(q, h, "拆解");
      hypothesis_of[i++] = h;
    }
  }

  // Queries and their results, as the run made them.
  std::vector<std::string> evidence;
  // Maps an execution-view step id to its plan position, so a tool call's stepId can lead to its
  // hypothesis.
  std::map<std::string, std::int64_t> plan_index_of_step;
  if (view.contains("steps") && view["steps"].is_array())
    for (const auto& s : view["steps"])
      if (s.contains("planStepIndex") && s["planStepIndex"].is_number_integer())
        plan_index_of_step[str(s, "id")] = s["planStepIndex"].get<std::int64_t>();
  if (view.contains("toolCalls") && view["toolCalls"].is_array())
    for (const auto& c : view["toolCalls"]) {
      // Only the two query tools become QUERY nodes. The SQL is taken from the result metadata,
      // then the arguments, then the preview, and a call with none of these is left out.
      if (!is_query_tool(str(c, "tool"))) continue;
      const Json args = c.contains("args") && c["args"].is_object() ? c["args"] : Json::object();
      const Json meta = c.contains("resultMeta") && c["resultMeta"].is_object() ? c["resultMeta"]
                                                                                : Json::object();
      std::string sql = str(meta, "sql");
      if (sql.empty()) sql = str(args, "sql");
      if (sql.empty()) sql = str(c, "sqlPreview");
      if (sql.empty()) continue;
      const std::string status = str(c, "status");
      // success is SUPPORTED at 0.9; running is TESTING and any other status REFUTED, both at 0.3.
      std::string qn = g.add("QUERY", sql,
                             status == "success"   ? "SUPPORTED"
                             : status == "running" ? "TESTING"
                                                   : "REFUTED",
                             status == "success" ? 0.9 : 0.3, sql);
      auto step = plan_index_of_step.find(str(c, "stepId"));
      // A call whose step maps to a hypothesis hangs under it; otherwise it links straight to the
      // question.
      if (step != plan_index_of_step.end() && hypothesis_of.count(step->second))
        g.link(hypothesis_of[step->second], qn, "验证");
      else
        g.link(q, qn, "查询");
      // A running query has no result yet, so it gets no evidence node.
      if (status == "running") continue;
      std::string summary = str(c, "resultSummary");
      // A failed query gets a REFUTED evidence node whose detail is the error text when there is
      // one, else the summary.
      if (status != "success") {
        std::string e = g.add("EVIDENCE", summary.empty() ? "查询失败" : summary, "REFUTED", 0.2,
                              str(c, "error").empty() ? summary : str(c, "error"));
        g.link(qn, e, "失败");
        continue;
      }
      // -1 marks a row count that is absent or not an integer.
      std::int64_t rows = meta.contains("rowCount") && meta["rowCount"].is_number_integer()
                              ? meta["rowCount"].get<std::int64_t>()
                              : -1;
      std::string detail = summary;
      if (rows >= 0) detail += "（" + std::to_string(rows) + " 行）";
      // An empty result is INCONCLUSIVE at 0.4 and does not count as support. Any other count,
      // including an unknown one, is SUPPORTED at 0.85 and backs the conclusion.
      std::string e =
          g.add("EVIDENCE", summary.empty() ? "查询结果" : summary,
                rows == 0 ? "INCONCLUSIVE" : "SUPPORTED", rows == 0 ? 0.4 : 0.85, detail);
      g.link(qn, e, "结果");
      if (rows != 0) evidence.push_back(e);
    }

  // The conclusion: the run's final summary once it has one.
  std::string conclusion = str(view, "finalSummary");
  if (conclusion.empty() && session.contains("result") && session["result"].is_string())
    conclusion = session["result"].get<std::string>();
  const std::string state = str(session, "runState");
  // A conclusion is drawn only for runs that are completed, awaiting acceptance or have no
  // runState. With supporting evidence it is SUPPORTED at 0.8 and linked from each piece; without,
  // it is INCONCLUSIVE at 0.5 and linked from the question.
  if (!conclusion.empty() &&
      (state == "completed" || state == "awaiting_acceptance" || state.empty())) {
    std::string c = g.add("CONCLUSION", conclusion, evidence.empty() ? "INCONCLUSIVE" : "SUPPORTED",
                          evidence.empty() ? 0.5 : 0.8, conclusion);
    if (evidence.empty())
      g.link(q, c, "结论");
    else
      for (const auto& e : evidence) g.link(e, c, "支持");
  }
  return {{"sessionId", session_id}, {"nodes", g.nodes}, {"links", g.links}};
}

// Makes text usable inside a quoted Mermaid label. After cutting to limit bytes, it turns the
// quote, angle brackets, ampersand, hash, backtick, pipe, semicolon and backslash into entity
// codes. Escaping the hash means input text cannot itself spell an entity. Newline, carriage
// return and tab become spaces, and other control bytes and DEL are dropped. Bytes from 0x80 up
// pass through, so UTF-8 text survives.
std::string mermaid_text(const std::string& text, std::size_t limit) {
  std::string out;
  std::string shown = cut(text, limit);
  for (unsigned char c : shown) {
    switch (c) {
      case '"':
        out += "#quot;";
        break;
      case '<':
        out += "#lt;";
        break;
      case '>':
        out += "#gt;";
        break;
      case '&':
        out += "#amp;";
        break;
      case '#':
        out += "#35;";
        break;
      case '`':
        out += "#96;";
        break;
      case '|':
        out += "#124;";
        break;
      case ';':
        out += "#59;";
        break;
      case '\\':
        out += "#92;";
        break;
      case '\n':
      case '\r':
      case '\t':
        out += ' ';
        break;
      default:
        if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);
    }
  }
  return out;
}

std::string to_mermaid(const Json& graph) {
  static const std::map<std::string, std::pair<std::string, std::string>> shapes = {
      {"QUESTION", {"((", "))"}}, {"HYPOTHESIS", {"{", "}"}}, {"QUERY", {"[", "]"}},
      {"EVIDENCE", {"{{", "}}"}}, {"INFERENCE", {"(", ")"}},  {"CONCLUSION", {"([", "])"}}};
  static const std::map<std::string, std::string> type_labels = {
      {"QUESTION", "问题"}, {"HYPOTHESIS", "假设"}, {"QUERY", "查询"},
      {"EVIDENCE", "证据"}, {"INFERENCE", "推理"},  {"CONCLUSION", "结论"}};
  std::string out = "flowchart TD\n";
  std::set<std::string> ids;
  // ids collects the nodes actually written, so links can be checked against them.
  for (const auto& n : graph["nodes"]) {
    const std::string id = str(n, "id");
    // Ids are made by the server (n0, n1, …); anything else is not written at all.
    if (id.size() < 2 || id[0] != 'n' || id.find_first_not_of("0123456789", 1) != std::string::npos)
      continue;
    ids.insert(id);
    // A type outside the table gets the round ( ) shape and a generic label prefix. Example: a
    // QUERY node n3 is written as n3 followed by its quoted "type: label" text in square brackets.
    auto shape = shapes.count(str(n, "type")) ? shapes.at(str(n, "type"))
                                              : std::make_pair(std::string("("), std::string(")"));
    std::string type = type_labels.count(str(n, "type")) ? type_labels.at(str(n, "type")) : "节点";
    out += "  " + id + shape.first + "\"" + type + ": " + mermaid_text(str(n, "label")) + "\"" +
           shape.second + "\n";
  }
  for (const auto& l : graph["links"]) {
    const std::string from = str(l, "source"), to = str(l, "target");
    // Links to or from a node that was not written are dropped, and link labels are cut to 20
    // bytes.
    if (!ids.count(from) || !ids.count(to)) continue;
    out += "  " + from + " -->|\"" + mermaid_text(str(l, "label"), 20) + "\"| " + to + "\n";
  }
  return out;
}

}  // namespace dravik::agent::provenance
