/*
 * Builds the snippet index with a lookup of partition columns from the connected warehouses, and
 * serves the snippet list, search and detail routes as JSON from that index. Numeric query values
 * pass through int_param, so a missing or malformed value takes the route's default.
 */
#include <charconv>

#include "controllers/controllers.h"

namespace dravik {

namespace {

// Parses the whole query value as a decimal integer. An absent, empty or partly numeric value such
// as "20x" yields fallback, while a signed value such as "-3" passes through.
std::int64_t int_param(const http::ApiRequest& req, const char* name, std::int64_t fallback) {
  std::string text = req.query(name);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && end == text.data() + text.size() ? v : fallback;
}

}  // namespace

std::unique_ptr<snippets::SnippetIndex> make_snippet_index(AppContext& ctx) {
  // A snippet's partition fields are the partition columns, as the connected catalogs know
  // them, of the tables it names.
  auto partitions = [&ctx](const std::string& name) {
    std::vector<std::string> out;
    if (!ctx.connections) return out;
    // A dotted name splits at the first dot: "sales.orders" looks up schema sales and table
    // orders, while a bare "orders" looks in schema default.
    auto dot = name.find('.');
    std::string schema = dot == std::string::npos ? "default" : name.substr(0, dot);
    std::string table = dot == std::string::npos ? name : name.substr(dot + 1);
    for (const auto& c : ctx.connections->list()) {
      if (!c.connected) continue;
      auto bound = ctx.connections->bound(c.id);
      if (!bound) continue;
      auto info = bound.value().engine->describe_table(c.project, schema, table);
      if (!info) continue;
      for (const auto& p : info.value().partition_columns) out.push_back(p.name);
      // The first connection in list order that reports any partition columns decides the answer;
      // connections where the table is absent or unpartitioned are passed over.
      if (!out.empty()) break;
    }
    return out;
  };
  // The lambda holds ctx by reference, so the context must outlive the returned index.
  return std::make_unique<snippets::SnippetIndex>(*ctx.db, ctx.sql_files->root(), partitions);
}

void register_snippet_routes(http::Router& router, AppContext& ctx) {
  router.get("/api/v1/snippets", [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
    return ctx.snippets->list(int_param(req, "offset", 0), int_param(req, "limit", 50));
  });
  router.get("/api/v1/snippets/search", [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
    return ctx.snippets->search(req.query("q"), int_param(req, "topK", 10));
  });
  router.get(R"(/api/v1/snippets/([^/]+))",
             [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
               return ctx.snippets->detail(req.path_param(1));
             });
}

}  // namespace dravik
