#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace dravik::ai {

// Turns the model service's streamed answer into the stream the workbench reads: one
// "data: {json}" frame per completion chunk, as soon as its line is complete. Reasoning deltas
// (reasoning_content / reasoning) travel as content that starts with "[reasoning]", which the
// chat drops; anything else a service adds (comments, event names, ids) is left out.
class CompletionStream {
 public:
  explicit CompletionStream(std::size_t max_answer_bytes) : max_answer_bytes_(max_answer_bytes) {}

  // Frames to forward for these bytes (possibly none, when no line is complete yet).
  std::string feed(std::string_view bytes);
  // The last frames once the service has ended: an error frame when the transfer failed, when
  // no completion chunk arrived at all, or when the answer was cut at the size limit.
  std::string finish(const std::optional<std::string>& failure);
  // True once the answer passed the size limit or the service sent something unreadable; the
  // caller then stops the transfer and calls finish.
  bool stopped() const { return stopped_.has_value(); }
  std::size_t answer_bytes() const { return answer_bytes_; }

 private:
  std::string line_frame(std::string_view line);

  std::size_t max_answer_bytes_;
  std::string pending_;
  std::size_t answer_bytes_ = 0;
  std::size_t chunks_ = 0;
  bool done_ = false;
  std::optional<std::string> stopped_;
};

// An error the workbench shows in place of the answer; it arrives inside a stream whose headers
// already said 200, so it travels as a chunk of its own.
std::string error_frame(std::string_view message);

// Some services ignore stream: true and answer one chat.completion object: it is passed on as
// the frames of an equivalent stream. Anything that is not such an object is an error.
Result<std::string> frames_from_completion(std::string_view body);

// Text from the model service can quote the key it was sent (many services echo it in their
// 401 answers): every occurrence is replaced before the text goes anywhere.
std::string hide_secret(std::string text, std::string_view secret);

}  // namespace dravik::ai
