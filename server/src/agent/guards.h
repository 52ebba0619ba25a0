#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "warehouse/engine.h"

// The checks a run makes on its own actions. Each check is deterministic: the same action in the
// same state gives the same finding. A finding is the event the run reports (its name and data)
// and whether the action is held back.
namespace dravik::agent::guards {

using Json = nlohmann::json;

struct Finding {
  std::string event;
  Json data = Json::object();
  bool blocks = false;
};

// ---- task router ---------------------------------------------------------------------------

struct Route {
  Json task_type;  // the task type record, contract included as contractSummary
  Json contract;
  bool fast_path = false;  // a plain lookup: a read-only plan runs without waiting for approval
};
// Classifies a goal: A (a simple lookup), B (an analysis) or C (a chart), with its deliverables,
// completion policy and loop budget. `tools` are the tools the run may call.
Route route_task(const std::string& goal, int max_steps, const std::vector<std::string>& tools);
// The task_type_changed event of a route.
Json task_type_event(const Route& route);

// ---- arguments -----------------------------------------------------------------------------

// A call's arguments against the tool's schema: a blocking finding when they do not fit, a
// warning when they carry names the tool does not take; none when they are right.
std::optional<Finding> check_arguments(const std::string& tool, const Json& args);

// ---- SQL -----------------------------------------------------------------------------------

// Has the engine compile each reading statement without producing rows: a statement it cannot
// prepare is blocked before it runs. `SELECT *` passes with a warning.
std::vector<Finding> verify_sql(warehouse::Engine& engine, const std::string& project,
                                const std::string& tool, const std::string& sql);

// Rows from which a table counts as large for the lint.
constexpr std::int64_t kLargeTableRows = 100000;

// Warnings on a reading script: a large table read without LIMIT; a partitioned table read
// without a condition on a partition column.
std::optional<Finding> lint_sql(warehouse::Engine& engine, const std::string& project,
                                const std::string& tool, const std::string& sql);

// The tables a statement reads (the names after FROM and JOIN), as written.
std::vector<std::string> tables_read(const std::string& sql);

// ---- results -------------------------------------------------------------------------------

// An empty result of a query the first time for its plan step: held back so the model checks its
// filters; the second empty result for the same step stands.
std::optional<Finding> assess_result(const std::string& tool, std::int64_t row_count,
                                     bool already_deferred);

// ---- plan order ----------------------------------------------------------------------------

// A call that jumps ahead of the plan (its tool belongs to a later pending step while an earlier
// step with another tool is still pending), or repeats a deliverable whose step is done when
// nothing is left but finish.
std::optional<Finding> check_plan_order(const Json& plan, const std::string& tool);

// ---- completion ----------------------------------------------------------------------------

// What the run has produced so far, in deliverable codes (ANSWER, TABLE, SQL, CHART, REPORT).
using Deliverables = std::set<std::string>;
std::string deliverable_label(const std::string& code);

// A finish before the contract's required deliverables or evidence exist:
// completion_guard_blocked and finish_deferred while attempts remain (`attempt` counts this one);
// nothing once they are spent, and the run ends as a partial completion. `evidence` counts the
// tool results the run has gathered so far (plan management and finish not included).
std::vector<Finding> check_completion(const Json& contract, const Deliverables& acquired,
                                      int evidence, int attempt, int max_attempts,
                                      const Json& task_type);
// The deliverables still missing.
std::vector<std::string> missing_deliverables(const Json& contract, const Deliverables& acquired);
// The evidence the contract still asks for, as texts the user reads: BASIC wants one tool result
// the answer rests on, STRICT a query result with rows as well.
std::vector<std::string> missing_evidence(const Json& contract, const Deliverables& acquired,
                                          int evidence);

// ---- stagnation and fatal stops --------------------------------------------------------------

// Counts turns without progress: a turn makes progress when one of its calls is new (tool and
// arguments not seen before) and succeeded.
class Stagnation {
 public:
  explicit Stagnation(int threshold) : threshold_(threshold) {}
  // One finished turn: its calls as "tool + canonical arguments" with their success. Reports
  // stagnation once, when the count of turns without progress reaches the threshold.
  std::optional<Finding> turn(const std::vector<std::pair<std::string, bool>>& calls,
                              const std::string& last_tool);
  int no_progress_turns() const { return no_progress_; }

 private:
  int threshold_;
  int no_progress_ = 0;
  std::set<std::string> seen_;
};

// The same SQL failing again and again: at `limit` failures of one statement the run stops.
class SqlFailures {
 public:
  explicit SqlFailures(int limit) : limit_(limit) {}
  std::optional<Finding> failed(const std::string& sql, int iteration);

 private:
  int limit_;
  std::map<std::string, int> counts_;
};

// A tool's call key for the stagnation count: name and arguments in canonical form.
std::string call_key(const std::string& tool, const Json& args);

}  // namespace dravik::agent::guards
