/*
 * Recognises an endpoint URL of the cloud service and answers the region it points at, with a
 * display label and a country code. The host must be a known region code followed by the service
 * domain, optionally with "service." before it; anything else, including hosts with user
 * information, yields no region. Matching is case-insensitive and ignores surrounding whitespace,
 * a port and any path or query.
 */
#include "connections/regions.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace dravik::connections {

namespace {

constexpr std::string_view kServiceDomain = "korvane.cloud";

struct Row {
  const char* code;
  const char* label;
  const char* country;
};

// The code is compared exactly against the labels before the service domain; the label is for
// display and the country is a two-letter code.
constexpr std::array<Row, 24> kRegions = {{
    {"cn-north-1", "华北 1", "CN"},
    {"cn-north-2", "华北 2", "CN"},
    {"cn-north-3", "华北 3", "CN"},
    {"cn-east-1", "华东 1", "CN"},
    {"cn-east-2", "华东 2", "CN"},
    {"cn-south-1", "华南 1", "CN"},
    {"cn-southwest-1", "西南 1", "CN"},
    {"cn-east-fin-1", "华东 1 金融云", "CN"},
    {"cn-south-fin-1", "华南 1 金融云", "CN"},
    {"cn-north-gov-1", "华北 政务云", "CN"},
    {"cn-east-gov-1", "华东 政务云", "CN"},
    {"ap-east-1", "中国香港", "HK"},
    {"ap-southeast-1", "新加坡", "SG"},
    {"ap-southeast-2", "马来西亚（吉隆坡）", "MY"},
    {"ap-southeast-3", "印度尼西亚（雅加达）", "ID"},
    {"ap-southeast-4", "泰国（曼谷）", "TH"},
    {"ap-northeast-1", "日本（东京）", "JP"},
    {"ap-northeast-2", "韩国（首尔）", "KR"},
    {"eu-central-1", "德国（法兰克福）", "DE"},
    {"eu-west-1", "英国（伦敦）", "GB"},
    {"us-west-1", "美国（硅谷）", "US"},
    {"us-east-1", "美国（弗吉尼亚）", "US"},
    {"mx-central-1", "墨西哥", "MX"},
    {"me-east-1", "阿联酋（迪拜）", "AE"},
}};

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char keeps tolower defined for bytes above 127, which it leaves
  // unchanged.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<Region> regional_endpoint(std::string_view endpoint) {
  std::string text = lower(endpoint);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  text = text.substr(start);
  std::string_view rest;
  if (text.rfind("https://", 0) == 0)
    rest = std::string_view(text).substr(8);
  else if (text.rfind("http://", 0) == 0)
    rest = std::string_view(text).substr(7);
  else
    return std::nullopt;
  // The host ends at the first slash, question mark or hash, so a path cannot add a fake suffix.
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  // User information or a port would make the host something else than it looks.
  if (host.find('@') != std::string_view::npos) return std::nullopt;
  host = host.substr(0, host.find(':'));
  std::string suffix = "." + std::string(kServiceDomain);
  // The host must be longer than the suffix, so the bare service domain gives no region.
  if (host.size() <= suffix.size() || host.substr(host.size() - suffix.size()) != suffix)
    return std::nullopt;
  std::string_view labels = host.substr(0, host.size() - suffix.size());
  if (labels.rfind("service.", 0) == 0) labels.remove_prefix(8);
  auto it = std::find_if(kRegions.begin(), kRegions.end(),
                         [&](const Row& r) { return labels == r.code; });
  if (it == kRegions.end()) return std::nullopt;
  return Region{it->code, it->label, it->country};
}

}  // namespace dravik::connections
