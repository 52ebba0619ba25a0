#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "semantic/documents.h"
#include "storage/workspace.h"

namespace dravik::semantic {

// An analysis session: what one agent run made of the packages the user selected for it. It
// names the scenario and metrics the goal speaks of, the hypotheses the packages' causal
// templates raise for those metrics, the queries the run ran as evidence and, once the run has
// ended, its conclusion. The agent writes it as the run goes; the insight routes read it.
//
// {id, sessionId, goal, domains: [{id, name}], matchedDomain, matchedScenario: {id, name} | null,
//  matchedMetrics: [{id, name, domain, table, expression}],
//  hypotheses: [{id, templateId, triggerMetric, triggerCondition, dimension, template, status,
//                queries, evidence}],
//  evidence: [{id, sql, status, summary}], status, analysisCompleted, conclusionReady,
//  conclusion: {summary} | null, createdAt, updatedAt}

// A package the run reads, under its id.
struct SelectedPackage {
  std::string id;
  std::string name;
  Documents docs;
};

// A new analysis for the goal: its words are matched against the packages' metrics (names,
// ids, synonyms and the metric terms of the glossary) and scenarios (intent signals, names,
// preferred metrics).
Json start_analysis(const std::string& id, const std::string& session_id, const std::string& goal,
                    const std::vector<SelectedPackage>& packages);

// Whether the text names the word as the goal matching does: Latin words whole, other scripts
// anywhere, letter case ignored.
bool text_mentions(std::string_view text, const std::string& word);

// The analysis brought up to date with the run: its queries become the evidence (a hypothesis
// is "examined" once a successful query groups or filters by its dimension), and a run that has
// ended completes the analysis, with its summary as the conclusion when it completed.
Json follow_analysis(Json analysis, const std::string& run_state, const std::string& summary,
                     const Json& tool_calls);

// The provenance graph: the question, the metrics, the hypotheses, the evidence and the
// conclusion, with the links between them. {sessionId, nodes, links}
Json provenance_of(const Json& analysis);
// The same graph as Mermaid text.
std::string provenance_mermaid(const Json& analysis);

// Analysis sessions as generated knowledge files of the workspace:
// knowledge/semantic/runtime/analysis/{id}.json, and per agent session the id of its latest
// analysis in knowledge/semantic/runtime/sessions/{session id}.json.
class AnalysisStore {
 public:
  explicit AnalysisStore(storage::Workspace& workspace) : workspace_(workspace) {}
  Status save(const Json& analysis);
  // 404 for an id that names no analysis.
  Result<Json> read(const std::string& id) const;
  std::optional<Json> latest_for_session(const std::string& session_id) const;

 private:
  storage::Workspace& workspace_;
};

// Analysis and session ids become file names: letters, digits, '-' and '_', at most 128.
bool valid_analysis_id(std::string_view id);

}  // namespace dravik::semantic
