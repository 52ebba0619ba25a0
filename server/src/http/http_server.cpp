#include "http/http_server.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "http/access_token.h"
#include "http/elastic_pool.h"
#include "platform/socket.h"
#include "util/log.h"

namespace dravik::http {

namespace fs = std::filesystem;

namespace {

constexpr const char* kShellOrigin = "korvane://app";
constexpr const char* kDevServerOrigin = "http://localhost:5199";

thread_local std::chrono::steady_clock::time_point g_request_start;

const char* mime_type_for(const fs::path& file) {
  static const std::pair<const char*, const char*> table[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
  };
  auto ext = file.extension().string();
  for (const auto& [e, m] : table)
    if (ext == e) return m;
  return "application/octet-stream";
}

bool is_api_path(std::string_view path) {
  return path.rfind("/api/", 0) == 0 || path == "/api" || path.rfind("/dav/", 0) == 0;
}

std::string default_error_text(int status) {
  switch (status) {
    case 400:
      return "The request is malformed.";
    case 403:
      return "Forbidden.";
    case 404:
      return "No such endpoint.";
    case 405:
      return "Method not allowed.";
    case 401:
      return "This request needs the server's access token.";
    case 408:
      return "The request head did not arrive in time.";
    case 413:
      return "The request body is too large.";
    case 431:
      return "The request head is too large.";
    case 414:
      return "The request URI is too long.";
    default:
      return "The request failed with status " + std::to_string(status) + ".";
  }
}

}  // namespace

bool host_allowed(std::string_view host, int port) {
  const std::string suffix = ":" + std::to_string(port);
  for (std::string_view name : {"localhost", "127.0.0.1", "[::1]"}) {
    if (host == name) return true;
    if (host.size() == name.size() + suffix.size() && host.substr(0, name.size()) == name &&
        host.substr(name.size()) == suffix)
      return true;
  }
  return false;
}

bool origin_allowed(std::string_view origin, int port, bool dev_server) {
  if (origin == kShellOrigin || (dev_server && origin == kDevServerOrigin)) return true;
  const std::string p = std::to_string(port);
  return origin == "http://localhost:" + p || origin == "http://127.0.0.1:" + p ||
         origin == "http://[::1]:" + p;
}

fs::path ui_file_for(const fs::path& ui_dir, std::string_view path) {
  std::string rel(path);
  if (auto q = rel.find_first_of("?#"); q != std::string::npos) rel.resize(q);
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  if (rel.find('\0') != std::string::npos || rel.find('\\') != std::string::npos) return {};
  fs::path relp = fs::path(rel).lexically_normal();
  if (relp.has_root_path()) return {};
  for (const auto& part : relp)
    if (part == "..") return {};
  std::error_code ec;
  // A symbolic link inside the folder must not lead out of it.
  auto confined = [&](const fs::path& file) -> fs::path {
    std::error_code e;
    const fs::path root = fs::canonical(ui_dir, e);
    if (e) return {};
    const fs::path real = fs::canonical(file, e);
    if (e) return {};
    auto r = root.begin();
    auto f = real.begin();
    for (; r != root.end(); ++r, ++f)
      if (f == real.end() || *r != *f) return {};
    return file;
  };
  if (!rel.empty()) {
    fs::path candidate = ui_dir / relp;
    if (fs::is_regular_file(candidate, ec)) return confined(candidate);
    // A missing file (a stale chunk name) must not be answered with the page's HTML.
    if (relp.has_extension()) return {};
  }
  // Other paths are client-side routes of the single-page application.
  return confined(ui_dir / "index.html");
}

bool request_authorized_by_token(const httplib::Request& req, const std::string& token) {
  return token_equals(request_token(req), token);
}

bool request_authorized(const httplib::Request& req, const std::string& token) {
  if (req.method == "OPTIONS") return true;
  // The shell's two readiness probes are fixed requests without the token; they learn only
  // that the server is up and whether its connections are loaded.
  if (req.method == "GET" &&
      (req.path == "/api/v1/health" || req.path == "/api/v1/connections/ready"))
    return true;
  // The agent tool's plugin never holds the page's token: its routes check a token of its own.
  if (req.path.rfind("/api/openclaw/plugin/", 0) == 0) return true;
  return token_equals(request_token(req), token);
}

namespace {

// Opening the page as /?token=… (the address `make run` prints) leaves the token in a cookie
// and sends the browser on to the same address without it, so it leaves the address bar.
bool redirect_with_cookie(const httplib::Request& req, httplib::Response& res,
                          const std::string& token) {
  if (req.method != "GET" || is_api_path(req.path) || !req.has_param(kAccessTokenParam) ||
      !token_equals(req.get_param_value(kAccessTokenParam), token))
    return false;
  std::string query;
  for (const auto& [k, v] : req.params) {
    if (k == kAccessTokenParam) continue;
    query += (query.empty() ? "?" : "&") + httplib::detail::encode_query_param(k) + "=" +
             httplib::detail::encode_query_param(v);
  }
  res.status = 302;
  res.set_header("Set-Cookie", std::string(kAccessTokenCookie) + "=" + token +
                                   "; HttpOnly; SameSite=Strict; Path=/");
  res.set_header("Location", req.path + query);
  res.set_header("Cache-Control", "no-store");
  res.set_content("", "text/plain");
  return true;
}

bool has_body(const httplib::Request& req) {
  return (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0") ||
         req.has_header("Transfer-Encoding");
}

}  // namespace

HttpServer::HttpServer(ServerConfig config, Router router)
    : config_(std::move(config)), router_(std::move(router)) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::configure(httplib::Server& server) {
  server.new_task_queue = [] { return new ElasticPool(1024, 30); };
  server.set_payload_max_length(config_.limits.max_body_bytes);
  server.set_keep_alive_max_count(config_.limits.keep_alive_max_requests);
  // An idle keep-alive connection holds a worker until this runs out, and a stop waits for
  // every worker: keep it short, reconnecting on loopback costs next to nothing.
  server.set_keep_alive_timeout(2);
  // Headers and body leave in separate writes; without this Nagle holds the body back until
  // the peer acknowledges, about 40 ms per request on loopback.
  server.set_tcp_nodelay(true);
  // The library's default adds SO_REUSEPORT, which would let a second server share our port
  // and split the traffic; one server per port, and a clear failure for the second.
  server.set_socket_options([this](socket_t sock) {
    last_listen_socket_ = sock;
    platform::set_exclusive_address(sock);
  });

  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    g_request_start = std::chrono::steady_clock::now();
    // A refused request's body is never read, so the connection cannot carry another request.
    auto refuse = [&](int status, const std::string& message) {
      write_envelope_error(res, status, message);
      if (has_body(req)) {
        res.set_header("Connection", "close");
        close_connection_after_response();
      }
      return httplib::Server::HandlerResponse::Handled;
    };
    if (!host_allowed(req.get_header_value("Host"), port_))
      return refuse(403, "Requests must address this server as localhost.");
    const bool has_origin = req.has_header("Origin");
    if (has_origin &&
        !origin_allowed(req.get_header_value("Origin"), port_, config_.dev_server_origin))
      return refuse(403, "Origin not allowed.");
    if (redirect_with_cookie(req, res, config_.access_token))
      return httplib::Server::HandlerResponse::Handled;
    if (!request_authorized(req, config_.access_token)) {
      if (is_api_path(req.path)) return refuse(401, default_error_text(401));
      refuse(401, "");
      res.set_content(
          "<!doctype html><meta charset=utf-8><title>Korvane</title><p>This server needs its "
          "access token: open the address that <code>make run</code> printed, or start the "
          "desktop application.</p>",
          "text/html; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (has_origin) {
      const auto origin = req.get_header_value("Origin");
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Vary", "Origin");
      res.set_header("Access-Control-Expose-Headers",
                     "Content-Disposition, Content-Length, Content-Range, Content-Type");
      if (req.method == "OPTIONS") {
        res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
        res.set_header("Access-Control-Allow-Headers",
                       "Content-Type, Accept, X-Connection-Id, Range, Cache-Control, "
                       "Last-Event-ID, Authorization, X-Korvane-Token");
        res.set_header("Access-Control-Max-Age", "600");
        if (req.get_header_value("Access-Control-Request-Private-Network") == "true")
          res.set_header("Access-Control-Allow-Private-Network", "true");
        res.status = 204;
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  router_.apply(server);

  if (!config_.ui_dir.empty()) {
    auto serve_ui = [ui = config_.ui_dir](const httplib::Request& req, httplib::Response& res) {
      if (is_api_path(req.path)) {
        write_envelope_error(res, 404, default_error_text(404));
        return;
      }
      fs::path file = ui_file_for(ui, req.path);
      std::ifstream in(file, std::ios::binary);
      if (file.empty() || !in) {
        write_envelope_error(res, 404, "Not found.");
        return;
      }
      std::ostringstream body;
      body << in.rdbuf();
      // Vite names built assets by content hash, so they never change under one name.
      const bool hashed = req.path.rfind("/assets/", 0) == 0 && file.filename() != "index.html";
      res.set_header("Cache-Control", hashed ? "public, max-age=31536000, immutable" : "no-cache");
      // A sized content provider is sent as it is: the library would otherwise compress text
      // with brotli on every request, which on loopback only adds seconds to a page load.
      auto content = std::make_shared<std::string>(body.str());
      res.set_content_provider(
          content->size(), mime_type_for(file),
          [content](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(content->data() + offset, length);
          });
    };
    server.Get(R"(/.*)", serve_ui);
  }

  // Everything not answered above still leaves as an envelope.
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [this](const httplib::Request& req, httplib::Response& res) {
        // A request the connection could not deliver whole: the library only saw a failed
        // read, the stream knows why.
        switch (current_stream_fault()) {
          case StreamFault::BodyTooLarge:
            res.status = 413;
            break;
          case StreamFault::HeadTooLarge:
            res.status = 431;
            break;
          case StreamFault::HeadTimeout:
            res.status = 408;
            break;
          case StreamFault::None:
            break;
        }
        if (current_stream_fault() != StreamFault::None) {
          res.set_header("Connection", "close");
          write_envelope_error(res, res.status, default_error_text(res.status));
          return httplib::Server::HandlerResponse::Handled;
        }
        if (!res.body.empty() || res.status == 204)
          return httplib::Server::HandlerResponse::Unhandled;
        // A known path asked with a method it does not take (the library answers 404, or 400
        // for a method it has no routes for at all).
        if ((res.status == 404 || res.status == 400) && !req.method.empty()) {
          std::string allowed = router_.allowed_methods(req.path);
          if (allowed.empty() && !config_.ui_dir.empty() && !is_api_path(req.path)) allowed = "GET";
          if (!allowed.empty() && allowed.find(req.method) == std::string::npos) {
            res.status = 405;
            res.set_header("Allow", allowed);
          }
        }
        write_envelope_error(res, res.status, default_error_text(res.status));
        return httplib::Server::HandlerResponse::Handled;
      }));
  server.set_exception_handler(
      [](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown error";
        try {
          if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        log::error("unhandled error in " + req.method + " " + req.path + ": " + what);
        write_envelope_error(res, 500, "Internal server error: " + what);
      });
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - g_request_start)
                  .count();
    // The path only: query strings may carry values a user would not want in a log.
    log::info(req.method + " " + req.path + " " + std::to_string(res.status) + " " +
              std::to_string(ms) + "ms");
  });
}

Status HttpServer::start() {
  port_ = config_.port;
  struct Address {
    const char* host;
    int family;
    bool required;
  };
  // ::1 may be missing (IPv6 switched off); where it exists, an occupied ::1 is as fatal as an
  // occupied 127.0.0.1, since the page calls `localhost`, which resolves to ::1 first and would
  // reach whatever holds the port there.
  const Address addresses[] = {
      {"127.0.0.1", AF_INET, true},
      {"::1", AF_INET6, platform::loopback_available(platform::AddressFamily::ipv6)}};
  for (const auto& a : addresses) {
    auto server = std::make_unique<GuardedServer>(config_.limits);
    configure(*server);
    server->set_address_family(a.family);
    bool ok;
    if (port_ == 0) {
      int chosen = server->bind_to_any_port(a.host);
      ok = chosen > 0;
      if (ok) port_ = chosen;
    } else {
      ok = server->bind_to_port(a.host, port_);
    }
    if (ok) {
      // The library listens with a backlog of five, so a burst of connections (a page loading
      // its chunks, several event streams) would wait a second per SYN retry. Listening again
      // on the bound socket raises the backlog.
      platform::set_backlog(last_listen_socket_, 1024);
    } else {
      if (a.required) {
        stop();
        return Error{500, "cannot listen on " + std::string(a.host) + " port " +
                              std::to_string(port_) + ": the address is in use or not available"};
      }
      log::info(std::string("not listening on ") + a.host + ": address not available");
      continue;
    }
    bound_.push_back(a.family == AF_INET6 ? "http://[::1]:" + std::to_string(port_)
                                          : "http://127.0.0.1:" + std::to_string(port_));
    servers_.push_back(std::move(server));
  }
  for (auto& s : servers_) {
    threads_.emplace_back([srv = s.get()] { srv->listen_after_bind(); });
  }
  // stop() only reaches a server whose loop is running; a stop request that arrives right after
  // start must not be lost.
  for (auto& s : servers_)
    while (!s->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {};
}

std::vector<std::string> HttpServer::addresses() const { return bound_; }

void HttpServer::stop() {
  for (auto& s : servers_) s->stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  servers_.clear();
}

}  // namespace dravik::http
