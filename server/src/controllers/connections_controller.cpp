/*
 * Exposes the saved-connection store over HTTP: testing a draft connection, listing, creating,
 * reconnecting, disconnecting and removing saved ones. Each handler parses or extracts its input,
 * delegates to ctx.connections, and either returns that call's error unchanged or turns the result
 * into JSON. Every route that answers with a saved record goes through record_json, so they all
 * share the same six fields. Routes that act on one connection take its id from the first capture
 * group of the path pattern.
 */
#include "controllers/controllers.h"

namespace dravik {

namespace {

// The field names are the client's camel-case ones, so needs_key reaches the page as needsKey.
http::Json record_json(const connections::ConnectionRecord& r) {
  return {{"id", r.id},           {"name", r.name},           {"endpoint", r.endpoint},
          {"project", r.project}, {"connected", r.connected}, {"needsKey", r.needs_key}};
}

}  // namespace

void register_connection_routes(http::Router& router, AppContext& ctx) {
  router.post("/api/v1/connections/test",
              [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
                auto input = connections::input_from_json(req.body, false);
                if (!input) return input.error();
                auto name = ctx.connections->test(input.value());
                if (!name) return name.error();
                // A test answers with the name that test() returned, plus the endpoint and project
                // echoed from the input. It is not a saved record, so there is no id.
                return http::Json{{"name", name.value()},
                                  {"endpoint", input.value().endpoint},
                                  {"project", input.value().project}};
              });

  router.get("/api/v1/connections", [&ctx](const http::ApiRequest&) -> Result<http::Json> {
    // Unreadable saved connections are an error, never an empty list.
    if (auto s = ctx.connections->load_status(); !s)
      return internal_error("The saved connections cannot be read: " + s.error().message);
    // This is built as an explicit array, so an empty store answers [] rather than null.
    http::Json out = http::Json::array();
    for (const auto& r : ctx.connections->list()) out.push_back(record_json(r));
    return out;
  });

  router.post("/api/v1/connections", [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
    auto input = connections::input_from_json(req.body, true);
    if (!input) return input.error();
    auto created = ctx.connections->create(input.value());
    if (!created) return created.error();
    return record_json(created.value());
  });

  // The [^/]+ capture matches exactly one path segment, so an id containing a slash never reaches
  // reconnect.
  router.post(R"(/api/v1/connections/([^/]+)/reconnect)",
              [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
                auto r = ctx.connections->reconnect(req.path_param(1));
                if (!r) return r.error();
                return record_json(r.value());
              });

  router.post(R"(/api/v1/connections/([^/]+)/disconnect)",
              [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
                auto r = ctx.connections->disconnect(req.path_param(1));
                if (!r) return r.error();
                return record_json(r.value());
              });

  router.del(R"(/api/v1/connections/([^/]+))",
             [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
               auto id = req.path_param(1);
               if (auto s = ctx.connections->remove(id); !s) return s.error();
               // Removal answers with the id it was given, because no record remains to serialise.
               return http::Json{{"id", id}, {"removed", true}};
             });
}

}  // namespace dravik
