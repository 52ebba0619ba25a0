#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "util/result.h"

// Edits of a paused plan. Only steps that have not started (status pending) can be skipped,
// moved, or have a step inserted after them; the checklist follows the plan.
namespace dravik::agent::plan_edit {

using Json = nlohmann::json;

// The after-step id that inserts before the first step.
inline constexpr const char* kStart = "__start__";

Status skip_step(Json& plan, Json& checklist, const std::string& step_id,
                 const std::string& reason);
// Answers the new step's id.
Result<std::string> insert_step(Json& plan, Json& checklist, const std::string& after_step_id,
                                const std::string& description, const std::string& tool,
                                const Json& args);
// `order` names every pending step once, in its new place; the other steps stay where they are.
Status reorder_steps(Json& plan, Json& checklist, const std::vector<std::string>& order);

// The checklist rebuilt from the plan's steps, keeping the status of items that exist.
Json checklist_for(const Json& plan, const Json& old_checklist);

// The plan as the model reads it when the run goes on after an edit.
std::string describe_for_model(const Json& plan);

}  // namespace dravik::agent::plan_edit
