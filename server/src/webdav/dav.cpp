/*
 * Helpers for a read-only WebDAV listing: they parse the Depth header, split and check the request
 * path, percent-encode segments for hrefs and build the 207 Multi-Status XML body. multistatus
 * writes each resource's properties, passing every text through xml_escape and formatting times
 * with http_date. A collection gets a collection resourcetype and no length or content type, while
 * any other resource gets both, with application/octet-stream when no type is set.
 */
#include "webdav/dav.h"

#include <ctime>

namespace dravik::webdav {

Result<int> parse_depth(std::string_view header) {
  while (!header.empty() && header.front() == ' ') header.remove_prefix(1);
  while (!header.empty() && header.back() == ' ') header.remove_suffix(1);
  if (header.empty() || header == "1") return 1;
  if (header == "0") return 0;
  // Only these two spellings get the 403; any other spelling, such as "INFINITY", falls through to
  // the 400.
  if (header == "infinity" || header == "Infinity")
    return Error{403, "PROPFIND with Depth: infinity is not served; use Depth 0 or 1."};
  return bad_request("The Depth header must be 0, 1 or infinity.");
}

std::string encode_segment(std::string_view segment) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : segment) {
    // Anything outside the unreserved set is encoded byte by byte: "a b" becomes "a%20b", a slash
    // becomes %2F, and a two-byte UTF-8 character becomes two %XX triples.
    bool plain = std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Result<std::vector<std::string>> split_path(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  // The <= lets the loop take the part after the last slash, and i moves past the end once that
  // part is consumed. Example: "/a//b/" gives ["a", "b"], because empty parts are skipped.
  while (i <= path.size()) {
    auto slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    i = slash + 1;
    if (part.empty()) continue;
    // A dot segment rejects the whole path rather than being resolved, so "a/../b" fails instead
    // of turning into "b".
    if (part == "." || part == "..") return Error{403, "Paths cannot step out of a folder."};
    for (char c : part)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
        return bad_request("The path contains control characters.");
    parts.emplace_back(part);
  }
  return parts;
}

std::string xml_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string http_date(std::int64_t ms) {
  // The integer division drops the sub-second part, because the HTTP date format has whole seconds
  // only.
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::string multistatus(const std::vector<Resource>& resources) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">\n";
  for (const auto& r : resources) {
    out += "<D:response><D:href>" + xml_escape(r.href) + "</D:href><D:propstat><D:prop>";
    out += "<D:displayname>" + xml_escape(r.display_name) + "</D:displayname>";
    if (r.collection) {
      out += "<D:resourcetype><D:collection/></D:resourcetype>";
    } else {
      out += "<D:resourcetype/>";
      out += "<D:getcontentlength>" + std::to_string(r.size) + "</D:getcontentlength>";
      out += "<D:getcontenttype>" +
             xml_escape(r.content_type.empty() ? "application/octet-stream" : r.content_type) +
             "</D:getcontenttype>";
    }
    // A timestamp of zero or below leaves getlastmodified out instead of printing the epoch.
    if (r.modified_ms > 0)
      out += "<D:getlastmodified>" + http_date(r.modified_ms) + "</D:getlastmodified>";
    // The etag is stored without quotes and is wrapped in quotes here, as the header form
    // requires.
    if (!r.etag.empty()) out += "<D:getetag>\"" + xml_escape(r.etag) + "\"</D:getetag>";
    // Each resource is answered with a single 200 propstat; no property is ever reported as
    // missing.
    out += "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n";
  }
  out += "</D:multistatus>\n";
  return out;
}

}  // namespace dravik::webdav
