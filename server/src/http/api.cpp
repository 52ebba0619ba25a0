/*
 * Builds the /api/v1 routing layer. Routes are registered into Router in order, each with a regex
 * compiled once. apply hands them to the httplib server, and allowed_methods matches a path
 * against the same regexes to build a 405 answer. Envelope routes parse the body once, call the
 * handler and turn its Result into {success, data, message}. Raw routes write their own answer but
 * still face the JSON nesting check, and reader routes are passed on as they are.
 */
#include "http/api.h"

#include "http/json_body.h"

namespace dravik::http {

Json object_body(const httplib::Request& req, bool& ok) {
  // An empty body is an empty object with ok still true. Malformed JSON or any non-object value
  // sets ok false and returns null.
  ok = true;
  if (req.body.empty()) return Json::object();
  auto parsed = parse_json_body(req.body);
  ok = parsed && parsed.value().is_object();
  return ok ? std::move(parsed.value()) : Json();
}

std::string string_member(const Json& object, const char* key) {
  auto it = object.find(key);
  // nlohmann's find returns end() on a non-object, so a non-object Json also yields "".
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string ApiRequest::path_param(std::size_t index) const {
  // Index 0 is the whole match, so captures start at 1; an index past the last capture gives "".
  if (index >= raw.matches.size()) return {};
  return raw.matches[index].str();
}

namespace {

// With the charset parameter the HTTP library leaves the body uncompressed: compressing on
// loopback costs far more time than it saves, above all for large results.
constexpr const char* kJsonType = "application/json; charset=utf-8";

// Compact output that keeps non-ASCII as UTF-8 and replaces invalid UTF-8 instead of throwing in
// the middle of an answer.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

void write_envelope_ok(httplib::Response& res, const Json& data) {
  res.status = 200;
  // A success always carries a null message.
  res.set_content(dump(Json{{"success", true}, {"data", data}, {"message", nullptr}}), kJsonType);
}

void write_envelope_error(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(dump(Json{{"success", false}, {"data", nullptr}, {"message", message}}),
                  kJsonType);
}

void write_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(dump(body), kJsonType);
}

void Router::raw(std::string method, std::string pattern, RawHandler h) {
  // GET and OPTIONS carry no body worth checking; multipart bodies are skipped because they are
  // not JSON.
  if (method != "GET" && method != "OPTIONS") {
    // Raw routes read their bodies themselves; the nesting limit holds for them all the same.
    h = [h = std::move(h)](const httplib::Request& req, httplib::Response& res) {
      if (!req.body.empty() && !req.is_multipart_form_data() && !json_depth_within(req.body)) {
        write_envelope_error(res, 400,
                             "The request body nests arrays or objects deeper than " +
                                 std::to_string(kMaxJsonDepth) + " levels.");
        return;
      }
      h(req, res);
    };
  }
  // The pattern is compiled here, so a bad regex throws when the route is registered, not on the
  // first request.
  std::regex matcher(pattern);
  routes_.push_back(
      {std::move(method), std::move(pattern), std::move(h), nullptr, std::move(matcher)});
}

void Router::reader(std::string method, std::string pattern, ReaderHandler h) {
  std::regex matcher(pattern);
  // Reader routes get no depth check: their body is read by the handler as it arrives, not here.
  routes_.push_back(
      {std::move(method), std::move(pattern), nullptr, std::move(h), std::move(matcher)});
}

void Router::add(std::string method, std::string pattern, ApiHandler h) {
  auto handler = [h = std::move(h)](const httplib::Request& req, httplib::Response& res) {
    ApiRequest api{req, nullptr};
    // Without a body, api.body stays null.
    if (!req.body.empty()) {
      auto parsed = parse_json_body(req.body);
      if (!parsed) {
        // The parse failure's own status and message become the answer, so the handler never runs.
        write_envelope_error(res, parsed.error().status, parsed.error().message);
        return;
      }
      api.body = std::move(parsed.value());
    }
    Result<Json> result = h(api);
    if (result) {
      write_envelope_ok(res, result.value());
    } else {
      // The handler's Error status becomes the HTTP status of the envelope.
      write_envelope_error(res, result.error().status, result.error().message);
    }
  };
  std::regex matcher(pattern);
  routes_.push_back(
      {std::move(method), std::move(pattern), std::move(handler), nullptr, std::move(matcher)});
}

std::string Router::allowed_methods(const std::string& path) const {
  std::string out;
  for (const auto& r : routes_) {
    // A path must match a pattern fully. For example, routes GET and DELETE on "/x" give "GET,
    // DELETE" for "/x", and a repeated method is listed once.
    if (out.find(r.method) != std::string::npos || !std::regex_match(path, r.matcher)) continue;
    out += (out.empty() ? "" : ", ") + r.method;
  }
  return out;
}

void Router::apply(httplib::Server& server) const {
  // The library tries content-reader routes before plain ones for the same method.
  for (const auto& r : routes_) {
    if (r.reader) {
      if (r.method == "POST")
        server.Post(r.pattern, r.reader);
      else if (r.method == "PUT")
        server.Put(r.pattern, r.reader);
      continue;
    }
    if (r.method == "GET")
      server.Get(r.pattern, r.handler);
    else if (r.method == "POST")
      server.Post(r.pattern, r.handler);
    else if (r.method == "PUT")
      server.Put(r.pattern, r.handler);
    else if (r.method == "DELETE")
      server.Delete(r.pattern, r.handler);
    else if (r.method == "PATCH")
      server.Patch(r.pattern, r.handler);
    else if (r.method == "OPTIONS")
      server.Options(r.pattern, r.handler);
  }
}

}  // namespace dravik::http
