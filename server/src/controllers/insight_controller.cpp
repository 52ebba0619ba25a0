// Analysis sessions of agent runs over semantic packages, under /api/v1/insight.
#include "controllers/controllers.h"
#include "semantic/analysis.h"

namespace dravik {

void register_insight_routes(http::Router& router, AppContext& ctx) {
  const std::string base = "/api/v1/insight";
  const std::string id_re = "([A-Za-z0-9_-]{1,128})";
  auto store = std::make_shared<semantic::AnalysisStore>(*ctx.workspace);

  router.get(base + "/analysis-sessions/" + id_re,
             [store](const http::ApiRequest& req) -> Result<http::Json> {
               return store->read(req.path_param(1));
             });

  // The latest analysis of an agent session; a session without one answers exists: false.
  router.get(base + "/sessions/" + id_re + "/analysis",
             [store](const http::ApiRequest& req) -> Result<http::Json> {
               auto a = store->latest_for_session(req.path_param(1));
               if (!a) return http::Json{{"exists", false}, {"sessionId", req.path_param(1)}};
               http::Json out = *a;
               out["exists"] = true;
               return out;
             });

  router.get(base + "/sessions/" + id_re + "/provenance",
             [store](const http::ApiRequest& req) -> Result<http::Json> {
               auto a = store->read(req.path_param(1));
               if (!a) return a.error();
               return semantic::provenance_of(a.value());
             });

  router.get(base + "/sessions/" + id_re + "/mermaid",
             [store](const http::ApiRequest& req) -> Result<http::Json> {
               auto a = store->read(req.path_param(1));
               if (!a) return a.error();
               return http::Json{{"sessionId", req.path_param(1)},
                                 {"mermaid", semantic::provenance_mermaid(a.value())}};
             });
}

}  // namespace dravik
