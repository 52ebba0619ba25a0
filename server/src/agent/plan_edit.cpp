/*
 * Applies user edits to a plan held as JSON (skipping, inserting and reordering steps) and
 * rebuilds the checklist that mirrors the plan after each edit. Each edit first checks through
 * editable that the plan has a steps array and finds steps by id with find_step. It refuses to
 * move, skip or insert after any step whose status is no longer pending, so started work keeps its
 * place. describe_for_model renders the edited plan as the text the model reads when the run
 * resumes.
 */
#include "agent/plan_edit.h"

#include <algorithm>
#include <set>

#include "agent/tools.h"

namespace dravik::agent::plan_edit {

namespace {

// A step without a string status counts as pending, so it can still be edited.
std::string status_of(const Json& step) {
  auto it = step.find("status");
  return it != step.end() && it->is_string() ? it->get<std::string>() : "pending";
}

std::string id_of(const Json& step) {
  auto it = step.find("id");
  return it != step.end() && it->is_string() ? it->get<std::string>() : "";
}

// Linear scan in which the first step with a matching id wins; it assumes editable has confirmed a
// steps array.
Result<std::size_t> find_step(const Json& plan, const std::string& id) {
  const auto& steps = plan["steps"];
  for (std::size_t i = 0; i < steps.size(); ++i)
    if (id_of(steps[i]) == id) return i;
  return not_found("The plan has no step " + id.substr(0, 80) + ".");
}

Status editable(const Json& plan) {
  if (!plan.is_object() || !plan.contains("steps") || !plan["steps"].is_array())
    return Error{409, "The session has no plan to edit."};
  return {};
}

}  // namespace

// Each item's status starts from the step, is then taken from the last old checklist item with the
// same stepId, and is finally forced to skipped or done when the plan step is skipped or
// completed. planStepIndex is the step's current position. The plan must hold a steps array.
Json checklist_for(const Json& plan, const Json& old_checklist) {
  Json out = Json::array();
  const auto& steps = plan["steps"];
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::string status = status_of(steps[i]);
    if (old_checklist.is_array())
      for (const auto& item : old_checklist)
        if (item.is_object() && item.value("stepId", "") == id_of(steps[i]))
          status = item.value("status", status);
    if (status_of(steps[i]) == "skipped") status = "skipped";
    // A step marked completed in the plan shows as done in the checklist.
    if (status_of(steps[i]) == "completed") status = "done";
    out.push_back({{"stepId", id_of(steps[i])},
                   {"planStepIndex", i},
                   {"title", steps[i].value("description", "")},
                   {"status", status}});
  }
  return out;
}

Status skip_step(Json& plan, Json& checklist, const std::string& step_id,
                 const std::string& reason) {
  if (auto s = editable(plan); !s) return s;
  auto at = find_step(plan, step_id);
  if (!at) return at.error();
  auto& step = plan["steps"][at.value()];
  // A running, completed or already skipped step answers 409.
  if (status_of(step) != "pending")
    return Error{409, "Step " + step_id + " is " + status_of(step) +
                          "; only a pending step can be skipped."};
  step["status"] = "skipped";
  if (!reason.empty()) step["skipReason"] = reason;
  checklist = checklist_for(plan, checklist);
  return {};
}

