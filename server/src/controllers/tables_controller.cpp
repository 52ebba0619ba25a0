/*
 * Serves the table routes (metadata, schema, DDL, access list and row preview) by resolving each
 * request through target_of to a connection engine, project, schema and table, then asking that
 * engine. Every route resolves its target first and returns any resolution error unchanged, so
 * name checks and the project existence check run before any engine call. The preview route
 * streams rows into PreviewSink, which turns the engine's typed values into JSON rows keyed by
 * column name.
 */
#include <charconv>
#include <cmath>
#include <ctime>

#include "controllers/controllers.h"
#include "warehouse/dialect.h"
#include "warehouse/local_engine.h"
#include "warehouse/names.h"

namespace dravik {

namespace {

using http::Json;

// Row count of a preview when the request gives no limit; an explicit limit must lie from 1 to
// kMaxPreviewRows.
constexpr std::int64_t kDefaultPreviewRows = 100;
constexpr std::int64_t kMaxPreviewRows = 10000;

// A table request: the connection's engine, the project (the connection's own when none is
// named), the schema (`default` when none is named) and the table of the path.
struct TableTarget {
  connections::BoundConnection connection;
  std::string project;
  std::string schema;
  std::string table;
};

// Fills the target from the query, trying project before projectName and schema before schemaName.
// Only an explicitly named project is validated and checked to exist; the connection's own project
// is used as is. An invalid table name answers 404 rather than 400, with the echoed name cut to
// 128 characters.
Result<TableTarget> target_of(AppContext& ctx, const http::ApiRequest& req) {
  auto c = request_connection(ctx, req);
  if (!c) return c.error();
  TableTarget t{c.value(), req.query("project"), req.query("schema"), req.path_param(1)};
  if (t.project.empty()) t.project = req.query("projectName");
  if (t.project.empty()) {
    t.project = t.connection.record.project;
  } else {
    if (auto s = warehouse::check_project_name(t.project); !s) return s.error();
    if (!t.connection.engine->has_project(t.project))
      return not_found("Project " + t.project + " does not exist in this warehouse.");
  }
  if (t.schema.empty()) t.schema = req.query("schemaName");
  if (t.schema.empty()) t.schema = warehouse::LocalWarehouse::kDefaultSchema;
  if (auto s = warehouse::check_schema_name(t.schema); !s) return s.error();
  if (auto s = warehouse::check_table_name(t.table); !s)
    return not_found("Table " + t.table.substr(0, 128) + " does not exist.");
  return t;
}

// Formats Unix seconds as a UTC ISO 8601 text, so 0 becomes 1970-01-01T00:00:00Z; that
// 20-character result fits the 32-byte buffer.
std::string iso_time(std::int64_t unix_seconds) {
  std::time_t tt = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Collects preview rows as JSON objects keyed by column name.
class PreviewSink : public warehouse::RowSink {
 public:
  // Records column names in order. row() uses them as JSON keys, so the columns must arrive before
  // any row.
  bool columns(const std::vector<warehouse::ResultColumn>& cols) override {
    for (const auto& c : cols) {
      names_.push_back(c.name);
      columns_.push_back({{"name", c.name}, {"type", c.type}});
    }
    return true;
  }
  bool row(std::vector<warehouse::Value>&& values) override {
    Json row = Json::object();
    // Values beyond the known columns are dropped. Infinite and NaN doubles become null because
    // JSON cannot hold them, and any value alternative not matched below also stays null.
    for (std::size_t i = 0; i < values.size() && i < names_.size(); ++i) {
      const auto& v = values[i];
      Json cell;
      if (auto* n = std::get_if<std::int64_t>(&v))
        cell = *n;
      else if (auto* d = std::get_if<double>(&v))
        cell = std::isfinite(*d) ? Json(*d) : Json();
      else if (auto* s = std::get_if<std::string>(&v))
        cell = *s;
      else if (auto* b = std::get_if<warehouse::Blob>(&v))
        // Binary cells as X'…' text, one of the forms the workbench's binary previews decode.
        cell = warehouse::hex_literal(b->bytes);
      row[names_[i]] = std::move(cell);
    }
    rows_.push_back(std::move(row));
    return true;
  }
  // rowCount is the number of rows this sink received.
  Json answer() const {
    return {{"columns", columns_}, {"rows", rows_}, {"rowCount", rows_.size()}};
  }

 private:
  std::vector<std::string> names_;
  Json columns_ = Json::array();
  Json rows_ = Json::array();
};

}  // namespace

void register_table_routes(http::Router& router, AppContext& ctx) {
  router.get(R"(/api/v1/tables/([^/]+)/metadata)",
             [&ctx](const http::ApiRequest& req) -> Result<Json> {
               auto t = target_of(ctx, req);
               if (!t) return t.error();
               auto d = t.value().connection.engine->table_detail(
                   t.value().project, t.value().schema, t.value().table);
               if (!d) return d.error();
               const auto& v = d.value();
               // lifecycle reads 0 when the table has none, and partitioned is true exactly when
               // the table has partition columns.
               return Json{{"name", v.info.name},
                           {"tableType", v.table_type},
                           {"owner", v.owner},
                           {"recordNum", v.record_count},
                           {"size", v.size_bytes},
                           {"lifecycle", v.info.lifecycle.value_or(0)},
                           {"createdTime", iso_time(v.info.created_at)},
                           {"lastModifiedTime", iso_time(v.modified_at)},
                           {"comment", v.info.comment},
                           {"project", t.value().project},
                           {"schema", t.value().schema},
                           {"partitioned", !v.info.partition_columns.empty()}};
             });

  router.get(
      R"(/api/v1/tables/([^/]+)/schema)", [&ctx](const http::ApiRequest& req) -> Result<Json> {
        auto t = target_of(ctx, req);
        if (!t) return t.error();
        auto info = t.value().connection.engine->describe_table(t.value().project, t.value().schema,
                                                                t.value().table);
        if (!info) return info.error();
        Json out = Json::array();
        // Lists the ordinary columns first, then the partition columns, each flagged by
        // isPartition.
        for (bool partition : {false, true})
          for (const auto& c : partition ? info.value().partition_columns : info.value().columns)
            out.push_back({{"name", c.name},
                           {"type", c.data_type},
                           {"comment", c.comment},
                           {"isPartition", partition}});
        return out;
      });

  router.get(R"(/api/v1/tables/([^/]+)/ddl)", [&ctx](const http::ApiRequest& req) -> Result<Json> {
    auto t = target_of(ctx, req);
    if (!t) return t.error();
    auto info = t.value().connection.engine->describe_table(t.value().project, t.value().schema,
                                                            t.value().table);
    if (!info) return info.error();
    return Json{{"ddl", warehouse::dialect::create_table_ddl(info.value(), t.value().schema)}};
  });

  router.get(R"(/api/v1/tables/([^/]+)/acl)", [&ctx](const http::ApiRequest& req) -> Result<Json> {
    auto t = target_of(ctx, req);
    if (!t) return t.error();
    auto& engine = *t.value().connection.engine;
    auto d = engine.table_detail(t.value().project, t.value().schema, t.value().table);
    if (!d) return d.error();
    auto grants = engine.table_grants(t.value().project, t.value().schema, t.value().table);
    if (!grants) return grants.error();
    Json entries = Json::array();
    // The owner comes first with every table privilege, followed by each explicit grant in the
    // order the engine returns them.
    entries.push_back({{"principal", d.value().owner},
                       {"type", "OWNER"},
                       {"permissions", warehouse::table_privileges()}});
    for (const auto& g : grants.value())
      entries.push_back(
          {{"principal", g.principal}, {"type", g.principal_type}, {"permissions", g.privileges}});
    return Json{{"entries", entries}};
  });

  router.get(R"(/api/v1/tables/([^/]+)/preview)",
             [&ctx](const http::ApiRequest& req) -> Result<Json> {
               auto t = target_of(ctx, req);
               if (!t) return t.error();
               std::int64_t limit = kDefaultPreviewRows;
               // A limit must be wholly numeric and lie within 1 to 10000: "0", "10001" and "5x"
               // are each rejected with 400, and an empty value keeps the default of 100.
               if (std::string text = req.query("limit"); !text.empty()) {
                 auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), limit);
                 if (ec != std::errc() || p != text.data() + text.size() || limit < 1 ||
                     limit > kMaxPreviewRows)
                   return bad_request("limit must be a whole number from 1 to " +
                                      std::to_string(kMaxPreviewRows) + ".");
               }
               // The sink lives on the stack for the one engine call; a failed preview discards
               // whatever it gathered.
               PreviewSink sink;
               if (auto s = t.value().connection.engine->preview_table(
                       t.value().project, t.value().schema, t.value().table, limit, sink);
                   !s)
                 return s.error();
               return sink.answer();
             });
}

}  // namespace dravik
