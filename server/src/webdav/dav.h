#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

// The read-only WebDAV view of the file storage volumes, as a system file manager mounts it.
namespace dravik::webdav {

// One resource of a PROPFIND answer.
struct Resource {
  std::string href;  // already percent-encoded, absolute
  std::string display_name;
  bool collection = false;
  std::int64_t size = 0;
  std::string content_type;
  std::int64_t modified_ms = 0;
  std::string etag;  // without quotes; empty for none
};

// Depth 0 or 1; "infinity" is refused (403, as the protocol allows), a missing header reads 1.
Result<int> parse_depth(std::string_view header);
// A path segment percent-encoded for an href (unreserved characters stay as they are).
std::string encode_segment(std::string_view segment);
// The request path below /dav/ split into its segments (empty segments dropped); `..` and `.`
// are refused.
Result<std::vector<std::string>> split_path(std::string_view path_below_dav);
// The 207 Multi-Status body for the resources.
std::string multistatus(const std::vector<Resource>& resources);
// An HTTP date (RFC 1123) for milliseconds since the epoch.
std::string http_date(std::int64_t ms);
std::string xml_escape(std::string_view text);

}  // namespace dravik::webdav
