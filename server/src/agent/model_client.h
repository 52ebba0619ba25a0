#pragma once

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ai/ai_settings.h"
#include "util/result.h"

namespace dravik::agent {

using Json = nlohmann::json;

struct ToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // JSON text as the model wrote it
  // The id the model gave the call, under which its answer goes back to the model. Models
  // reuse ids from turn to turn (`call_1` each time), so `id` is made unique within the run
  // for everything else; empty means the same as `id`.
  std::string model_id = {};
  const std::string& answer_id() const { return model_id.empty() ? id : model_id; }
};

struct ModelReply {
  std::string text;
  std::vector<ToolCall> calls;
};

// One chat-completions call with tools through the configured model service. Gives up when
// `stop` turns true (the transfer is aborted) or the timeout passes.
Result<ModelReply> call_model(const ai::ConnectionSettings& settings, int own_port,
                              const Json& messages, const Json& tools, double temperature,
                              std::chrono::milliseconds timeout, const std::atomic<bool>& stop);

// The answer of a chat-completions call, plain or streamed, as text and tool calls.
Result<ModelReply> parse_model_answer(const std::string& body, bool streamed);

// A model without tool calling writes its action into the text: a JSON object with the tool's
// name (`tool`, `action` or `name`) and its arguments (`args`, `arguments`, `parameters` or
// `action_input`), bare or in a fenced block. Answers the call, or nothing.
std::optional<ToolCall> action_from_text(const std::string& text);

}  // namespace dravik::agent
