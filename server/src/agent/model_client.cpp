/*
 * Sends one non-streaming chat-completions request with the run's messages and tools, waits for it
 * while watching a stop flag and a deadline, and turns the reply body into a ModelReply of text
 * and tool calls. call_model builds and sends the request, collects the answer into one string,
 * and maps transport and HTTP failures to Error statuses. It then passes the body to
 * parse_model_answer, which reads either a plain JSON completion or a server-sent-event stream.
 * action_from_text is a separate path for replies that write their action as JSON inside the text,
 * and uses first_object to find it.
 */
#include "agent/model_client.h"

#include <map>
#include <optional>
#include <sstream>

#include "ai/completion_stream.h"
#include "ai/model_endpoint.h"
#include "ai/upstream_call.h"

namespace dravik::agent {

namespace {

using namespace std::chrono_literals;

// Cap on the collected answer: 8 << 20 is 8,388,608 bytes, and call_model gives up with 502 once
// the buffer grows past it.
constexpr std::size_t kMaxAnswerBytes = std::size_t{8} << 20;

// Content may be a plain string or an array of parts. Only parts that are objects with a string
// text are joined, in order; any other shape yields an empty string.
std::string text_of(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_array()) {
    std::string out;
    for (const auto& p : v)
      if (p.is_object() && p.contains("text") && p["text"].is_string())
        out += p["text"].get<std::string>();
    return out;
  }
  return "";
}

// Arguments already given as JSON text are kept verbatim, null becomes an empty object, and any
// other value is serialised, so a ToolCall always holds text.
std::string args_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "{}";
  return v.dump();
}

// The first balanced {...} object in the text that parses as JSON.
std::optional<Json> first_object(const std::string& text) {
  // Tries each '{' as a start in turn. If the balanced span from one start does not parse as an
  // object, the search moves on to the next '{'.
  for (std::size_t start = text.find('{'); start != std::string::npos;
       start = text.find('{', start + 1)) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = start; i < text.size(); ++i) {
      char c = text[i];
      // Braces inside string literals do not count. A backslash skips the escaped character, so an
      // escaped quote does not end the string.
      if (in_string) {
        if (c == '\\')
          ++i;
        else if (c == '"')
          in_string = false;
        continue;
      }
      if (c == '"') in_string = true;
      if (c == '{') ++depth;
      // Example: in say {"a":{"b":1}} ok the depth goes 1, 2, 1, 0, and the span up to the second
      // closing brace is parsed.
      if (c == '}' && --depth == 0) {
        Json j = Json::parse(text.substr(start, i - start + 1), nullptr, false);
        if (j.is_object()) return j;
        break;
      }
    }
  }
  // Reached when no start yields an object, including text without braces or with braces that
  // never close.
  return std::nullopt;
}

}  // namespace

Result<ModelReply> parse_model_answer(const std::string& body, bool streamed) {
  ModelReply reply;
  // Non-streamed body: only the first choice is read, and a body without a non-empty choices array
  // is a 502.
  if (!streamed) {
    Json j = Json::parse(body, nullptr, false);
    if (!j.is_object() || !j.contains("choices") || !j["choices"].is_array() ||
        j["choices"].empty())
      return Error{502, "The model service answered something that is not a chat completion."};
    const Json& msg = j["choices"][0].value("message", Json::object());
    reply.text = text_of(msg.value("content", Json()));
    if (msg.contains("tool_calls") && msg["tool_calls"].is_array())
      for (const auto& c : msg["tool_calls"]) {
        if (!c.is_object()) continue;
        const Json& f = c.value("function", Json::object());
        ToolCall call;
        call.id = c.value("id", "");
        // A call without a function object is kept with an empty name and "{}" arguments rather
        // than dropped.
        call.name = f.is_object() ? f.value("name", "") : "";
        call.arguments = f.is_object() ? args_text(f.value("arguments", Json())) : "{}";
        reply.calls.push_back(std::move(call));
      }
    return reply;
  }
  // A service that streams although asked not to: the deltas are put together.
  std::map<int, ToolCall> calls;
  std::istringstream in(body);
  std::string line;
  bool any = false;
  // Each data: line is one event. Blank lines, other fields, the [DONE] marker and events without
  // choices are skipped.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("data:", 0) != 0) continue;
    std::string data = line.substr(5);
    if (!data.empty() && data.front() == ' ') data.erase(0, 1);
    if (data == "[DONE]") continue;
    Json j = Json::parse(data, nullptr, false);
    if (!j.is_object() || !j.contains("choices") || !j["choices"].is_array() ||
        j["choices"].empty())
      continue;
    any = true;
    const Json& delta = j["choices"][0].value("delta", Json::object());
    reply.text += text_of(delta.value("content", Json()));
    if (delta.contains("tool_calls") && delta["tool_calls"].is_array())
      for (const auto& c : delta["tool_calls"]) {
        if (!c.is_object()) continue;
        // Fragments of one call share an index. A fragment without one takes calls.size(), which
        // is a new slot when earlier indexes run 0..n-1. Name and argument pieces are appended and
        // the id is replaced, so arguments arriving as {"a" and then :1} end as {"a":1}.
        int index = c.value("index", static_cast<int>(calls.size()));
        auto& call = calls[index];
        if (c.contains("id") && c["id"].is_string()) call.id = c["id"].get<std::string>();
        const Json& f = c.value("function", Json::object());
        if (f.is_object()) {
          if (f.contains("name") && f["name"].is_string())
            call.name += f["name"].get<std::string>();
          if (f.contains("arguments")) call.arguments += args_text(f["arguments"]);
        }
      }
  }
  // A body with lines but no usable event is still an error.
  if (!any) return Error{502, "The model service answered no completion."};
  // Calls come out in ascending index order because the map is ordered.
  for (auto& [i, c] : calls) reply.calls.push_back(std::move(c));
  return reply;
}

