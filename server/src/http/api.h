#pragma once

#include <httplib.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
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

// The body of a route that reads its JSON itself: an empty body is an empty object; `ok` turns
// false for anything that is not one JSON object.
Json object_body(const httplib::Request& req, bool& ok);
// A string member of a JSON object, or "" when it is missing or not a string.
std::string string_member(const Json& object, const char* key);

using ApiHandler = std::function<Result<Json>(const ApiRequest&)>;
using RawHandler = httplib::Server::Handler;
// Handlers that read the body themselves as it arrives (uploads streamed to disk).
using ReaderHandler = httplib::Server::HandlerWithContentReader;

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
  void reader(std::string method, std::string pattern, ReaderHandler h);

  void apply(httplib::Server& server) const;

  // The methods with a route for this path, for a 405 answer's Allow header (empty: no route).
  std::string allowed_methods(const std::string& path) const;

 private:
  struct Route {
    std::string method;
    std::string pattern;
    RawHandler handler;
    ReaderHandler reader;  // set instead of handler for streamed bodies
    std::regex matcher;
  };
  void add(std::string method, std::string pattern, ApiHandler h);
  std::vector<Route> routes_;
};

}  // namespace dravik::http
