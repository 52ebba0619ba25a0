#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace dravik::agent {

using Json = nlohmann::json;

// The skills the agent offers, in the order the workbench lists them.
const std::vector<std::string>& skill_names();
// The function definitions the model receives: every skill plus finish during execution; only
// plan and askUser while planning.
Json execution_tool_definitions();
Json planning_tool_definitions();
// {skills: [{function: {name, description}}]} as the skills route answers.
Json skills_listing();

bool is_known_tool(const std::string& name);
// What is wrong with a call's arguments (missing, wrong type); empty when they fit.
std::string check_arguments(const std::string& tool, const Json& args);

// Argument names the tool does not take (they are ignored, and the model is told so).
std::vector<std::string> unknown_arguments(const std::string& tool, const Json& args);

// Tools that change something whatever their arguments: they always ask the user first.
bool is_write_tool(const std::string& tool);
// The label the confirmation card shows for a tool.
std::string tool_label(const std::string& tool);

}  // namespace dravik::agent
