#include "app/server_main.h"

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/context.h"
#include "controllers/blendrun_routes.h"
#include "controllers/controllers.h"
#include "http/access_token.h"
#include "http/http_server.h"
#include "platform/platform.h"
#include "sample/sample_data.h"
#include "storage/snapshot_hook.h"
#include "util/log.h"
#include "version.h"

namespace dravik {

namespace fs = std::filesystem;

namespace {

// Query jobs run beside the HTTP workers; enough for several editors and the assistant at once
// on a small machine, each job being one SQLite statement at a time.
constexpr std::size_t kQueryWorkers = 8;

std::mutex g_stop_mutex;
std::condition_variable g_stop_cv;
bool g_stop_requested = false;

// Creates the data directory (private to the user: it holds the access token, the keys and the
// database) and proves it can be written before anything is stored there.
Status prepare_data_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir))
    return internal_error("cannot create the data directory " + dir.string() + ": " +
                          (ec ? ec.message() : "a file is in the way"));
  if (auto made = platform::make_private_directory(dir); !made) log::error(made.error().message);
  fs::path probe = dir / ".write-probe";
  {
    std::ofstream out(probe, std::ios::trunc);
    out << "ok";
    if (!out.good())
      return internal_error("the data directory " + dir.string() + " is not writable");
  }
  fs::remove(probe, ec);
  return {};
}

std::string read_state(AppDb& db, const std::string& key) {
  return db.with([&](sql::Database& d) -> std::string {
    auto q = d.prepare("SELECT value FROM server_state WHERE key = ?");
    if (!q) return {};
    q.value().bind(1, key);
    return q.value().step() == SQLITE_ROW ? q.value().column_text(0) : std::string();
  });
}

Status write_state(AppDb& db, const std::string& key, const std::string& value) {
  return db.with([&](sql::Database& d) -> Status {
    auto st = d.prepare(
        "INSERT INTO server_state(key, value) VALUES (?, ?) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    if (!st) return st.error();
    st.value().bind(1, key).bind(2, value);
    if (st.value().step() != SQLITE_DONE) return internal_error(d.last_error());
    return {};
  });
}

// The last step before ready: on a new data directory the sample warehouse is built first (on
// its own thread beside the listener, so health answers meanwhile). A failed build is retried
// at the next start.
void load_connections(AppContext& ctx) {
  if (ctx.options.sample_data && read_state(*ctx.db, "sample_data") == "pending") {
    auto s =
        sample::install_sample_warehouse(*ctx.connections, ctx.options.data_dir / "warehouses");
    if (s) {
      if (auto w = write_state(*ctx.db, "sample_data", "done"); !w)
        log::error("cannot record the sample warehouse: " + w.error().message);
    } else {
      log::error("the sample warehouse could not be built: " + s.error().message);
    }
  }
  ctx.connections_ready = true;
  log::info("connections ready");
}

}  // namespace

void request_stop() {
  std::lock_guard<std::mutex> lock(g_stop_mutex);
  g_stop_requested = true;
  g_stop_cv.notify_all();
}

