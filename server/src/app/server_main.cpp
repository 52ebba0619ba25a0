#include "app/server_main.h"

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "app/context.h"
#include "controllers/controllers.h"
#include "http/http_server.h"
#include "util/log.h"
#include "version.h"

namespace dravik {

namespace fs = std::filesystem;

namespace {

std::mutex g_stop_mutex;
std::condition_variable g_stop_cv;
bool g_stop_requested = false;

// Creates the data directory and proves it can be written before anything is stored there.
Status prepare_data_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir))
    return internal_error("cannot create the data directory " + dir.string() + ": " +
                          (ec ? ec.message() : "a file is in the way"));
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
  auto db = AppDb::open(ctx.options.data_dir);
  if (!db) {
    log::error(db.error().message +
               " — the file was left untouched; move it aside to start with a new database");
    return 1;
  }
  ctx.db = std::move(db.value());

  http::Router router;
  register_health_routes(router, ctx);
  register_preference_routes(router, ctx);

  http::ServerConfig config;
  config.port = ctx.options.port;
  config.max_body_bytes = ctx.options.max_body_bytes;
  config.ui_dir = ctx.options.ui_dir;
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

  ctx.connections_ready = true;
  log::info("connections ready");

  {
    std::unique_lock<std::mutex> lock(g_stop_mutex);
    g_stop_cv.wait(lock, [] { return g_stop_requested; });
  }
  log::info("stopping");
  server.stop();
  log::info("stopped");
  return 0;
}

}  // namespace dravik
