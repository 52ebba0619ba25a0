/*
 * Maps the storage routes onto the SQL file store (ctx.sql_files) and its version history
 * (ctx.versions). Read and delete routes take the path from the query string, while save and
 * folder creation read a JSON body through string_field. Routes whose store call yields only a
 * Status pass it through done, which turns a failure into the error response and a success into
 * null or a small object echoing the path. Version routes parse the id in the URL with
 * parse_version_id before touching the history, so a malformed id fails before any lookup.
 */
#include "controllers/controllers.h"
#include "storage/paths.h"

namespace dravik {

namespace {

// Reads one text field of a JSON body. A body that is not an object, a value that is not text, or
// a missing or null value when required each yield a 400; an optional field that is missing or
// null yields an empty string.
Result<std::string> string_field(const http::Json& body, const char* key, bool required) {
  if (!body.is_object()) return bad_request("The request body must be a JSON object.");
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) {
    if (required) return bad_request(std::string("The field \"") + key + "\" is required.");
    return std::string();
  }
  if (!it->is_string()) return bad_request(std::string("The field \"") + key + "\" must be text.");
  return it->get<std::string>();
}

// Converts a Status into a route result: a failure becomes its error, and a success answers data,
// which defaults to JSON null.
Result<http::Json> done(const Status& s, http::Json data = nullptr) {
  if (!s) return s.error();
  return data;
}

}  // namespace

void register_storage_routes(http::Router& router, AppContext& ctx) {
  router.get("/api/v1/storage/sql-directory",
             [&ctx](const http::ApiRequest&) -> Result<http::Json> {
               return http::Json(ctx.sql_files->root().string());
             });

  router.get("/api/v1/storage/files/tree", [&ctx](const http::ApiRequest&) -> Result<http::Json> {
    return ctx.sql_files->tree();
  });

  router.get("/api/v1/storage/files/content",
             [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
               auto text = ctx.sql_files->read(req.query("path"));
               if (!text) return text.error();
               // Moves the file text into the JSON string rather than copying it.
               return http::Json(std::move(text.value()));
             });

  router.post(
      "/api/v1/storage/files/save", [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
        auto path = string_field(req.body, "path", true);
        if (!path) return path.error();
        // Content is optional, so a save without it passes empty text to the store.
        auto content = string_field(req.body, "content", false);
        if (!content) return content.error();
        return done(ctx.sql_files->save(path.value(), content.value()), {{"path", path.value()}});
      });

  router.del("/api/v1/storage/files", [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
    return done(ctx.sql_files->remove_file(req.query("path")));
  });

  router.post("/api/v1/storage/folders", [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
    auto path = string_field(req.body, "path", true);
    if (!path) return path.error();
    return done(ctx.sql_files->create_folder(path.value()), {{"path", path.value()}});
  });

  router.del("/api/v1/storage/folders", [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
    return done(ctx.sql_files->remove_folder(req.query("path")));
  });

  router.get("/api/v1/storage/files/versions",
             [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
               return ctx.versions->list(req.query("path"));
             });

  router.get(R"(/api/v1/storage/files/versions/([^/]+))",
             [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
               auto id = storage::parse_version_id(req.path_param(1));
               if (!id) return id.error();
               return ctx.versions->get(id.value());
             });

  router.del(R"(/api/v1/storage/files/versions/([^/]+))",
             [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
               auto id = storage::parse_version_id(req.path_param(1));
               if (!id) return id.error();
               return done(ctx.versions->remove(id.value()));
             });

  router.post(R"(/api/v1/storage/files/versions/restore/([^/]+))",
              [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
                auto id = storage::parse_version_id(req.path_param(1));
                if (!id) return id.error();
                return ctx.versions->restore(id.value());
              });
}

}  // namespace dravik
