/*
 * Turns a model service's server-sent event stream, or one non-streamed chat completion, into the
 * data frames the page reads. CompletionStream buffers bytes in feed until each newline and
 * rewrites each data line with line_frame. finish then flushes the last partial line and adds a
 * single error frame if the stream stopped, failed before [DONE], or gave no chunk. Reasoning text
 * is moved into content with a [reasoning] prefix, so the page receives it as ordinary deltas.
 * frames_from_completion builds the same frame sequence from a complete response body.
 */
#include "ai/completion_stream.h"

#include <nlohmann/json.hpp>

namespace dravik::ai {

namespace {

// A single line longer than this is not a chunk of any service we know.
constexpr std::size_t kMaxLineBytes = std::size_t{4} << 20;

using Json = nlohmann::json;

// Invalid UTF-8 is replaced rather than thrown on, so broken bytes from the service cannot abort
// the dump.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// One server-sent event: a data line followed by a blank line.
std::string frame(const Json& j) { return "data: " + dump(j) + "\n\n"; }

// The delta of the first choice, when the chunk has one.
Json* first_delta(Json& chunk) {
  // Returns a pointer into the chunk, which stays valid only while that chunk is not restructured.
  auto choices = chunk.find("choices");
  if (choices == chunk.end() || !choices->is_array() || choices->empty()) return nullptr;
  auto& first = (*choices)[0];
  if (!first.is_object()) return nullptr;
  auto delta = first.find("delta");
  if (delta == first.end() || !delta->is_object()) return nullptr;
  return &*delta;
}

}  // namespace

std::string error_frame(std::string_view message) {
  return frame(Json{{"error", {{"message", std::string(message)}}}});
}

// Secrets shorter than four characters are left as they are. Each search resumes at the start of
// the inserted ***.
std::string hide_secret(std::string text, std::string_view secret) {
  if (secret.size() < 4) return text;
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
    text.replace(at, secret.size(), "***");
  return text;
}

// Lines without a data: prefix, such as event: or comment lines, and data lines with an empty
// payload yield nothing. A trailing \r from CRLF line endings is dropped first.
std::string CompletionStream::line_frame(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.rfind("data:", 0) != 0) return {};
  std::string_view payload = line.substr(5);
  while (!payload.empty() && (payload.front() == ' ' || payload.front() == '\t'))
    payload.remove_prefix(1);
  if (payload.empty()) return {};
  if (payload == "[DONE]") {
    done_ = true;
    return "data: [DONE]\n\n";
  }
  Json chunk = Json::parse(payload, nullptr, false);
  // Text that is not a JSON object stops the whole stream instead of being skipped.
  if (chunk.is_discarded() || !chunk.is_object()) {
    stopped_ = "The model service sent a line that is not a completion chunk.";
    return {};
  }
  // Error chunks are passed through unchanged and counted, so they satisfy the non-empty check in
  // finish.
  if (chunk.contains("error")) {
    ++chunks_;
    return frame(chunk);
  }
  if (Json* delta = first_delta(chunk)) {
    std::string reasoning;
    for (const char* key : {"reasoning_content", "reasoning"}) {
      auto it = delta->find(key);
      if (it != delta->end() && it->is_string()) reasoning += it->get<std::string>();
    }
    auto content = delta->find("content");
    bool has_content = content != delta->end() && content->is_string() &&
                       !content->get_ref<const std::string&>().empty();
    // answer_bytes_ counts content and reasoning bytes together against the limit.
    if (has_content) answer_bytes_ += content->get_ref<const std::string&>().size();
    if (!reasoning.empty()) {
      delta->erase("reasoning_content");
      delta->erase("reasoning");
      answer_bytes_ += reasoning.size();
      std::string out;
      // A chunk with both keeps its content in a frame of its own, after the reasoning.
      Json thought = chunk;
      (*first_delta(thought))["content"] = "[reasoning]" + reasoning;
      out += frame(thought);
      if (has_content) out += frame(chunk);
      ++chunks_;
      // The check comes after the frame is built, so the chunk that crosses the limit is still
      // sent.
      if (answer_bytes_ > max_answer_bytes_) stopped_ = "limit";
      return out;
    }
  }
  ++chunks_;
  if (answer_bytes_ > max_answer_bytes_) stopped_ = "limit";
  return frame(chunk);
}

