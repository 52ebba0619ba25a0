// The external agent tool under /api/openclaw: the desktop page's installation and connection
// checks, the page's answers to external runs, and the plugin's own two routes (start a run,
// read it), which take the plugin's token instead of the page's.

#include <climits>
#include <cstdlib>
#include <memory>

#include "agent/runtime.h"
#include "agent/session_store.h"
#include "controllers/controllers.h"
#include "openclaw/integration.h"
#include "openclaw/runs.h"
#include "platform/platform.h"
#include "util/log.h"

namespace dravik {

namespace {

namespace fs = std::filesystem;
using http::Json;

// File name joined onto each candidate directory in find_plugin_archive. Only a regular file with
// exactly this name counts as found.
constexpr const char* kArchiveName = "korvane-openclaw-dravik.tgz";

// Every refusal on these routes has the same shape: the Error's status code and a body of
// {"error": message}.
void write_error(httplib::Response& res, const Error& e) {
  http::write_json(res, e.status, {{"error", e.message}});
}

// A failure goes through write_error and a success is written with status 200. The plugin's run
// creation writes its own 201 instead.
void answer(httplib::Response& res, const Result<Json>& r) {
  if (!r) return write_error(res, r.error());
  http::write_json(res, 200, r.value());
}

// An unset variable and an empty one both come back as an empty string, which callers treat as not
// set.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Directory of the running server executable. When it is empty, find_plugin_archive skips the
// candidate beside the executable.
fs::path own_directory() { return platform::executable_path().parent_path(); }

// The package shipped with the application: a setting, else beside the server's library in the
// application's layout, else beside the server executable (development and tests).
fs::path find_plugin_archive(const AppContext& ctx) {
  // The environment setting wins outright and is not checked for existence. The candidates below
  // are only probed when it is unset or empty.
  if (auto set = env("KORVANE_OPENCLAW_PLUGIN_ARCHIVE"); !set.empty()) return set;
  std::vector<fs::path> candidates;
  if (!ctx.options.resources_dir.empty())
    candidates.push_back(ctx.options.resources_dir / "server" / "openclaw" / kArchiveName);
  if (auto own = own_directory(); !own.empty())
    candidates.push_back(own / "openclaw" / kArchiveName);
  // With ec, is_regular_file reports a missing directory or a denied lookup as "not a file"
  // instead of throwing, so the search moves on. With no match the result is an empty path.
  std::error_code ec;
  for (const auto& c : candidates)
    if (fs::is_regular_file(c, ec)) return c;
  return {};
}

// The settings are gathered once, when the routes are registered, so later changes to the
// environment are not seen.
openclaw::Settings settings_from(const AppContext& ctx) {
  openclaw::Settings s;
  s.cli = env("KORVANE_OPENCLAW_CLI");
  s.plugin_archive = find_plugin_archive(ctx);
  s.token_file = ctx.options.data_dir / "openclaw-plugin-token";
  // Timeout override in milliseconds, taken only when the whole string is a base-10 number from
  // 100 to 600000. "250" gives 250 ms. "250ms" stops parsing at 'm', so *end is not '\0' and the
  // default stays, as it does for "50", which is below 100.
  if (auto ms = env("KORVANE_OPENCLAW_TIMEOUT_MS"); !ms.empty()) {
    char* end = nullptr;
    long v = std::strtol(ms.c_str(), &end, 10);
    if (end && *end == '\0' && v >= 100 && v <= 600000)
      s.limits.timeout = std::chrono::milliseconds(v);
  }
  return s;
}

// Accepts ::1, any 127.x address and the IPv4-mapped form ::ffff:127.x. Each rfind(..., 0) == 0 is
// a prefix test.
bool loopback_peer(const std::string& addr) {
  return addr == "127.0.0.1" || addr == "::1" || addr.rfind("::ffff:127.", 0) == 0 ||
         addr.rfind("127.", 0) == 0;
}

// The prefix "Bearer " is matched case-sensitively. A missing header, or one that is only "Bearer
// ", gives an empty token.
std::string bearer_token(const httplib::Request& req) {
  const std::string h = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  if (h.size() > prefix.size() && h.compare(0, prefix.size(), prefix) == 0)
    return h.substr(prefix.size());
  return {};
}

// The plugin's routes: a local program with the plugin's token, never a browser page.
bool plugin_allowed(const openclaw::Integration& integration, const httplib::Request& req,
                    httplib::Response& res) {
  // Three checks in order: peer address, then Origin, then token. Each writes its own refusal and
  // returns false, so the caller only has to return. Any request that carries an Origin header is
  // refused even when it comes from this machine.
  if (!loopback_peer(req.remote_addr)) {
    write_error(res, Error{403, "The plugin routes answer this machine only."});
    return false;
  }
  if (req.has_header("Origin")) {
    write_error(res, Error{403, "The plugin routes do not answer web pages."});
    return false;
  }
  if (!integration.plugin_token_matches(bearer_token(req))) {
    // The 401 carries WWW-Authenticate: Bearer, as HTTP expects when a bearer token is missing or
    // wrong.
    res.set_header("WWW-Authenticate", "Bearer");
    write_error(res, Error{401, "This request needs the plugin's token."});
    return false;
  }
  return true;
}

}  // namespace

// The page's installation and connection routes are always registered. The run routes also need
// the agent session store and runtime, and become 503 stubs when either is missing.
void register_openclaw_routes(http::Router& router, AppContext& ctx) {
  // Each handler below copies this shared_ptr, so the one Integration outlives this function and
  // is shared by all routes.
  auto integration = std::make_shared<openclaw::Integration>(settings_from(ctx));

  router.raw("GET", "/api/openclaw/desktop/installation",
             [integration](const httplib::Request& req, httplib::Response& res) {
               http::write_json(res, 200, integration->installation(req.local_port));
             });
  router.raw("POST", "/api/openclaw/desktop/installation",
             [integration](const httplib::Request& req, httplib::Response& res) {
               bool ok = false;
               Json body = http::object_body(req, ok);
               if (!ok) return write_error(res, bad_request("Send a JSON object."));
               // A body without reinstall means a normal install.
               const bool reinstall = body.value("reinstall", false) == true;
               answer(res, integration->install(req.local_port, reinstall));
             });
  router.raw("DELETE", "/api/openclaw/desktop/installation",
             [integration](const httplib::Request& req, httplib::Response& res) {
               answer(res, integration->uninstall(req.local_port));
             });
  router.raw("GET", "/api/openclaw/desktop/connection",
             [integration](const httplib::Request& req, httplib::Response& res) {
               http::write_json(res, 200, integration->connection(req.local_port));
             });

  // ctx holds the store and runtime weakly. lock() gives null when either is not open, and that is
  // checked before any run route is built.
  auto store = ctx.agent_sessions.lock();
  auto runtime = ctx.agent_runtime.lock();
  if (!store || !runtime) {
    log::error("external agent runs are unavailable: the agent sessions are not open");
    // Catch-all GET and POST stubs for both the plugin and page run prefixes, so callers get a 503
    // instead of a 404 while runs are unavailable.
    for (const char* method : {"GET", "POST"})
      router.raw(method, R"(/api/openclaw/(runs|plugin)/.*)",
                 [](const httplib::Request&, httplib::Response& res) {
                   write_error(res, Error{503, "Agent sessions are unavailable."});
                 });
    return;
  }
  auto runs = std::make_shared<openclaw::ExternalRuns>(ctx, store, runtime);

  // -- the plugin ------------------------------------------------------------------------------
  router.raw("POST", "/api/openclaw/plugin/runs",
             [integration, runs](const httplib::Request& req, httplib::Response& res) {
               // When plugin_allowed returns false it has already written the 401 or 403.
               if (!plugin_allowed(*integration, req, res)) return;
               bool ok = false;
               Json body = http::object_body(req, ok);
               if (!ok) return write_error(res, bad_request("Send the run as a JSON object."));
               openclaw::ExternalRuns::CreateRequest create;
               create.task = http::string_member(body, "task");
               create.title = http::string_member(body, "title");
               create.connection = http::string_member(body, "connection");
               create.channel = http::string_member(body, "channel");
               // The request's local port travels with the run, so the run is tied to the port
               // this server answered on.
               create.local_port = req.local_port;
               auto r = runs->create(create);
               if (!r) return write_error(res, r.error());
               // 201 with the created run, unlike the 200 that answer() writes.
               http::write_json(res, 201, r.value());
             });
  router.raw("GET", R"(/api/openclaw/plugin/runs/([^/]+))",
             [integration, runs](const httplib::Request& req, httplib::Response& res) {
               if (!plugin_allowed(*integration, req, res)) return;
               // The same read that the workbench route uses; only the plugin checks differ.
               answer(res, runs->get(req.matches[1].str()));
             });
  // Answers, approvals and confirmations belong to the user in the workbench, never to the
  // tool (nor to anything a data source can make the tool say).
  for (const char* method : {"POST", "PUT", "DELETE"})
    router.raw(method, R"(/api/openclaw/plugin/runs/.+)",
               [integration](const httplib::Request& req, httplib::Response& res) {
                 // The plugin checks run first, so a caller without the token gets 401 here. Only
                 // a caller that passes them learns that the plugin may not answer a run.
                 if (!plugin_allowed(*integration, req, res)) return;
                 write_error(res, Error{403,
                                        "Only the Korvane workbench answers a run; the "
                                        "plugin can start runs and read them."});
               });

  // -- the workbench ---------------------------------------------------------------------------
  router.raw("GET", R"(/api/openclaw/runs/([^/]+))",
             [runs](const httplib::Request& req, httplib::Response& res) {
               // No plugin checks here: these are the page's routes.
               answer(res, runs->get(req.matches[1].str()));
             });
  router.raw("POST", R"(/api/openclaw/runs/([^/]+)/(input|cancel|continue))",
             [runs](const httplib::Request& req, httplib::Response& res) {
               bool ok = false;
               Json body = http::object_body(req, ok);
               // All three actions need a JSON object body, even cancel, which reads nothing from
               // it.
               if (!ok) return write_error(res, bad_request("Send a JSON object."));
               const std::string id = req.matches[1].str();
               const std::string action = req.matches[2].str();
               // The route pattern admits only input, cancel and continue, so anything past these
               // two tests is continue.
               if (action == "input") return answer(res, runs->input(id, body, req.local_port));
               if (action == "cancel") return answer(res, runs->cancel(id));
               // continue sends the prompt and selectedDomains, with an empty array when
               // selectedDomains is absent.
               answer(res, runs->continue_run(id, http::string_member(body, "prompt"),
                                              body.value("selectedDomains", Json::array()),
                                              req.local_port));
             });
}

}  // namespace dravik
