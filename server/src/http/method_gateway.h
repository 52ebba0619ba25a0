#pragma once

#include <httplib.h>

namespace dravik::http {

// The header that carries a request's own method when the gateway passed it on as a POST.
inline constexpr const char* kOriginalMethodHeader = "X-Korvane-Original-Method";

// The HTTP library refuses methods it does not know (PROPFIND and the other WebDAV methods)
// before any handler runs. This server reads each connection itself and hands such a request
// on as a POST that names its method in kOriginalMethodHeader, so it passes the same Host,
// Origin and access checks as every other request and reaches the routes like one.
class MethodGatewayServer : public httplib::Server {
 private:
  bool process_and_close_socket(socket_t sock) override;
};

// Whether a request line's method is one the gateway rewrites.
bool gateway_method(std::string_view method);

}  // namespace dravik::http
