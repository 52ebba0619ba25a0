#pragma once

#include <memory>

#include "app/context.h"
#include "http/api.h"

namespace dravik {

namespace agent {
class SessionStore;
}

// One registration function per URL family.
void register_health_routes(http::Router& router, AppContext& ctx);
void register_preference_routes(http::Router& router, AppContext& ctx);
void register_connection_routes(http::Router& router, AppContext& ctx);
void register_catalog_routes(http::Router& router, AppContext& ctx);
void register_table_routes(http::Router& router, AppContext& ctx);
void register_blob_routes(http::Router& router, AppContext& ctx);
void register_export_routes(http::Router& router, AppContext& ctx);
void register_query_routes(http::Router& router, AppContext& ctx);
void register_logview_routes(http::Router& router, AppContext& ctx);
void register_snippet_routes(http::Router& router, AppContext& ctx);
// The snippet index over the SQL folder, with partition columns from the connected catalogs.
std::unique_ptr<snippets::SnippetIndex> make_snippet_index(AppContext& ctx);
void register_history_routes(http::Router& router, AppContext& ctx);
void register_storage_routes(http::Router& router, AppContext& ctx);
void register_workspace_routes(http::Router& router, AppContext& ctx);
void register_ai_routes(http::Router& router, AppContext& ctx);
void register_import_routes(http::Router& router, AppContext& ctx);
void register_file_browser_routes(http::Router& router, AppContext& ctx);
void register_webdav_routes(http::Router& router, AppContext& ctx);
void register_agent_routes(http::Router& router, AppContext& ctx);
void register_semantic_routes(http::Router& router, AppContext& ctx);
// Registered by the agent routes, which own the session store the provenance is read from.
void register_insight_routes(http::Router& router, AppContext& ctx,
                             std::shared_ptr<agent::SessionStore> store);
// After the agent routes: its runs are agent sessions.
void register_openclaw_routes(http::Router& router, AppContext& ctx);

// The connection a catalog or table request is about: the X-Connection-Id header, or the
// connectionId query parameter of the families that send it that way.
Result<connections::BoundConnection> request_connection(AppContext& ctx,
                                                        const http::ApiRequest& req);

}  // namespace dravik