Result<std::string> insert_step(Json& plan, Json& checklist, const std::string& after_step_id,
                                const std::string& description, const std::string& tool,
                                const Json& args) {
  if (auto s = editable(plan); !s) return s.error();
  if (description.find_first_not_of(" \t\r\n") == std::string::npos)
    return bad_request("Describe the step.");
  if (!tool.empty() && !is_known_tool(tool))
    return bad_request("Unknown tool " + tool.substr(0, 80) + ".");
  auto& steps = plan["steps"];
  // kStart places the new step at index 0; otherwise it goes right after the named step, which
  // must itself be pending. Then it is pushed past any started step. Example: with [A completed, B
  // pending, C running, D pending] and kStart, the position moves from 0 to 1 past A and then to 3
  // past C, so the new step lands between C and D.
  std::size_t position = 0;
  if (after_step_id != kStart) {
    auto at = find_step(plan, after_step_id);
    if (!at) return at.error();
    if (status_of(steps[at.value()]) != "pending")
      return Error{409, "Step " + after_step_id + " has already run; insert after a pending step."};
    position = at.value() + 1;
  }
  // Never before a step that has started: the new step runs after what has been done.
  for (std::size_t i = position; i < steps.size(); ++i)
    if (status_of(steps[i]) != "pending") position = i + 1;
  // The id is the smallest step-ins-n that no step uses: with step-ins-1 and step-ins-2 present it
  // is step-ins-3.
  int n = 1;
  std::set<std::string> ids;
  for (const auto& s : steps) ids.insert(id_of(s));
  while (ids.count("step-ins-" + std::to_string(n))) ++n;
  const std::string id = "step-ins-" + std::to_string(n);
  Json step = {{"id", id},
               {"description", description},
               {"tool", tool},
               {"status", "pending"},
               {"inserted", true}};
  // args are stored only when a non-empty object is given.
  if (args.is_object() && !args.empty()) step["args"] = args;
  steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(position), step);
  checklist = checklist_for(plan, checklist);
  return id;
}

Status reorder_steps(Json& plan, Json& checklist, const std::vector<std::string>& order) {
  if (auto s = editable(plan); !s) return s;
  auto& steps = plan["steps"];
  // slots holds the positions of pending steps in plan order; the reordered steps are written back
  // into exactly these positions.
  std::vector<std::size_t> slots;
  std::set<std::string> pending;
  for (std::size_t i = 0; i < steps.size(); ++i)
    if (status_of(steps[i]) == "pending") {
      slots.push_back(i);
      pending.insert(id_of(steps[i]));
    }
  std::set<std::string> named(order.begin(), order.end());
  if (named.size() != order.size()) return bad_request("stepOrder names a step twice.");
  // Each named id must be pending: the id of a started step is a 409, and an unknown id is a 404.
  for (const auto& id : order) {
    if (pending.count(id)) continue;
    if (find_step(plan, id)) return Error{409, "Step " + id + " has already run; it cannot move."};
    return not_found("The plan has no step " + id.substr(0, 80) + ".");
  }
  // After the checks above every named id is pending, so this fails only when some pending step is
  // left out.
  if (named != pending) return bad_request("stepOrder must name every pending step once.");
  Json moved = Json::array();
  // All named steps are copied out before any slot is written, because writing first would
  // overwrite steps still to be read. Example: [A done, B, C done, D] with order [D, B] uses slots
  // 1 and 3 and gives [A, D, C, B].
  for (const auto& id : order) moved.push_back(steps[find_step(plan, id).value()]);
  for (std::size_t k = 0; k < slots.size(); ++k) steps[slots[k]] = moved[k];
  checklist = checklist_for(plan, checklist);
  return {};
}

// Steps are numbered from 1. Any status other than completed or skipped, including running or
// failed, gets the still-to-do mark, and the tool is appended when the step names one.
std::string describe_for_model(const Json& plan) {
  std::string out = "用户编辑了计划，请按以下计划继续执行（已完成和已跳过的步骤不要再做）：\n";
  int n = 0;
  for (const auto& s : plan["steps"]) {
    ++n;
    std::string status = status_of(s);
    std::string mark = status == "completed" ? "已完成" : status == "skipped" ? "已跳过" : "待执行";
    out += std::to_string(n) + ". [" + mark + "] " + s.value("description", "");
    if (!s.value("tool", "").empty()) out += "（工具 " + s.value("tool", "") + "）";
    out += "\n";
  }
  return out;
}

}  // namespace dravik::agent::plan_edit
