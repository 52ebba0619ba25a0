/*
 * Checks a semantic package against the warehouse and builds the prompts the agent suggests.
 * compile_package evaluates each metric and runs each verified query through the Probe. It records
 * failures as errors and lesser problems as warnings, each twice through log_line, then checks
 * each playbook's preferred metrics against the metric names and ids. build_suggested_prompts runs
 * inside it and can also be called alone. Both read documents only through items_of, text_of,
 * first_text and text_list, so a missing or malformed part reads as empty instead of failing.
 */
#include "semantic/compile.h"
#include "semantic/draft.h"
#include "util/clock.h"

#include <chrono>
#include <set>

namespace dravik::semantic {

namespace {

using util::now_ms;

// Builds at most three per-metric prompts, plus one cause prompt when there are metrics and at
// least two dimensions, so up to four in all. Example: metrics [a, b, c, d] with dimensions [x, y]
// give three "Break … down by x" prompts and then "Why did a change? Check x and y as causes.";
// with no dimensions only "How has … developed" prompts come out and no cause prompt.
Json generated_prompts(const std::vector<std::string>& metrics,
                       const std::vector<std::string>& dimensions) {
  Json prompts = Json::array();
  for (const auto& m : metrics) {
    if (prompts.size() >= 3) break;
    if (dimensions.empty())
      prompts.push_back("How has " + m + " developed recently, and what stands out?");
    else
      prompts.push_back("Break " + m + " down by " + dimensions.front() +
                        " and explain the differences.");
  }
  if (metrics.size() > 0 && dimensions.size() > 1)
    prompts.push_back("Why did " + metrics.front() + " change? Check " + dimensions[0] + " and " +
                      dimensions[1] + " as causes.");
  return prompts;
}

}  // namespace

Json build_suggested_prompts(const Documents& docs) {
  Json out = Json::array();
  auto wrap = [](const std::vector<std::string>& texts) {
    Json prompts = Json::array();
    for (const auto& t : texts) prompts.push_back({{"prompt", t}});
    return prompts;
  };
  // Per playbook the first non-empty source wins: suggestedPrompts, then fallbackPrompts, then
  // prompts generated from preferredMetrics (or metrics) and preferredDimensions (or dimensions).
  for (const auto& s : items_of(docs, "playbooks")) {
    std::vector<std::string> texts = text_list(s, "suggestedPrompts");
    if (texts.empty()) texts = text_list(s, "fallbackPrompts");
    if (texts.empty()) {
      auto metrics = text_list(s, "preferredMetrics");
      if (metrics.empty()) metrics = text_list(s, "metrics");
      auto dims = text_list(s, "preferredDimensions");
      if (dims.empty()) dims = text_list(s, "dimensions");
      for (const auto& p : generated_prompts(metrics, dims)) texts.push_back(p.get<std::string>());
    }
    // A playbook with nothing to suggest is left out rather than listed with an empty prompt list.
    if (texts.empty()) continue;
    // The id falls back to the name and the shown name falls back to the id, so a playbook giving
    // only one of them still fills both fields.
    std::string id = first_text(s, {"id", "name"});
    out.push_back({{"scenarioId", id},
                   {"scenarioName", first_text(s, {"name", "id"})},
                   {"prompts", wrap(texts)}});
  }
  // Only when no playbook produced prompts does a single "overview" scenario come from the pack's
  // defaultMetrics and defaultDimensions; with no pack or no default metrics the result stays an
  // empty array.
  if (out.empty()) {
    auto pack = docs.find("pack");
    std::vector<std::string> metrics, dims;
    if (pack != docs.end()) {
      metrics = text_list(pack->second, "defaultMetrics");
      dims = text_list(pack->second, "defaultDimensions");
    }
    Json prompts = generated_prompts(metrics, dims);
    std::vector<std::string> texts;
    for (const auto& p : prompts) texts.push_back(p.get<std::string>());
    if (!texts.empty())
      out.push_back(
          {{"scenarioId", "overview"}, {"scenarioName", "Overview"}, {"prompts", wrap(texts)}});
  }
  return out;
}

Json compile_package(const Documents& docs, const Probe& probe) {
  Json errors = Json::array(), error_lines = Json::array(), warnings = Json::array(),
       warning_lines = Json::array(), metrics = Json::array(), queries = Json::array();
  // Each warning goes out twice: as the English text older callers read, and as a code with
  // its values that the page words in its own language.
  auto warn = [&](const std::string& code, Json params, const std::string& text) {
    warnings.push_back(text);
    warning_lines.push_back(log_line(code, std::move(params), text));
  };
  // Errors likewise; the engine's own message stays a value, as the engine wrote it.
  auto fail = [&](const std::string& code, Json params, const std::string& text) {
    errors.push_back(text);
    error_lines.push_back(log_line(code, std::move(params), text));
  };
  // Holds both the names and the ids of all metrics, so a playbook may prefer a metric by either;
  // it is complete before any playbook is checked.
  std::set<std::string> metric_names;
  for (const auto& m : items_of(docs, "metrics")) {
    const std::string name = first_text(m, {"name", "id"});
    const std::string id = first_text(m, {"id", "name"});
    metric_names.insert(name);
    metric_names.insert(id);
    const std::string table = text_of(m, "table");
    const std::string expression = first_text(m, {"expression", "formula"});
    Json entry = {{"id", id}, {"name", name}};
    // An incomplete metric is never sent to the probe; it is recorded with ok false and reported
    // below as compile.metricIncomplete.
    if (table.empty() || expression.empty()) {
      entry["ok"] = false;
      entry["error"] = "needs a table and an expression";
    } else {
      auto v = probe.evaluate_metric(table, expression);
      entry["ok"] = v.ok();
      if (v)
        entry["value"] = value_text(v.value());
      else
        entry["error"] = v.error().message;
    }
    // The code tells missing fields apart from an engine error; a metric that evaluated adds
    // nothing to errors.
    if (table.empty() || expression.empty())
      fail("compile.metricIncomplete", {{"metric", name}},
           "Metric " + name + ": " + entry["error"].get<std::string>());
    else if (!entry["ok"].get<bool>())
      fail("compile.metricFailed", {{"metric", name}, {"error", entry["error"]}},
           "Metric " + name + ": " + entry["error"].get<std::string>());
    metrics.push_back(entry);
  }
  for (const auto& q : items_of(docs, "verifiedQueries")) {
    const std::string id = first_text(q, {"id", "name"});
    const std::string sql = first_text(q, {"sql", "query"});
    // A query without SQL is only a warning and is not listed in queries, so it cannot make ok
    // false.
    if (sql.empty()) {
      warn("compile.queryWithoutSql", {{"query", id}}, "Query " + id + " has no SQL to check");
      continue;
    }
    Json entry = {{"id", id}};
    // rowCount is the number of rows this short run returned.
    auto rows = probe.query(sql, 5);
    entry["ok"] = rows.ok();
    if (rows) {
      entry["rowCount"] = rows.value().rows.size();
    } else {
      entry["error"] = rows.error().message;
      fail("compile.queryFailed", {{"query", id}, {"error", rows.error().message}},
           "Query " + id + ": " + rows.error().message);
    }
    queries.push_back(entry);
  }
  // Only preferredMetrics are checked; an unknown name listed twice, or by two playbooks, warns
  // once for each listing.
  for (const auto& s : items_of(docs, "playbooks"))
    for (const auto& m : text_list(s, "preferredMetrics"))
      if (!metric_names.count(m)) {
        const std::string playbook = first_text(s, {"name", "id"});
        warn("compile.unknownPreferredMetric", {{"playbook", playbook}, {"metric", m}},
             "Playbook " + playbook + " prefers an unknown metric " + m);
      }
  // ok follows errors alone; warnings never change it.
  return {{"ok", errors.empty()},
          {"compiledAt", now_ms()},
          {"project", probe.project()},
          {"errors", errors},
          {"errorLines", error_lines},
          {"warnings", warnings},
          {"warningLines", warning_lines},
          {"metrics", metrics},
          {"queries", queries},
          {"suggestedPrompts", build_suggested_prompts(docs)}};
}

}  // namespace dravik::semantic
