#include <chrono>

#include "controllers/controllers.h"
#include "version.h"

namespace dravik {

void register_health_routes(http::Router& router, AppContext& ctx) {
  router.get("/api/v1/health", [](const http::ApiRequest&) -> Result<http::Json> {
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    return http::Json{{"status", "UP"}, {"version", kServerVersion}, {"timestamp", now}};
  });
  router.get("/api/v1/connections/ready", [&ctx](const http::ApiRequest&) -> Result<http::Json> {
    return http::Json{{"ready", ctx.connections_ready.load()}};
  });
}

}  // namespace dravik
