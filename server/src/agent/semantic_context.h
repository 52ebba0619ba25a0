#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/context.h"

namespace dravik::agent {

// The semantic packages a run was started with. The model reads their entities, metrics,
// joins, glossary, verified queries, scenarios and causal templates with its instructions, and
// the run keeps an analysis session (semantic/analysis.h) of what it did with them, which its
// execution view points to. A run without packages has an empty context that changes nothing.
class SemanticContext {
 public:
  SemanticContext() = default;

  // Reads the packages named by `selected_domains` (a JSON list of ids). Ids that are not
  // package ids, or packages that cannot be read, are left out and logged; the run goes on.
  static SemanticContext load(AppContext& ctx, const nlohmann::json& selected_domains,
                              const std::string& session_id, const std::string& goal);

  bool enabled() const { return !domains_.empty(); }
  // The part of the system prompt that carries the packages; empty without any.
  const std::string& prompt() const { return prompt_; }
  // Where the first selected package that records one keeps its tables: a run that has no
  // connection of its own uses it instead of asking. Empty when no package records one.
  const std::string& connection_id() const { return connection_id_; }
  const std::string& project() const { return project_; }

  // The playbook the goal asks for in so many words: the scenario the analysis matched, when at
  // least one of its intent signals occurs in the goal and it lists checks that can be planned.
  // Its plan needs no model. Null otherwise; else
  // {packId, packName, scenarioId, scenarioName, matchedSignals,
  //  checks: [{id, title, description, acceptanceCriteria, outputs, queryName, sql}]}.
  const nlohmann::json& playbook() const { return playbook_; }

  // Keeps the analysis in step with the run and records it on the session: the session's
  // `selectedDomains` and the semantic-analysis fields of its execution view. Called whenever
  // the run publishes its state.
  void follow(nlohmann::json& session, const std::string& run_state,
              const std::string& final_summary, const nlohmann::json& tool_calls);

 private:
  storage::Workspace* workspace_ = nullptr;
  nlohmann::json domains_ = nlohmann::json::array();
  std::string prompt_;
  std::string connection_id_, project_;
  nlohmann::json analysis_;
  nlohmann::json playbook_ = nullptr;
  std::string saved_;  // the analysis as last written, so that unchanged states are not
};

}  // namespace dravik::agent
