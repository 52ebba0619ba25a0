#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

// The run's findings as the session keeps them. Every guard, validation and progress event a
// run emits is also recorded as a diagnostic in the session's execution view, so that a page
// that reads the session later (a reload, another window) shows what the live stream showed.
namespace dravik::agent::diagnostics {

using Json = nlohmann::json;

// Whether an event of this type is recorded as a diagnostic.
bool records(const std::string& event_type);

// The diagnostic of one event: {id, type, summary, severity, timestamp, details, event}, where
// `details` is the event's data and `event` its type (a page may rebuild its own texts from
// them). Null when the event lacks what the finding needs.
Json from_event(const std::string& event_type, const Json& data, std::int64_t now_ms);

// Appends a diagnostic to the list; findings that supersede themselves (progress, stagnation,
// the contract, the task type) replace the earlier one of their type.
void add(Json& list, Json diagnostic);

}  // namespace dravik::agent::diagnostics