// Once the stream is stopped, further bytes are dropped. If a line stops it partway through a
// batch, the remaining lines stay in pending_ unread, and finish skips them.
std::string CompletionStream::feed(std::string_view bytes) {
  std::string out;
  if (stopped_) return out;
  pending_.append(bytes);
  std::size_t start = 0;
  for (auto nl = pending_.find('\n', start); nl != std::string::npos;
       nl = pending_.find('\n', start)) {
    out += line_frame(std::string_view(pending_).substr(start, nl - start));
    start = nl + 1;
    if (stopped_) break;
  }
  pending_.erase(0, start);
  // A partial line over 4 MiB with no newline yet stops the stream.
  if (!stopped_ && pending_.size() > kMaxLineBytes)
    stopped_ = "The model service sent a line that is not a completion chunk.";
  return out;
}

// Reports at most one error, in this order: the size limit, another stop reason, a transport
// failure, then an empty answer. A failure after [DONE] is ignored. The MB figure rounds down, so
// a limit of 8 << 20 bytes reads as 8 MB.
std::string CompletionStream::finish(const std::optional<std::string>& failure) {
  std::string out;
  if (!stopped_ && !pending_.empty()) out += line_frame(pending_);
  pending_.clear();
  if (stopped_ && *stopped_ == "limit")
    return out + error_frame("The answer passed " + std::to_string(max_answer_bytes_ >> 20) +
                             " MB and was cut off there.");
  if (stopped_) return out + error_frame(*stopped_);
  if (failure && !done_) return out + error_frame(*failure);
  // [DONE] does not count as a chunk, so a stream holding only [DONE] is reported as empty.
  if (chunks_ == 0)
    return out + error_frame("The model service ended its answer without any text.");
  return out;
}

// An error body becomes one frame followed by [DONE]. Otherwise this emits any reasoning frames,
// then one delta with role, content and tool_calls, and then an empty delta carrying
// finish_reason, which defaults to stop.
Result<std::string> frames_from_completion(std::string_view body) {
  Json j = Json::parse(body, nullptr, false);
  auto not_completion =
      Error{502, "The model service answered something that is not a chat completion."};
  if (!j.is_object()) return not_completion;
  if (j.contains("error")) return frame(j) + "data: [DONE]\n\n";
  auto choices = j.find("choices");
  if (choices == j.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object())
    return not_completion;
  // A missing message reads as an empty object, which still produces a role-only delta.
  const Json& message = (*choices)[0].value("message", Json::object());
  if (!message.is_object()) return not_completion;
  Json delta = Json::object();
  std::string out;
  auto chunk = [&](Json d, Json finish) {
    return frame(Json{{"id", j.value("id", "")},
                      {"object", "chat.completion.chunk"},
                      {"model", j.value("model", "")},
                      {"choices", Json::array({{{"index", 0},
                                                {"delta", std::move(d)},
                                                {"finish_reason", std::move(finish)}}})}});
  };
  // Each reasoning key present with non-empty text gets its own frame, so a body with both keys
  // yields two.
  for (const char* key : {"reasoning_content", "reasoning"})
    if (message.contains(key) && message[key].is_string() &&
        !message[key].get<std::string>().empty())
      out += chunk(Json{{"content", "[reasoning]" + message[key].get<std::string>()}}, nullptr);
  Json d = Json{{"role", "assistant"}};
  if (message.contains("content") && message["content"].is_string())
    d["content"] = message["content"];
  if (message.contains("tool_calls")) d["tool_calls"] = message["tool_calls"];
  out += chunk(std::move(d), nullptr);
  out += chunk(Json::object(), (*choices)[0].value("finish_reason", Json("stop")));
  return out + "data: [DONE]\n\n";
}

}  // namespace dravik::ai
