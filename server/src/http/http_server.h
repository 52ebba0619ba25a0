#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/api.h"
#include "http/guarded_server.h"
#include "util/result.h"

namespace dravik::http {

struct ServerConfig {
  int port = 8899;
  ConnectionLimits limits;
  std::filesystem::path ui_dir;  // empty: no page is served
  // Every request but the health probe and CORS preflights must carry it.
  std::string access_token;
  // Lets the development server's page (http://localhost:5199) call us.
  bool dev_server_origin = false;
};

// Requests must name this machine by a loopback name: that defeats DNS rebinding, where a
// foreign page resolves its own host name to 127.0.0.1 and talks to us as same-origin.
bool host_allowed(std::string_view host_header, int port);
// Only the desktop shell's page, pages this server serves itself and, when dev_server is on,
// the development server may call us from a browser.
bool origin_allowed(std::string_view origin, int port, bool dev_server = false);

// Whether the request carries the access token (or needs none: the health probe, preflights).
bool request_authorized(const httplib::Request& req, const std::string& token);
// Whether the request carries the access token itself (the health probe may come without).
bool request_authorized_by_token(const httplib::Request& req, const std::string& token);

// The page file for a request path inside ui_dir: the file itself when it exists, index.html
// for other paths (client-side routes), nothing for paths that try to leave ui_dir (also
// through symbolic links).
std::filesystem::path ui_file_for(const std::filesystem::path& ui_dir, std::string_view path);

class HttpServer {
 public:
  HttpServer(ServerConfig config, Router router);
  ~HttpServer();

  // Binds 127.0.0.1 and ::1 (the latter when the system has IPv6) and starts serving.
  Status start();
  int port() const { return port_; }
  std::vector<std::string> addresses() const;
  void stop();

 private:
  void configure(httplib::Server& server);

  ServerConfig config_;
  Router router_;
  int port_ = 0;
  socket_t last_listen_socket_ = INVALID_SOCKET;
  std::vector<std::unique_ptr<GuardedServer>> servers_;
  std::vector<std::string> bound_;
  std::vector<std::thread> threads_;
};

}  // namespace dravik::http
