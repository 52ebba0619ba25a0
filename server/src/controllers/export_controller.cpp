#include "controllers/controllers.h"
#include "export/parquet_writer.h"

namespace dravik {

void register_export_routes(http::Router& router, AppContext&) {
  // The answer is the file itself; failures still leave as envelopes so the page can read them.
  router.raw(
      "POST", "/api/v1/export/parquet", [](const httplib::Request& req, httplib::Response& res) {
        auto file = parquet::write_result_document(req.body);
        if (!file) {
          http::write_envelope_error(res, file.error().status, file.error().message);
          return;
        }
        res.set_header("Content-Disposition", "attachment; filename=\"query_result.parquet\"");
        res.set_content(std::move(file.value()), "application/vnd.apache.parquet");
      });
}

}  // namespace dravik
