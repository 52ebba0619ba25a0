#pragma once

#include <nlohmann/json.hpp>
#include <string>

// The provenance of a run, built from what it really did: the question, the plan's steps as the
// hypotheses it set out to check, the queries it ran with their results as evidence, and its
// conclusion.
namespace dravik::agent::provenance {

using Json = nlohmann::json;

// {sessionId, nodes: [{id, type, label, status, confidence, confidenceLevel, detail, color}],
//  links: [{source, target, label}]} of a session record (goal, plan, executionView, result).
Json build(const std::string& session_id, const Json& session);

// The graph as Mermaid flowchart text. Node ids are the server's own; every label is quoted and
// escaped, so that no text of the run can add a line, an interaction or markup to the diagram.
std::string to_mermaid(const Json& graph);

// A label for a quoted Mermaid string: entity codes for quotes, angle brackets and the other
// characters that could end the string or start markup; line breaks become spaces.
std::string mermaid_text(const std::string& text, std::size_t limit = 80);

}  // namespace dravik::agent::provenance
