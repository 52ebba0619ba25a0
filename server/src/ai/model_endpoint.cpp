/*
 * Checks a configured model base URL and turns it into a chat-completions endpoint.
 * resolve_endpoint screens the raw text, lets libcurl's URL parser split it, and reads host, port
 * and path back through part. is_loopback_host marks calls to this machine, so the endpoint skips
 * any proxy and may not target the server's own port.
 */
#include "ai/model_endpoint.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace dravik::ai {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Returns one URL component, or an empty string when libcurl has none or fails; libcurl's copy is
// freed here.
std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(u, which, &text, flags) != CURLUE_OK || !text) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

bool is_loopback_host(std::string_view host_in) {
  std::string host = lower(host_in);
  // Bracketed IPv6 hosts such as [::1] are compared without brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host == "localhost" || host == "::1" || host == "0.0.0.0" || host == "::" ||
      host == "0:0:0:0:0:0:0:1")
    return true;
  // Any name under .localhost counts, e.g. api.localhost; requiring more than ten characters keeps
  // the bare suffix out.
  if (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0) return true;
  return host.rfind("127.", 0) == 0 &&
         std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || std::isdigit(c); });
}

Result<ModelEndpoint> resolve_endpoint(std::string_view base_url, int own_port) {
  std::string text(base_url);
  auto trimmed_begin = text.find_first_not_of(" \t");
  if (trimmed_begin == std::string::npos) return bad_request("The model API URL is empty.");
  text = text.substr(trimmed_begin, text.find_last_not_of(" \t") - trimmed_begin + 1);
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    return bad_request("The model API URL must not contain line breaks or control characters.");
  // Both a known scheme and "://" are required, so "http:host" is refused before parsing.
  std::string scheme = lower(text.substr(0, text.find(':')));
  if (text.find("://") == std::string::npos || (scheme != "http" && scheme != "https"))
    return bad_request("The model API URL must start with http:// or https://.");

  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    return bad_request("The model API URL is not a valid URL.");
  ModelEndpoint ep;
  ep.host = part(u.get(), CURLUPART_HOST);
  if (ep.host.empty()) return bad_request("The model API URL names no host.");
  ep.loopback = is_loopback_host(ep.host);
  int port = std::atoi(part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
  if (ep.loopback && own_port > 0 && port == own_port)
    return bad_request("The model API URL points at this application's own server.");
  // Without that flag only a written port returns, so host gains one only when the URL named it.
  std::string port_text = part(u.get(), CURLUPART_PORT);
  if (!port_text.empty()) ep.host += ":" + port_text;

  // The configured value is a base: the endpoint is its path with chat/completions appended.
  std::string path = part(u.get(), CURLUPART_PATH);
  // Example: path /v1 becomes /v1/chat/completions; a path ending in / gets no second slash.
  if (path.empty() || path.back() != '/') path += '/';
  path += "chat/completions";
  if (curl_url_set(u.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK)
    return bad_request("The model API URL is not a valid URL.");
  curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);
  ep.completions_url = part(u.get(), CURLUPART_URL);
  if (ep.completions_url.empty()) return bad_request("The model API URL is not a valid URL.");
  return ep;
}

}  // namespace dravik::ai
