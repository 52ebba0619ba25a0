#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "blendrun/catalogue.h"
#include "util/result.h"
#include "warehouse/engine.h"

namespace dravik::blendrun {

// A column type as the canvas knows it: binary, blob, string or other.
std::string normalized_type(const std::string& warehouse_type);

// Checks the shape of a pipeline and the wiring rules of the canvas (both nodes exist, no self
// edge, no column-to-column edge, fitting types, one input per node, no partition column as a
// target, no loop). Operator records are taken from the server's own library, never from the
// copy the page sent.
Status check_pipeline(const nlohmann::json& pipeline, const CustomLibrary& library);

// One SQLite statement the local engine runs for a shown statement; `binds` are bound as texts.
struct NativeStatement {
  std::string sql;
  std::vector<std::string> binds;
  bool counts_rows = false;   // its changed rows are the statement's rows
  std::string touched_table;  // the data of this table changed (recorded after the statement)
};

// A statement as it is shown in the preview, with what runs for it.
struct PlannedStatement {
  std::string shown;
  std::vector<NativeStatement> native;
};

struct PlannedStep {
  std::string description;
  std::vector<PlannedStatement> statements;
  std::string sql() const;  // the shown statements, each ending with ";"
};

struct Plan {
  std::vector<PlannedStep> steps;
  std::string sql() const;
  nlohmann::json steps_json() const;  // pending steps
};

// Turns a task into its steps against the table as it is now: for every target column, in graph
// order, a temporary table of the key (or of every column when the task has no key) with the
// operators' result, then the update of the target column (or the overwrite of the table), then
// dropping the temporary table. Columns the task names that the table no longer has, parameters
// outside their bounds and unavailable operators are refused with a message.
Result<Plan> plan_task(const nlohmann::json& task, const warehouse::TableInfo& table,
                       const CustomLibrary& library);

}  // namespace dravik::blendrun
