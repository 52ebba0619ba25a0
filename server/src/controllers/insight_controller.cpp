// The insight family under /api/v1/insight: the analysis sessions that agent runs over semantic
// packages keep, and the provenance of a run as a graph and as Mermaid text. Everything is built on
// the server from records it wrote itself, never from text a client sends.
#include <memory>

#include "agent/provenance.h"
#include "agent/session_store.h"
#include "controllers/controllers.h"
#include "semantic/analysis.h"

namespace dravik {

using http::Json;

void register_insight_routes(http::Router& router, AppContext& ctx,
                             std::shared_ptr<agent::SessionStore> store) {
  const std::string base = "/api/v1/insight";
  const std::string id_re = "([^/]+)";
  auto analyses = std::make_shared<semantic::AnalysisStore>(*ctx.workspace);

  router.get(base + "/analysis-sessions/" + id_re,
             [analyses](const http::ApiRequest& req) -> Result<Json> {
               return analyses->read(req.path_param(1));
             });

  // The latest analysis of an agent session; a session without one answers exists: false.
  router.get(base + "/sessions/" + id_re + "/analysis",
             [analyses](const http::ApiRequest& req) -> Result<Json> {
               if (!agent::valid_session_id(req.path_param(1)))
                 return bad_request("A session id has letters, digits, '-' and '_' only.");
               auto a = analyses->latest_for_session(req.path_param(1));
               if (!a) return Json{{"exists", false}, {"sessionId", req.path_param(1)}};
               Json out = *a;
               out["exists"] = true;
               return out;
             });

  // Provenance is asked for by analysis session id; a run without a semantic package has no
  // analysis session, so its own agent session id names the graph built from its record.
  auto provenance_of = [analyses, store](const std::string& id) -> Result<Json> {
    if (auto a = analyses->read(id)) return semantic::provenance_of(a.value());
    if (!agent::valid_session_id(id))
      return bad_request("A session id has letters, digits, '-' and '_' only.");
    auto s = store->get(id, true);
    if (!s) return not_found("Session " + id + " does not exist.");
    return agent::provenance::build(id, *s);
  };

  router.get(base + "/sessions/" + id_re + "/provenance",
             [provenance_of](const http::ApiRequest& req) -> Result<Json> {
               return provenance_of(req.path_param(1));
             });

  router.get(
      base + "/sessions/" + id_re + "/mermaid",
      [analyses, provenance_of](const http::ApiRequest& req) -> Result<Json> {
        const std::string id = req.path_param(1);
        if (auto a = analyses->read(id))
          return Json{{"sessionId", id}, {"mermaid", semantic::provenance_mermaid(a.value())}};
        auto graph = provenance_of(id);
        if (!graph) return graph.error();
        return Json{{"sessionId", id}, {"mermaid", agent::provenance::to_mermaid(graph.value())}};
      });
}

}  // namespace dravik
