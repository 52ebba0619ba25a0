/*
 * Builds, updates, draws and stores analysis sessions as JSON. start_analysis matches a
 * lower-cased goal against each selected package's metrics, metric glossary terms, playbooks and
 * causal templates through the word-aware mentions test. follow_analysis then rebuilds the
 * evidence from the run's executeQuery calls and marks the hypotheses whose dimension a successful
 * query names. provenance_of turns an analysis into a graph of nodes and links, and
 * provenance_mermaid renders that graph as text. AnalysisStore keeps each analysis under its id in
 * the workspace and, for each agent session, a pointer file to the analysis saved last.
 */
#include "semantic/analysis.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "util/clock.h"

namespace dravik::semantic {

namespace {

using util::now_ms;

// Lowers byte by byte; under the default C locale, the bytes of multi-byte UTF-8 characters are
// left as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Under the default C locale only ASCII letters, digits and underscore count, so UTF-8 bytes of
// other scripts are never word characters.
bool word_char(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_';
}

// Whether the text speaks of the name. Latin names count as whole words ("gmv" is in "gmv
// fell", not in "gmvx"); names in other scripts have no word breaks to rely on and count
// anywhere. Both are compared in lower case; names shorter than two bytes never match.
bool mentions(const std::string& text_lower, const std::string& name) {
  // Also rejects empty names, which the metric and term lists can contain.
  if (name.size() < 2) return false;
  const std::string n = lower(name);
  // A name counts as Latin only when both its first and last bytes are word characters. "GMV" is
  // Latin; a name ending in a Chinese character is not, and so it matches anywhere.
  const bool latin = word_char(n.front()) && word_char(n.back());
  // Each hit is checked and the search resumes one byte later, so "gmvx gmv" still matches at its
  // second occurrence.
  for (std::size_t at = text_lower.find(n); at != std::string::npos;
       at = text_lower.find(n, at + 1)) {
    if (!latin) return true;
    // For "gmv" in "gmv fell", at is 0, so left holds, and text_lower[3] is a space, so right
    // holds.
    bool left = at == 0 || !word_char(text_lower[at - 1]);
    std::size_t end = at + n.size();
    bool right = end >= text_lower.size() || !word_char(text_lower[end]);
    if (left && right) return true;
  }
  return false;
}

// Every name a goal may use for a metric: id, name and the three synonym lists, any of which may
// be empty.
std::vector<std::string> names_of_metric(const Json& m) {
  std::vector<std::string> names = {text_of(m, "id"), text_of(m, "name")};
  for (const char* k : {"synonyms", "synonymsZh", "synonymsEn"})
    for (auto& s : text_list(m, k)) names.push_back(s);
  return names;
}

// Exact case-insensitive equality with any non-empty name, unlike mentions, which looks for the
// name inside a text.
bool metric_named(const Json& m, const std::string& name) {
  const std::string n = lower(name);
  for (const auto& x : names_of_metric(m))
    if (!x.empty() && lower(x) == n) return true;
  return false;
}

// Key of the hit set and of matched metric ids; it falls back to the name when the id is missing.
std::string metric_id(const Json& m) { return first_text(m, {"id", "name"}); }

}  // namespace

// mentions expects text that is already lowered and lowers the word itself, so only the text is
// lowered here.
bool text_mentions(std::string_view text, const std::string& word) {
  return mentions(lower(text), word);
}

// Allows only ASCII letters, digits, '-' and '_', so an id can hold no dot or slash and always
// names a file directly inside its folder.
bool valid_analysis_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}

