#include "http/sse.h"

namespace dravik::http {

namespace {

// JSON text never contains a raw line break (they are escaped), so one dump is one line;
// invalid UTF-8 is replaced instead of throwing half-way through a stream.
std::string one_line(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string sse_typed_event(std::string_view type, const nlohmann::json& data) {
  nlohmann::json j = {{"type", type}, {"data", data}};
  return "data: " + one_line(j) + "\n\n";
}

std::string sse_named_event(std::string_view event, const nlohmann::json& payload) {
  std::string frame = "event: ";
  for (char c : event) frame += (c == '\n' || c == '\r') ? ' ' : c;
  frame += "\ndata: " + one_line(payload) + "\n\n";
  return frame;
}

std::string sse_comment(std::string_view text) {
  std::string frame = ": ";
  for (char c : text) frame += (c == '\n' || c == '\r') ? ' ' : c;
  return frame + "\n\n";
}

bool EventSink::write(const std::string& frame) {
  if (sink_.is_writable && !sink_.is_writable()) return false;
  return sink_.write(frame.data(), frame.size());
}

void start_event_stream(httplib::Response& res, std::function<void(EventSink&)> producer) {
  res.set_header("Cache-Control", "no-cache");
  res.set_header("X-Accel-Buffering", "no");
  // The content type must be exactly this text: the HTTP library compresses other text types,
  // and a compressed stream would hold events back until it ends.
  res.set_chunked_content_provider(
      "text/event-stream", [producer = std::move(producer)](std::size_t, httplib::DataSink& sink) {
        EventSink events(sink);
        producer(events);
        sink.done();
        return true;
      });
}

}  // namespace dravik::http
