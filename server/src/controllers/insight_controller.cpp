// The insight family under /api/v1/insight: the provenance of an agent session, as a graph and
// as Mermaid text. Both are built on the server from the session's own record, never from text
// a client sends.
#include <memory>

#include "agent/provenance.h"
#include "agent/session_store.h"
#include "controllers/controllers.h"

namespace dravik {

using http::Json;

void register_insight_routes(http::Router& router, std::shared_ptr<agent::SessionStore> store) {
  auto session_of = [store](const http::ApiRequest& req) -> Result<Json> {
    const std::string id = req.path_param(1);
    if (!agent::valid_session_id(id))
      return bad_request("A session id has letters, digits, '-' and '_' only.");
    auto s = store->get(id, true);
    if (!s) return not_found("Session " + id + " does not exist.");
    return *s;
  };
  router.get(R"(/api/v1/insight/sessions/([^/]+)/provenance)",
             [session_of](const http::ApiRequest& req) -> Result<Json> {
               auto s = session_of(req);
               if (!s) return s.error();
               return agent::provenance::build(req.path_param(1), s.value());
             });
  router.get(R"(/api/v1/insight/sessions/([^/]+)/mermaid)",
             [session_of](const http::ApiRequest& req) -> Result<Json> {
               auto s = session_of(req);
               if (!s) return s.error();
               auto graph = agent::provenance::build(req.path_param(1), s.value());
               return Json{{"sessionId", req.path_param(1)},
                           {"mermaid", agent::provenance::to_mermaid(graph)}};
             });
}

}  // namespace dravik
