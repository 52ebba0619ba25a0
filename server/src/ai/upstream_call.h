#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "ai/model_endpoint.h"
#include "util/result.h"

namespace dravik::ai {

// One HTTP POST to the model service through libcurl, moved on by its owner in slices so that
// the owner can forward what arrives, notice a caller that went away, and give up at any time.
// Destroying the call aborts the transfer and closes its connection.
class UpstreamCall {
 public:
  static Result<std::unique_ptr<UpstreamCall>> start(const ModelEndpoint& endpoint,
                                                     const std::string& api_key, std::string body,
                                                     bool streaming);
  ~UpstreamCall();
  UpstreamCall(const UpstreamCall&) = delete;
  UpstreamCall& operator=(const UpstreamCall&) = delete;

  // Runs until the response headers are in, the transfer ends or the timeout passes. Errors:
  // the service cannot be reached (502) or kept silent too long (504).
  Status wait_for_headers(std::chrono::milliseconds timeout);
  int status() const { return status_; }
  const std::string& content_type() const { return content_type_; }

  // Runs for at most `slice` or until some body bytes are in; moves them into `out`. Answers
  // false once the transfer has ended (its remaining bytes are in `out` by then).
  bool pump(std::chrono::milliseconds slice, std::string& out);
  // The transfer's failure, if it ended in one (text fit for a user; never holds the key).
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  UpstreamCall() = default;
  void drive(std::chrono::milliseconds wait);
  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* self);
  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* self);

  void* multi_ = nullptr;
  void* easy_ = nullptr;
  void* header_list_ = nullptr;
  std::string request_body_;
  std::string host_;
  std::string received_;
  std::string content_type_;
  int status_ = 0;
  bool headers_done_ = false;
  bool finished_ = false;
  std::optional<std::string> failure_;
};

}  // namespace dravik::ai
