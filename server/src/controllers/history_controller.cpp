/*
 * Serves saved query history from ctx.history. It offers a list capped by an optional limit and a
 * single record by id, and both are rendered through record_json.
 */
#include <charconv>

#include "controllers/controllers.h"

namespace dravik {

namespace {

// An empty error string becomes null.
http::Json record_json(const history::HistoryRecord& r) {
  http::Json j = {{"id", r.id},
                  {"sqlText", r.sql_text},
                  {"columnsJson", r.columns_json},
                  {"rowCount", r.row_count},
                  {"duration", r.duration_ms},
                  {"timestamp", r.timestamp_ms},
                  {"status", r.status},
                  {"error", r.error.empty() ? http::Json(nullptr) : http::Json(r.error)},
                  {"connectionId", r.connection_id},
                  {"logviewUrl", r.logview_url}};
  // rowsJson is null when the record carries no stored rows.
  j["rowsJson"] = r.rows_json ? http::Json(*r.rows_json) : http::Json(nullptr);
  return j;
}

}  // namespace

void register_history_routes(http::Router& router, AppContext& ctx) {
  router.get("/api/v1/storage/history", [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
    // The default is 50. "0", "20000" and "5x" each give 400.
    std::int64_t limit = 50;
    if (std::string text = req.query("limit"); !text.empty()) {
      auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), limit);
      if (ec != std::errc() || ptr != text.data() + text.size() || limit < 1 || limit > 10000)
        return bad_request("limit must be a whole number from 1 to 10000.");
    }
    auto list = ctx.history->list(limit);
    if (!list) return list.error();
    http::Json out = http::Json::array();
    for (const auto& r : list.value()) out.push_back(record_json(r));
    return out;
  });

  // The id is a single path segment, read with path_param(1).
  router.get(R"(/api/v1/storage/history/([^/]+))",
             [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
               auto r = ctx.history->get(req.path_param(1));
               if (!r) return r.error();
               return record_json(r.value());
             });
}

}  // namespace dravik
