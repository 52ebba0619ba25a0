#include "controllers/controllers.h"
#include "export/parquet_writer.h"

namespace dravik {

void register_export_routes(http::Router& router, AppContext&) {
  // The answer is the file itself; failures still leave as envelopes so the page can read them.
  router.raw(
      "POST", "/api/v1/export/parquet", [](const httplib::Request& req, httplib::Response& res) {
        auto body = http::Json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) {
          http::write_envelope_error(
              res, 400, "The request body must be a JSON object with columns and rows.");
          return;
        }
        auto file = parquet::write_result(body.value("columns", http::Json()),
                                          body.value("rows", http::Json()));
        if (!file) {
          http::write_envelope_error(res, file.error().status, file.error().message);
          return;
        }
        res.set_header("Content-Disposition", "attachment; filename=\"query_result.parquet\"");
        res.set_content(std::move(file.value()), "application/vnd.apache.parquet");
      });
}

}  // namespace dravik