Json start_analysis(const std::string& id, const std::string& session_id, const std::string& goal,
                    const std::vector<SelectedPackage>& packages) {
  // Lowered once; every mentions call below takes this as its text.
  const std::string g = lower(goal);
  Json domains = Json::array(), metrics = Json::array(), hypotheses = Json::array();
  std::string matched_domain;
  Json matched_scenario = nullptr;
  int best_score = 0;
  for (const auto& p : packages) {
    // Every selected package is listed as a domain, whether or not anything in it matches.
    domains.push_back({{"id", p.id}, {"name", p.name}});
    const Json& all_metrics = items_of(p.docs, "metrics");
    std::set<std::string> hit;  // metric ids of this package the goal names
    for (const auto& m : all_metrics)
      for (const auto& n : names_of_metric(m))
        if (mentions(g, n)) hit.insert(metric_id(m));
    // A glossary term of type metric that the goal uses names its metric.
    for (const auto& t : items_of(p.docs, "terms")) {
      if (text_of(t, "type") != "metric") continue;
      // The term and its synonyms. If the goal uses any of them, every metric named exactly by any
      // of them is hit. With the sample package, "revenue fell" uses the GMV term's synonym
      // revenue, and the term GMV equals metric gmv's name case-insensitively, so gmv is hit.
      std::vector<std::string> words = {first_text(t, {"term", "name"})};
      for (const char* k : {"synonyms", "synonymsZh", "synonymsEn"})
        for (auto& s : text_list(t, k)) words.push_back(s);
      bool used = false;
      for (const auto& w : words) used = used || mentions(g, w);
      if (!used) continue;
      for (const auto& m : all_metrics)
        for (const auto& w : words)
          if (metric_named(m, w)) hit.insert(metric_id(m));
    }
    // Matched metrics follow the package's own order, not the order in which the goal names them.
    for (const auto& m : all_metrics) {
      if (!hit.count(metric_id(m))) continue;
      metrics.push_back({{"id", metric_id(m)},
                         {"name", first_text(m, {"name", "id"})},
                         {"domain", p.id},
                         {"table", text_of(m, "table")},
                         {"expression", first_text(m, {"expression", "formula"})}});
    }
    // Each playbook scores 2 per intent signal the goal uses and 2 if the goal uses its name. It
    // scores 1 more per preferred metric that is among the hit metrics. For "why did gmv drop" and
    // the sample gmv_change playbook, the signals GMV and drop give 4 and the preferred metric gmv
    // adds 1, for a score of 5.
    for (const auto& s : items_of(p.docs, "playbooks")) {
      int score = 0;
      for (const auto& signal : text_list(s, "intentSignals"))
        if (mentions(g, signal)) score += 2;
      if (mentions(g, first_text(s, {"name", "id"}))) score += 2;
      auto preferred = text_list(s, "preferredMetrics");
      // The plain metrics list stands in when a playbook has no preferredMetrics.
      if (preferred.empty()) preferred = text_list(s, "metrics");
      for (const auto& pm : preferred)
        for (const auto& m : all_metrics)
          if (hit.count(metric_id(m)) && metric_named(m, pm)) ++score;
      // Strictly greater, so a tie keeps the earlier playbook and package, and a score of 0 never
      // selects one.
      if (score > best_score) {
        best_score = score;
        matched_domain = p.id;
        matched_scenario = {{"id", first_text(s, {"id", "name"})},
                            {"name", first_text(s, {"name", "id"})}};
      }
    }
    // A template fires when its trigger names a metric that was hit in this package.
    for (const auto& c : items_of(p.docs, "causalTemplates")) {
      const std::string trigger = text_of(c, "triggerMetric");
      bool triggered = false;
      for (const auto& m : all_metrics)
        triggered = triggered || (hit.count(metric_id(m)) && metric_named(m, trigger));
      if (!triggered) continue;
      const std::string tid = first_text(c, {"id", "triggerMetric"});
      Json queries = Json::array();
      // Only the string values of the verificationQueries object are kept, and the same list goes
      // into every hypothesis of the template.
      if (c.contains("verificationQueries") && c["verificationQueries"].is_object())
        for (const auto& [name, q] : c["verificationQueries"].items())
          if (q.is_string()) queries.push_back(q);
      if (c.contains("generatedHypotheses") && c["generatedHypotheses"].is_array())
        for (const auto& h : c["generatedHypotheses"]) {
          if (!h.is_object()) continue;
          const std::string dim = text_of(h, "dimension");
          const std::string tmpl = text_of(h, "template");
          // The id is the template id plus the dimension, or plus the template text when there is
          // no dimension: gmv_drop-channel in the sample.
          hypotheses.push_back({{"id", tid + "-" + (dim.empty() ? tmpl : dim)},
                                {"templateId", tid},
                                {"domain", p.id},
                                {"triggerMetric", trigger},
                                {"triggerCondition", text_of(c, "triggerCondition")},
                                {"dimension", dim},
                                {"template", tmpl},
                                {"status", "pending"},
                                {"queries", queries},
                                {"evidence", Json::array()}});
        }
    }
  }
  // With no scoring playbook, the domain of the first matched metric is used; with no matched
  // metrics either, it stays empty.
  if (matched_domain.empty() && !metrics.empty()) matched_domain = metrics[0]["domain"];
  // One timestamp serves as both createdAt and updatedAt.
  const auto now = now_ms();
  return {{"id", id},
          {"sessionId", session_id},
          {"goal", goal},
          {"domains", domains},
          {"matchedDomain", matched_domain},
          {"matchedScenario", matched_scenario},
          {"matchedMetrics", metrics},
          {"hypotheses", hypotheses},
          {"evidence", Json::array()},
          {"status", "running"},
          {"analysisCompleted", false},
          {"conclusionReady", false},
          {"conclusion", nullptr},
          {"createdAt", now},
          {"updatedAt", now}};
}