int run_server(const std::vector<std::string>& args) {
  auto parsed = parse_options(args);
  if (!parsed) {
    std::fprintf(stderr, "dravik-server: %s\n%s", parsed.error().message.c_str(),
                 usage_text().c_str());
    return 2;
  }
  if (parsed.value().show_help) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }

  AppContext ctx;
  ctx.options = parsed.value();
  log::info(std::string("Korvane backend ") + kServerVersion + " starting; data directory " +
            ctx.options.data_dir.string());
  if (!ctx.options.resources_dir.empty())
    log::info("application resources at " + ctx.options.resources_dir.string());

  if (auto s = prepare_data_dir(ctx.options.data_dir); !s) {
    log::error(s.error().message);
    return 1;
  }
  // A data directory without the application database is new: it gets the sample warehouse.
  const bool fresh_data_dir = !fs::exists(ctx.options.data_dir / AppDb::kFileName);
  auto db = AppDb::open(ctx.options.data_dir);
  if (!db) {
    log::error(db.error().message +
               " — the file was left untouched; move it aside to start with a new database");
    return 1;
  }
  ctx.db = std::move(db.value());
  if (ctx.db->read_only()) {
    const std::string problem = "the application database " +
                                (ctx.options.data_dir / AppDb::kFileName).string() +
                                " is read-only: nothing can be saved";
    log::error(problem);
    ctx.start_problems.push_back(problem);
  }
  for (const auto& damaged : ctx.db->check_tables()) {
    const std::string problem = "the application database is damaged: " + damaged;
    log::error(problem);
    ctx.start_problems.push_back(problem);
  }

  auto token = http::load_or_create_access_token(ctx.options.data_dir);
  if (!token) {
    log::error(token.error().message);
    return 1;
  }
  auto secrets = secrets::open_secret_box(ctx.options.data_dir);
  if (!secrets) {
    log::error(secrets.error().message);
    return 1;
  }
  ctx.secrets = std::move(secrets.value());
  log::info("connection secrets are protected by the " + ctx.secrets->key_store_name());
  ctx.connections = std::make_unique<connections::Registry>(*ctx.db, *ctx.secrets,
                                                            ctx.options.data_dir / "warehouses");
  // Unreadable saved connections do not stop the server: the list answers the error and
  // health names it, so the damage is seen instead of an empty list.
  if (auto s = ctx.connections->load(); !s) {
    const std::string problem = "cannot read the saved connections: " + s.error().message;
    log::error(problem);
    ctx.start_problems.push_back(problem);
  }
  if (std::size_t locked = ctx.connections->needing_keys(); locked > 0) {
    std::string problem =
        std::to_string(locked) + " saved connection(s) need their access key entered again";
    if (ctx.secrets->key_created())
      problem += ": the secret key was missing and a new one was made";
    log::error(problem);
    ctx.start_problems.push_back(problem);
  }
  ctx.sql_files = std::make_unique<storage::SqlFiles>(ctx.options.data_dir / "sql");
  ctx.workspace = std::make_unique<storage::Workspace>(ctx.options.data_dir / "workspace");
  if (auto s = ctx.sql_files->prepare(); !s) {
    log::error(s.error().message);
    return 1;
  }
  // The AI workspace is not needed to query or edit files: without it the server still starts
  // and its health record says the workspace needs attention.
  if (auto s = ctx.workspace->prepare(); !s) log::error(s.error().message);
  ctx.versions = std::make_unique<storage::VersionStore>(*ctx.db, *ctx.sql_files);
  ctx.snippets = make_snippet_index(ctx);
  ctx.file_snapshots = std::make_shared<storage::VersionSnapshotHook>(*ctx.versions);
  ctx.history = std::make_unique<history::HistoryStore>(*ctx.db);
  ctx.file_browser =
      std::make_unique<filebrowser::Service>(ctx.options.data_dir / "file-browser-uploads");
  ctx.jobs = std::make_unique<jobs::JobManager>(kQueryWorkers, ctx.history.get(),
                                                ctx.options.job_results_budget_mb << 20);
  if (ctx.options.job_time_limit_seconds > 0) {
    ctx.jobs->set_time_limit(std::chrono::seconds(ctx.options.job_time_limit_seconds));
    log::info("query jobs are stopped after " + std::to_string(ctx.options.job_time_limit_seconds) +
              " s");
  }
  if (auto s = start_blendrun(ctx); !s) {
    const std::string problem = "cannot read the Blendrun tasks: " + s.error().message;
    log::error(problem);
    ctx.start_problems.push_back(problem);
  }
  {
    imports::ImportSettings settings;
    settings.dir = ctx.options.data_dir / "imports";
    settings.upload_ttl = std::chrono::hours(ctx.options.import_upload_ttl_hours);
    ctx.imports = std::make_unique<imports::ImportService>(*ctx.db, *ctx.connections, settings);
    if (auto s = ctx.imports->start(); !s) {
      log::error(s.error().message);
      return 1;
    }
  }
  if (fresh_data_dir && ctx.options.sample_data) {
    if (auto s = write_state(*ctx.db, "sample_data", "pending"); !s) {
      log::error(s.error().message);
      return 1;
    }
  }

  // Only building the sample warehouse takes long enough to run beside the listener; otherwise
  // the saved connections are already open and the server is ready before it listens.
  const bool build_sample =
      ctx.options.sample_data && read_state(*ctx.db, "sample_data") == "pending";
  if (!build_sample) load_connections(ctx);

  http::Router router;
  register_health_routes(router, ctx);
  register_preference_routes(router, ctx);
  register_connection_routes(router, ctx);
  register_catalog_routes(router, ctx);
  register_table_routes(router, ctx);
  register_blob_routes(router, ctx);
  register_export_routes(router, ctx);
  register_query_routes(router, ctx);
  register_logview_routes(router, ctx);
  register_snippet_routes(router, ctx);
  register_history_routes(router, ctx);
  register_storage_routes(router, ctx);
  register_workspace_routes(router, ctx);
  register_ai_routes(router, ctx);
  register_import_routes(router, ctx);
  register_file_browser_routes(router, ctx);
  register_webdav_routes(router, ctx);
  register_agent_routes(router, ctx);
  register_blendrun_routes(router, ctx);
  register_semantic_routes(router, ctx);
  register_openclaw_routes(router, ctx);

  http::ServerConfig config;
  config.port = ctx.options.port;
  config.limits.max_body_bytes = ctx.options.max_body_bytes;
  config.ui_dir = ctx.options.ui_dir;
  config.access_token = token.value();
  ctx.access_token = token.value();
  config.dev_server_origin = ctx.options.dev_server;
  if (ctx.options.dev_server)
    log::info("development mode: the development server's page may call this server");
  http::HttpServer server(config, std::move(router));
  if (auto s = server.start(); !s) {
    log::error(s.error().message);
    return 1;
  }
  std::string where;
  for (const auto& a : server.addresses()) where += (where.empty() ? "" : " and ") + a;
  log::info("listening on " + where + " (port " + std::to_string(server.port()) + ")");
  if (!ctx.options.ui_dir.empty())
    log::info("serving the workbench at http://localhost:" + std::to_string(server.port()) + "/");

  std::thread loader;
  if (build_sample) loader = std::thread([&ctx] { load_connections(ctx); });

  {
    std::unique_lock<std::mutex> lock(g_stop_mutex);
    g_stop_cv.wait(lock, [] { return g_stop_requested; });
  }
  log::info("stopping");
  // Running statements are interrupted first so that no request waits on them.
  ctx.jobs->shutdown();
  stop_blendrun();
  ctx.imports->shutdown();
  server.stop();
  if (loader.joinable()) loader.join();
  log::info("stopped");
  return 0;
}

}  // namespace dravik
