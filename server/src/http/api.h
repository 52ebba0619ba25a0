#pragma once

#include <httplib.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "util/result.h"

namespace dravik::http {

using Json = nlohmann::json;

// What an envelope handler sees: the raw request and its JSON body, parsed once by the router.
struct ApiRequest {
  const httplib::Request& raw;
  Json body;  // null when the request had no body

  std::string path_param(std::size_t index) const;  // 1-based regex capture
  std::string query(const std::string& name) const { return raw.get_param_value(name); }
  bool has_query(const std::string& name) const { return raw.has_param(name); }
  std::string connection_id() const { return raw.get_header_value("X-Connection-Id"); }
};

using ApiHandler = std::function<Result<Json>(const ApiRequest&)>;
using RawHandler = httplib::Server::Handler;

// The one place that turns results and errors into the /api/v1 envelope.
void write_envelope_ok(httplib::Response& res, const Json& data);
void write_envelope_error(httplib::Response& res, int status, const std::string& message);
// Bare JSON answers of the families without an envelope.
void write_json(httplib::Response& res, int status, const Json& body);

// Routes in registration order. Envelope routes parse a JSON body (400 on malformed JSON) and
// wrap the handler's result; raw routes write their own answer (bare JSON, files, streams).
class Router {
 public:
  void get(std::string pattern, ApiHandler h) { add("GET", std::move(pattern), std::move(h)); }
  void post(std::string pattern, ApiHandler h) { add("POST", std::move(pattern), std::move(h)); }
  void put(std::string pattern, ApiHandler h) { add("PUT", std::move(pattern), std::move(h)); }
  void del(std::string pattern, ApiHandler h) { add("DELETE", std::move(pattern), std::move(h)); }
  void raw(std::string method, std::string pattern, RawHandler h);
  // A POST whose handler reads the body itself as it arrives (large uploads).
  void streaming_post(std::string pattern, httplib::Server::HandlerWithContentReader h);

  void apply(httplib::Server& server) const;

 private:
  struct Route {
    std::string method;
    std::string pattern;
    RawHandler handler;
  };
  void add(std::string method, std::string pattern, ApiHandler h);
  std::vector<Route> routes_;
  std::vector<std::pair<std::string, httplib::Server::HandlerWithContentReader>> streaming_;
};

}  // namespace dravik::http