// Takes the analysis by value and returns the changed copy. Evidence is rebuilt from the full tool
// call list on each call, so earlier evidence missing from the list is dropped.
Json follow_analysis(Json a, const std::string& run_state, const std::string& summary,
                     const Json& tool_calls) {
  Json evidence = Json::array();
  for (const auto& c : tool_calls) {
    // Only executeQuery calls count; other tools and entries that are not objects are skipped.
    if (!c.is_object() || c.value("tool", "") != "executeQuery") continue;
    const Json& args = c.contains("args") ? c["args"] : Json();
    std::string sql = args.is_object() ? text_of(args, "sql") : std::string();
    // Falls back to the preview when the args carry no sql text.
    if (sql.empty()) sql = text_of(c, "sqlPreview");
    evidence.push_back({{"id", text_of(c, "id")},
                        {"sql", sql},
                        {"status", text_of(c, "status")},
                        {"summary", text_of(c, "resultSummary")}});
  }
  // Statuses are recomputed on every call, so a hypothesis goes back to pending when no successful
  // query mentions its dimension any more.
  for (auto& h : a["hypotheses"]) {
    const std::string dim = text_of(h, "dimension");
    Json used = Json::array();
    for (const auto& e : evidence)
      if (e["status"] == "success" && !dim.empty() && mentions(lower(e.value("sql", "")), dim))
        used.push_back(e["id"]);
    h["evidence"] = used;
    h["status"] = used.empty() ? "pending" : "examined";
  }
  a["evidence"] = evidence;
  // Any other state, including an unknown one, keeps the analysis running.
  const bool ended = run_state == "completed" || run_state == "failed" || run_state == "cancelled";
  // Failed and cancelled runs, and completed runs with an empty summary, end without a conclusion.
  const bool concluded = run_state == "completed" && !summary.empty();
  a["status"] = ended ? run_state : "running";
  a["analysisCompleted"] = ended;
  a["conclusionReady"] = concluded;
  a["conclusion"] = concluded ? Json{{"summary", summary}} : Json(nullptr);
  a["updatedAt"] = now_ms();
  return a;
}

// Adds nodes in this order: the question, the scenario, the metrics, the hypotheses, the evidence
// and the conclusion.
Json provenance_of(const Json& a) {
  Json nodes = Json::array(), links = Json::array();
  auto node = [&](const std::string& id, const std::string& type, const std::string& label,
                  const std::string& status, const std::string& detail, const char* color) {
    nodes.push_back({{"id", id},
                     {"type", type},
                     {"label", label},
                     {"status", status},
                     // No score is computed for a hypothesis: the run's queries are evidence
                     // to read, not a verdict.
                     {"confidence", nullptr},
                     {"confidenceLevel", nullptr},
                     {"detail", detail},
                     {"color", color}});
  };
  auto link = [&](const std::string& from, const std::string& to, const std::string& label) {
    links.push_back({{"source", from}, {"target", to}, {"label", label}});
  };
  // The root node, from which every otherwise unlinked node hangs.
  node("question", "question", a.value("goal", ""), a.value("status", ""), "", "#3b82f6");
  if (a.contains("matchedScenario") && a["matchedScenario"].is_object()) {
    node("scenario", "scenario", a["matchedScenario"].value("name", ""), "matched",
         a.value("matchedDomain", ""), "#ec4899");
    link("question", "scenario", "场景");
  }
  for (const auto& m : a.value("matchedMetrics", Json::array())) {
    std::string id = "metric-" + m.value("id", "");
    node(id, "metric", m.value("name", ""), "matched", m.value("expression", ""), "#22c55e");
    link("question", id, "指标");
  }
  for (const auto& h : a.value("hypotheses", Json::array())) {
    std::string id = "hypothesis-" + h.value("id", "");
    std::string label = h.value("template", "");
    if (label.empty()) label = h.value("dimension", "");
    node(id, "hypothesis", label, h.value("status", ""), h.value("dimension", ""), "#a855f7");
    // The source is the node of the trigger metric, which does not exist when the matched metric's
    // id differs from the trigger text.
    link("metric-" + h.value("triggerMetric", ""), id, "假设");
  }
  // Links only between nodes that exist: a hypothesis whose metric is matched by name only
  // hangs from the question.
  std::set<std::string> ids;
  // Checks only the nodes made so far; the evidence and conclusion links added later always start
  // at nodes that already exist.
  for (const auto& n : nodes) ids.insert(n["id"].get<std::string>());
  for (auto& l : links)
    if (!ids.count(l["source"].get<std::string>())) l["source"] = "question";
  // Each evidence node links to every hypothesis that lists its id, or to the question when none
  // does.
  for (const auto& e : a.value("evidence", Json::array())) {
    std::string id = "evidence-" + e.value("id", "");
    node(id, "evidence", e.value("summary", ""), e.value("status", ""), e.value("sql", ""),
         "#06b6d4");
    bool linked = false;
    for (const auto& h : a.value("hypotheses", Json::array()))
      for (const auto& used : h.value("evidence", Json::array()))
        if (used == e["id"]) {
          link(id, "hypothesis-" + h.value("id", ""), "检验");
          linked = true;
        }
    if (!linked) link("question", id, "查询");
  }
  // Added only when a conclusion object is set, and every successful evidence node links to it.
  if (a.contains("conclusion") && a["conclusion"].is_object()) {
    node("conclusion", "conclusion", a["conclusion"].value("summary", ""), "ready", "", "#f59e0b");
    for (const auto& e : a.value("evidence", Json::array()))
      if (e.value("status", "") == "success")
        link("evidence-" + e.value("id", ""), "conclusion", "支撑");
  }
  // sessionId carries the analysis id.
  return {{"sessionId", a.value("id", "")}, {"nodes", nodes}, {"links", links}};
}

