#include <chrono>
#include <fstream>

#include "controllers/controllers.h"
#include "version.h"

namespace dravik {

namespace fs = std::filesystem;

namespace {

// Whether a file can be created in dir right now (the disk may have filled or a user may have
// changed permissions since start).
bool writable_dir(const fs::path& dir) {
  const fs::path probe = dir / ".health-probe";
  bool ok;
  {
    std::ofstream out(probe, std::ios::trunc);
    out << "ok";
    ok = out.good();
  }
  std::error_code ec;
  fs::remove(probe, ec);
  return ok;
}

http::Json database_check(AppContext& ctx) {
  const fs::path file = ctx.options.data_dir / AppDb::kFileName;
  auto probe = ctx.db->with([](sql::Database& d) -> Result<std::int64_t> {
    auto q = d.prepare("SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
    if (!q) return q.error();
    if (q.value().step() != SQLITE_ROW) return internal_error(d.last_error());
    return q.value().column_int(0);
  });
  const bool writable = writable_dir(ctx.options.data_dir);
  http::Json check = {{"path", file.string()}, {"writable", writable}};
  if (probe) {
    check["available"] = true;
    check["detail"] =
        "SQLite " + std::string(sqlite3_libversion()) + ", schema " + std::to_string(probe.value());
  } else {
    check["available"] = false;
    check["detail"] = "The application database does not answer: " + probe.error().message;
  }
  return check;
}

http::Json workspace_check(AppContext& ctx) {
  const fs::path dir = ctx.options.data_dir / "workspace";
  std::error_code ec;
  fs::create_directories(dir, ec);
  const bool exists = fs::is_directory(dir, ec);
  const bool writable = exists && writable_dir(dir);
  return {{"available", exists},
          {"detail", exists ? "Local workspace directory" : "The workspace directory is missing"},
          {"path", dir.string()},
          {"writable", writable}};
}

}  // namespace

void register_health_routes(http::Router& router, AppContext& ctx) {
  // Real checks of the stores the workbench depends on; "degraded" as soon as one of them
  // cannot be used, so the settings panel can say what needs attention.
  router.get("/api/v1/health", [&ctx](const http::ApiRequest&) -> Result<http::Json> {
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    http::Json db = database_check(ctx);
    http::Json workspace = workspace_check(ctx);
    const bool healthy = db["available"] == true && db["writable"] == true &&
                         workspace["available"] == true && workspace["writable"] == true;
    return http::Json{{"status", healthy ? "ok" : "degraded"},
                      {"version", kServerVersion},
                      {"timestamp", now},
                      {"db", db},
                      {"workspace", workspace},
                      {"connectionsReady", ctx.connections_ready.load()}};
  });
  router.get("/api/v1/connections/ready", [&ctx](const http::ApiRequest&) -> Result<http::Json> {
    return http::Json{{"ready", ctx.connections_ready.load()}};
  });
}

}  // namespace dravik
