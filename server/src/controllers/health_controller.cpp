#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>

#include "controllers/controllers.h"
#include "http/http_server.h"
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

http::Json database_check(AppContext& ctx, std::vector<std::string>& problems) {
  const fs::path file = ctx.options.data_dir / AppDb::kFileName;
  auto probe = ctx.db->with([](sql::Database& d) -> Result<std::int64_t> {
    auto q = d.prepare("SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
    if (!q) return q.error();
    if (q.value().step() != SQLITE_ROW) return internal_error(d.last_error());
    return q.value().column_int(0);
  });
  // The database itself must take writes, not only the folder it lies in.
  auto writable = ctx.db->probe_writable();
  if (writable && !writable_dir(ctx.options.data_dir))
    writable = internal_error("the data directory cannot be written");
  http::Json check = {{"path", file.string()}, {"writable", writable.ok()}};
  if (!writable)
    problems.push_back("the application database cannot be written: " + writable.error().message);
  if (probe) {
    check["available"] = true;
    check["detail"] =
        "SQLite " + std::string(sqlite3_libversion()) + ", schema " + std::to_string(probe.value());
  } else {
    check["available"] = false;
    check["detail"] = "The application database does not answer: " + probe.error().message;
    problems.push_back(check["detail"].get<std::string>());
  }
  return check;
}

http::Json workspace_check(AppContext& ctx, std::vector<std::string>& problems) {
  const fs::path dir = ctx.options.data_dir / "workspace";
  std::error_code ec;
  fs::create_directories(dir, ec);
  const bool exists = fs::is_directory(dir, ec);
  const bool writable = exists && writable_dir(dir);
  if (!exists)
    problems.push_back("the workspace directory is missing");
  else if (!writable)
    problems.push_back("the workspace directory cannot be written");
  return {{"available", exists},
          {"detail", exists ? "Local workspace directory" : "The workspace directory is missing"},
          {"path", dir.string()},
          {"writable", writable}};
}

// The stores are checked at most this often: the shell's probes and the settings panel poll
// health, and creating probe files on every answer cost more than the rest of the request.
constexpr auto kCheckInterval = std::chrono::milliseconds(500);

struct Checks {
  std::chrono::steady_clock::time_point at;
  http::Json db, workspace, problems;
  bool healthy = false;
};

// The last checks, shared by every answer until they are due again: an answer takes a reference
// under the lock instead of copying the documents, so concurrent probes barely meet.
struct CheckCache {
  std::mutex mutex;
  std::shared_ptr<const Checks> last;
};

}  // namespace

void register_health_routes(http::Router& router, AppContext& ctx) {
  auto cache = std::make_shared<CheckCache>();
  // Real checks of the stores the workbench depends on; "degraded" as soon as one of them
  // cannot be used or damage was found at start, so the settings panel can say what needs
  // attention.
  router.get("/api/v1/health", [&ctx, cache](const http::ApiRequest& req) -> Result<http::Json> {
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    std::shared_ptr<const Checks> current;
    {
      std::lock_guard<std::mutex> lock(cache->mutex);
      const auto t = std::chrono::steady_clock::now();
      if (!cache->last || t - cache->last->at >= kCheckInterval) {
        auto c = std::make_shared<Checks>();
        std::vector<std::string> problems = ctx.start_problems;
        c->db = database_check(ctx, problems);
        c->workspace = workspace_check(ctx, problems);
        c->problems = problems;
        c->healthy = problems.empty();
        c->at = t;
        cache->last = std::move(c);
      }
      current = cache->last;
    }
    const Checks& checks = *current;
    http::Json out = {{"status", checks.healthy ? "ok" : "degraded"},
                      {"version", kServerVersion},
                      {"timestamp", now},
                      {"connectionsReady", ctx.connections_ready.load()}};
    // The shell's readiness probe carries no token; it learns that the server is up and
    // healthy, never where its files are or what is wrong with them.
    if (http::request_authorized_by_token(req.raw, ctx.access_token)) {
      out["db"] = checks.db;
      out["workspace"] = checks.workspace;
      out["problems"] = checks.problems;
    }
    return out;
  });
  router.get("/api/v1/connections/ready", [&ctx](const http::ApiRequest&) -> Result<http::Json> {
    return http::Json{{"ready", ctx.connections_ready.load()}};
  });
}

}  // namespace dravik
