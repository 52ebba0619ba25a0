#pragma once

#include <httplib.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace dravik::http {

// Server-sent event framing, in the one form the workbench reads: every event is a single
// `data:` line. Generic streams carry {"type", "data"}; the query-log stream uses named
// events, where the JSON is the payload itself.
std::string sse_typed_event(std::string_view type, const nlohmann::json& data);
std::string sse_named_event(std::string_view event, const nlohmann::json& payload);
std::string sse_comment(std::string_view text);

// Writes events to one open stream. write() answers false once the peer has gone away.
class EventSink {
 public:
  explicit EventSink(httplib::DataSink& sink) : sink_(sink) {}
  bool write(const std::string& frame);
  bool typed(std::string_view type, const nlohmann::json& data) {
    return write(sse_typed_event(type, data));
  }
  bool named(std::string_view event, const nlohmann::json& payload) {
    return write(sse_named_event(event, payload));
  }
  bool keepalive() { return write(sse_comment("keepalive")); }

 private:
  httplib::DataSink& sink_;
};

// Turns the response into an event stream. The producer runs on the request's worker thread
// until it returns; the stream then ends.
void start_event_stream(httplib::Response& res, std::function<void(EventSink&)> producer);

}  // namespace dravik::http