// Only the first parseable object is read. The name comes from the first listed key that holds a
// string, and the arguments from the first listed key present in any form, defaulting to "{}".
// Without a name there is no call.
std::optional<ToolCall> action_from_text(const std::string& text) {
  auto j = first_object(text);
  if (!j) return std::nullopt;
  ToolCall call;
  for (const char* key : {"tool", "action", "name", "function"})
    if (j->contains(key) && (*j)[key].is_string()) {
      call.name = (*j)[key].get<std::string>();
      break;
    }
  if (call.name.empty()) return std::nullopt;
  call.arguments = "{}";
  for (const char* key : {"args", "arguments", "parameters", "action_input", "input"})
    if (j->contains(key)) {
      call.arguments = args_text((*j)[key]);
      break;
    }
  return call;
}

Result<ModelReply> call_model(const ai::ConnectionSettings& settings, int own_port,
                              const Json& messages, const Json& tools, double temperature,
                              std::chrono::milliseconds timeout, const std::atomic<bool>& stop) {
  // A missing URL, key or model is a 400 before any network work.
  if (!settings.complete())
    return Error{400, "The AI assistant is not configured: fill in the API URL, key and model."};
  auto ep = ai::resolve_endpoint(settings.api_url, own_port);
  if (!ep) return ep.error();
  Json body = {{"model", settings.model},
               {"messages", messages},
               {"temperature", temperature},
               {"stream", false}};
  if (tools.is_array() && !tools.empty()) body["tools"] = tools;
  // The serializer replaces invalid UTF-8 in the messages instead of throwing.
  auto started =
      ai::UpstreamCall::start(ep.value(), settings.api_key,
                              body.dump(-1, ' ', false, Json::error_handler_t::replace), false);
  if (!started) return started.error();
  auto& call = *started.value();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Whole seconds, truncated: a 90000 ms timeout reads 90 s, and a 1500 ms one reads 1 s.
  auto timed_out = [&] {
    return Error{
        504, "The model did not answer within " + std::to_string(timeout.count() / 1000) + " s."};
  };
  // While waiting for headers, a 504 from wait_for_headers means not yet, so polling goes on every
  // 250 ms until the deadline. Any other error is returned as is, and a set stop flag yields 499
  // before each poll.
  for (;;) {
    if (stop) return Error{499, "The run was stopped."};
    auto h = call.wait_for_headers(250ms);
    if (h) break;
    if (h.error().status != 504) return h.error();
    if (std::chrono::steady_clock::now() >= deadline) return timed_out();
  }
  std::string answer;
  // pump appends to answer while it returns true. Between slices the stop flag, the same deadline
  // and the size cap are checked.
  while (call.pump(200ms, answer)) {
    if (stop) return Error{499, "The run was stopped."};
    if (std::chrono::steady_clock::now() >= deadline) return timed_out();
    if (answer.size() > kMaxAnswerBytes) return Error{502, "The model's answer is too large."};
  }
  if (call.failure()) return Error{502, *call.failure()};
  const int status = call.status();
  // A non-2xx status becomes a 502 carrying the first 500 bytes of the body, with the API key
  // passed through hide_secret.
  if (status < 200 || status >= 300)
    return Error{502, "The model service answered " + std::to_string(status) + ": " +
                          ai::hide_secret(answer.substr(0, 500), settings.api_key)};
  // The body is parsed as a stream when the content type says event-stream or the body itself
  // starts with data:, even though the request set stream to false.
  const bool streamed = call.content_type().find("text/event-stream") != std::string::npos ||
                        answer.rfind("data:", 0) == 0;
  return parse_model_answer(answer, streamed);
}

}  // namespace dravik::agent
