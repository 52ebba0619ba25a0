// libFuzzer target: one request as raw bytes through the HTTP library's request reader (head,
// Content-Length and chunked bodies, multipart forms) into our body parser, as the server reads
// every request. Built with clang under AddressSanitizer and UndefinedBehaviorSanitizer.
#include <httplib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/json_body.h"

namespace {

// A connection whose bytes come from the fuzzer and whose answers go nowhere.
class MemoryStream : public httplib::Stream {
 public:
  explicit MemoryStream(std::string_view in) : in_(in) {}
  bool is_readable() const override { return pos_ < in_.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    std::size_t n = std::min(size, in_.size() - pos_);
    std::copy_n(in_.data() + pos_, n, ptr);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char*, size_t size) override { return static_cast<ssize_t>(size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 1;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 2;
  }
  socket_t socket() const override { return 0; }

 private:
  std::string_view in_;
  std::size_t pos_ = 0;
};

// The library's server with its request processing reachable from a memory stream.
class FuzzServer : public httplib::Server {
 public:
  FuzzServer() {
    set_payload_max_length(1 << 20);
    auto handler = [](const httplib::Request& req, httplib::Response& res) {
      // Every body the server takes as JSON goes through the same parser; the parts of an
      // upload form too (the file browser's manifest is JSON text).
      auto body = dravik::http::parse_json_body(req.body);
      std::size_t seen = body ? body.value().size() : 0;
      for (const auto& [name, part] : req.files) {
        seen += name.size() + part.filename.size() + part.content.size();
        if (name == "manifest") (void)dravik::http::parse_json_body(part.content);
      }
      res.set_content(std::to_string(seen), "text/plain");
    };
    Post("/.*", handler);
    Put("/.*", handler);
  }
  bool feed(httplib::Stream& s) {
    bool closed = false;
    return process_request(s, true, closed, nullptr);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzServer server;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The body parser on its own, with a small depth limit so that deep inputs are reached.
  (void)dravik::http::json_depth_within(bytes, 8);
  (void)dravik::http::parse_json_body(bytes);
  MemoryStream stream(bytes);
  server.feed(stream);
  return 0;
}
