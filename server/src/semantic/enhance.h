#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "ai/ai_settings.h"
#include "ai/model_endpoint.h"
#include "semantic/documents.h"
#include "semantic/probe.h"

namespace dravik::semantic {

// The part a scope names: "TERMS", "VERIFIED_QUERIES" or the part's own name ("verifiedQueries").
// Empty for a name that is no part.
std::string scope_part(std::string_view scope);

struct ModelAccess {
  ai::ConnectionSettings settings;
  ai::ModelEndpoint endpoint;
};

// Progress as the stream shows it; answering false stops the run (the reader went away).
using EnhanceEmit = std::function<bool(std::string_view type, const Json& data)>;

struct EnhanceResult {
  Documents docs;
  std::vector<std::string> enhanced;  // parts
  std::vector<std::string> fallback;  // parts whose answers were all unusable: the draft stays
  // Set when the run stopped early: cancelled, the reader left, or the model service failed.
  std::optional<std::string> error;
  std::string error_scope;
};

// Asks the model to improve the parts in batches. Each answer must be JSON naming items of the
// batch by id; fields that carry structure (tables, keys, join conditions) stay as drafted, a
// changed metric expression or query is kept only when it runs on the warehouse, and an answer
// with nothing usable leaves the batch as drafted. The documents in the result are always whole.
EnhanceResult enhance_package(Documents docs, const std::vector<std::string>& scopes,
                              const ModelAccess& model, const Probe* probe,
                              const std::atomic<bool>& cancel, const EnhanceEmit& emit);

// The JSON inside a model's answer text: fenced or bare, object or list; null when none parses.
Json json_in_answer(std::string_view text);

}  // namespace dravik::semantic
