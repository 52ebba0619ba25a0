#include "controllers/controllers.h"
#include "jobs/diagnostics.h"
#include "jobs/jobs.h"

namespace dravik {

// A job's diagnostics record: built from the job while it is in memory (live while it runs),
// else the record kept with its history once the job has been evicted.
void register_logview_routes(http::Router& router, AppContext& ctx) {
  router.get(R"(/api/v1/queries/([^/]+)/logview)",
             [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
               const std::string id = req.path_param(1);
               if (auto job = ctx.jobs->find(id)) {
                 std::string kept = job->diagnostics_json();
                 if (!kept.empty()) return http::Json::parse(kept);
                 return jobs::diagnostics_record(*job);
               }
               if (!ctx.history)
                 return not_found("Query instance " + id.substr(0, 64) + " does not exist.");
               auto kept = ctx.history->diagnostics(id);
               if (!kept) return kept.error();
               auto parsed = http::Json::parse(kept.value(), nullptr, false);
               if (parsed.is_discarded())
                 return internal_error("The diagnostics record of " + id.substr(0, 64) +
                                       " cannot be read.");
               return parsed;
             });
}

}  // namespace dravik
