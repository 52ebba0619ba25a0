/*
 * Serves the catalog routes: a project's tree, a page of tables, the schema list, the schema-model
 * flag and a table's columns. Each handler first finds the bound connection. It then resolves the
 * project and, where needed, the schema, checking names taken from the query and falling back to
 * defaults. The first step that fails supplies the answer's error.
 */
#include <charconv>

#include "catalog/catalog_tree.h"
#include "controllers/controllers.h"
#include "warehouse/local_engine.h"
#include "warehouse/names.h"

namespace dravik {

// The request's connection id is tried first, then the connectionId query parameter.
Result<connections::BoundConnection> request_connection(AppContext& ctx,
                                                        const http::ApiRequest& req) {
  std::string id = req.connection_id();
  if (id.empty()) id = req.query("connectionId");
  if (id.empty())
    return bad_request("The request names no connection; send its id in X-Connection-Id.");
  return ctx.connections->bound(id);
}

namespace {

// The project asked for (the connection's own when none is named), which must exist.
Result<std::string> project_of(const connections::BoundConnection& c, const http::ApiRequest& req) {
  // The project comes from project, then projectName. With neither, the connection's own project
  // is used without checks. A named project must pass the name check and exist, otherwise the
  // answer is a 404.
  std::string project = req.query("project");
  if (project.empty()) project = req.query("projectName");
  if (project.empty()) return c.record.project;
  if (auto s = warehouse::check_project_name(project); !s) return s.error();
  if (!c.engine->has_project(project))
    return not_found("Project " + project + " does not exist in this warehouse.");
  return project;
}

Result<std::string> schema_of(const http::ApiRequest& req) {
  std::string schema = req.query("schema");
  if (schema.empty()) schema = req.query("schemaName");
  // No schema named means the warehouse's default schema, which is not checked.
  if (schema.empty()) return std::string(warehouse::LocalWarehouse::kDefaultSchema);
  if (auto s = warehouse::check_schema_name(schema); !s) return s.error();
  return schema;
}

Result<std::int64_t> int_param(const http::ApiRequest& req, const char* name, std::int64_t fallback,
                               std::int64_t min, std::int64_t max) {
  // The whole text must be a base-10 integer within [min, max]. "12" gives 12, "12a" stops at a
  // and fails, and overflow fails. Any failure is a 400 naming the range; an empty value gives the
  // fallback.
  std::string text = req.query(name);
  if (text.empty()) return fallback;
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size() || v < min || v > max)
    return bad_request(std::string(name) + " must be a whole number from " + std::to_string(min) +
                       " to " + std::to_string(max) + ".");
  return v;
}

}  // namespace

void register_catalog_routes(http::Router& router, AppContext& ctx) {
  router.get("/api/v1/catalog", [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
    auto c = request_connection(ctx, req);
    if (!c) return c.error();
    auto project = project_of(c.value(), req);
    if (!project) return project.error();
    return catalog::project_tree(*c.value().engine, project.value());
  });

  router.get("/api/v1/catalog/tables", [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
    auto c = request_connection(ctx, req);
    if (!c) return c.error();
    auto project = project_of(c.value(), req);
    if (!project) return project.error();
    auto schema = schema_of(req);
    if (!schema) return schema.error();
    // Offsets can go up to 2^40.
    auto offset = int_param(req, "offset", 0, 0, std::int64_t{1} << 40);
    if (!offset) return offset.error();
    // Page size runs from 1 to 1000, with the catalog's own page size when none is sent.
    auto size = int_param(req, "pageSize", catalog::kPageSize, 1, 1000);
    if (!size) return size.error();
    return catalog::table_page(*c.value().engine, project.value(), schema.value(), offset.value(),
                               size.value());
  });

  router.get("/api/v1/catalog/schemas", [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
    auto c = request_connection(ctx, req);
    if (!c) return c.error();
    auto project = project_of(c.value(), req);
    if (!project) return project.error();
    auto schemas = c.value().engine->list_schemas(project.value());
    if (!schemas) return schemas.error();
    http::Json out = http::Json::array();
    for (const auto& s : schemas.value()) out.push_back({{"name", s.name}, {"comment", s.comment}});
    return out;
  });

  // Every local project is organised in schemas.
  router.get("/api/v1/catalog/check-schema-model",
             [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
               auto c = request_connection(ctx, req);
               if (!c) return c.error();
               auto project = project_of(c.value(), req);
               if (!project) return project.error();
               // The answer is fixed, but the project is still resolved, so an unknown project
               // yields a 404.
               return http::Json{{"enabled", true}};
             });

  router.get(R"(/api/v1/tables/([^/]+)/columns)",
             [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
               auto c = request_connection(ctx, req);
               if (!c) return c.error();
               auto project = project_of(c.value(), req);
               if (!project) return project.error();
               auto schema = schema_of(req);
               if (!schema) return schema.error();
               // The table name is the path segment caught by the route's pattern.
               return catalog::table_children(*c.value().engine, project.value(), schema.value(),
                                              req.path_param(1));
             });
}

}  // namespace dravik