std::string provenance_mermaid(const Json& a) {
  Json g = provenance_of(a);
  // Mermaid ids keep word characters only, so hypothesis-gmv_drop-channel becomes
  // hypothesis_gmv_drop_channel.
  auto id_of = [](const std::string& s) {
    std::string out;
    for (char c : s) out += word_char(c) ? c : '_';
    return out;
  };
  // Labels sit inside double quotes, so quotes and angle brackets become entities and line breaks
  // become spaces.
  auto label_of = [](std::string s) {
    std::string out;
    for (char c : s) {
      if (c == '"')
        out += "&quot;";
      else if (c == '<')
        out += "&lt;";
      else if (c == '>')
        out += "&gt;";
      else if (c == '\n' || c == '\r')
        out += ' ';
      else
        out += c;
    }
    // A label over 60 bytes is cut to at most 60 bytes. The cut moves back while the byte at it is
    // a UTF-8 continuation byte, so no character is split: a 3-byte character at bytes 59 to 61
    // leaves 59 bytes.
    if (out.size() > 60) {
      std::size_t cut = 60;
      while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
      out = out.substr(0, cut) + "...";
    }
    return out;
  };
  // A top-down graph: all node lines come first, then one labelled arrow per link.
  std::string text = "graph TD\n";
  for (const auto& n : g["nodes"])
    text += "  " + id_of(n["id"]) + "[\"" + label_of(n["label"]) + "\"]\n";
  for (const auto& l : g["links"])
    text += "  " + id_of(l["source"]) + " -->|\"" + label_of(l["label"]) + "\"| " +
            id_of(l["target"]) + "\n";
  return text;
}

Status AnalysisStore::save(const Json& analysis) {
  const std::string id = text_of(analysis, "id");
  const std::string session = text_of(analysis, "sessionId");
  // Both ids become file names, so an invalid one stops the save before anything is written.
  if (!valid_analysis_id(id) || !valid_analysis_id(session))
    return bad_request("An analysis session needs a valid id and agent session id.");
  // Indented by one space; invalid UTF-8 in strings is replaced rather than making dump throw.
  auto s = workspace_.write("knowledge/semantic/runtime/analysis/" + id + ".json",
                            analysis.dump(1, ' ', false, Json::error_handler_t::replace));
  // The analysis is written before the pointer, so a failed first write leaves the session's
  // pointer on its previous analysis.
  if (!s) return s;
  return workspace_.write("knowledge/semantic/runtime/sessions/" + session + ".json",
                          Json{{"analysisSessionId", id}}.dump());
}

Result<Json> AnalysisStore::read(const std::string& id) const {
  if (!valid_analysis_id(id)) return bad_request("Not an analysis session id: " + id);
  auto text = workspace_.read("knowledge/semantic/runtime/analysis/" + id + ".json");
  // Any read failure is reported as not found.
  if (!text) return not_found("No analysis session " + id + ".");
  // Parsed without exceptions, so unparsable text gives a discarded value that fails the object
  // check.
  Json j = Json::parse(text.value(), nullptr, false);
  if (!j.is_object()) return internal_error("The analysis session " + id + " cannot be read.");
  return j;
}

// Every failure, from an invalid id to a missing or broken pointer file, collapses to nullopt.
std::optional<Json> AnalysisStore::latest_for_session(const std::string& session_id) const {
  if (!valid_analysis_id(session_id)) return std::nullopt;
  auto text = workspace_.read("knowledge/semantic/runtime/sessions/" + session_id + ".json");
  if (!text) return std::nullopt;
  Json j = Json::parse(text.value(), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  // A missing pointer id falls back to the empty string, which read rejects as invalid, giving
  // nullopt.
  auto a = read(j.value("analysisSessionId", ""));
  if (!a) return std::nullopt;
  return a.value();
}

}  // namespace dravik::semantic
