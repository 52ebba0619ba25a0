/*
 * Reads an update server's JSON answer and decides whether it offers a newer version for this
 * platform. parse_version accepts semantic versions: it drops an optional leading v and any build
 * metadata after '+' once that is validated, keeps a pre-release after '-', and demands three
 * numeric parts. compare_versions orders the numbers, then the pre-release through compare_pre.
 * parse_manifest checks the status, size and JSON shape, picks the platform's entry when a
 * platforms object exists, and returns an Offer only for a newer version with an https package
 * URL.
 */
#include "update_manifest.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <nlohmann/json.hpp>
#include <vector>

namespace korvane::shell::update {
namespace {

std::optional<int> parse_number(std::string_view s) {
  // Refuses leading zeros ("01" fails, "0" passes); from_chars refuses trailing text and values
  // beyond int.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto pos = s.find(sep);
    // Always yields at least one part: "" gives one empty part and "1..2" gives "1", "", "2", so
    // empty identifiers reach valid_identifier and fail there.
    parts.push_back(s.substr(0, pos));
    if (pos == std::string_view::npos) return parts;
    s.remove_prefix(pos + 1);
  }
}

bool is_numeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool valid_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

int compare_pre(std::string_view a, std::string_view b) {
  // A release ranks above any of its pre-releases.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  auto pa = split(a, '.');
  auto pb = split(b, '.');
  for (std::size_t i = 0; i < std::min(pa.size(), pb.size()); ++i) {
    const bool na = is_numeric(pa[i]);
    const bool nb = is_numeric(pb[i]);
    if (na && nb) {
      // Numeric identifiers compare by length first, then by text, which matches numeric order
      // because leading zeros were refused: "9" < "10". A numeric identifier ranks below a text
      // one, and text identifiers compare bytewise.
      if (pa[i].size() != pb[i].size()) return pa[i].size() < pb[i].size() ? -1 : 1;
      if (int c = pa[i].compare(pb[i])) return c < 0 ? -1 : 1;
    } else if (na != nb) {
      return na ? -1 : 1;
    } else if (int c = pa[i].compare(pb[i])) {
      return c < 0 ? -1 : 1;
    }
  }
  // When all shared identifiers are equal, the longer list ranks higher: "alpha" < "alpha.1".
  return pa.size() == pb.size() ? 0 : (pa.size() < pb.size() ? -1 : 1);
}

std::string text_field(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  // "v1.4.0-beta.2+build.7" drops the v and the metadata, keeps the pre-release "beta.2" and the
  // core 1.4.0.
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.'))
      if (!valid_identifier(id)) return std::nullopt;
    text = text.substr(0, plus);
  }
  Version v;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    for (auto id : split(v.pre, '.'))
      if (!valid_identifier(id) || (is_numeric(id) && id.size() > 1 && id[0] == '0'))
        return std::nullopt;
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto a = parse_number(core[0]), b = parse_number(core[1]), c = parse_number(core[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  return compare_pre(a.pre, b.pre);
}

bool is_newer(std::string_view offered, std::string_view current) {
  auto o = parse_version(offered);
  // An unparsable version on either side counts as not newer, so an invalid current version blocks
  // every offer.
  auto c = parse_version(current);
  return o && c && compare_versions(*o, *c) > 0;
}

std::string platform_target() {
#if defined(_WIN32)
  std::string os = "windows";
#elif defined(__APPLE__)
  std::string os = "darwin";
#else
  std::string os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  return os + "-x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return os + "-aarch64";
#else
  return os + "-unknown";
#endif
}

bool is_https_url(std::string_view url) {
  constexpr std::string_view prefix = "https://";
  if (url.size() <= prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
  // A host must follow, and no user information that could disguise it.
  auto rest = url.substr(prefix.size());
  auto host_end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, host_end);
  return !authority.empty() && authority.find('@') == std::string_view::npos &&
         authority.find_first_of(" \t\r\n\\") == std::string_view::npos;
}

std::string url_file_name(std::string_view url) {
  // Drops the query and fragment first, so ".../pkg.msi?x=1" gives "pkg.msi"; a URL ending in '/'
  // gives an empty name.
  url = url.substr(0, url.find_first_of("?#"));
  auto slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

Result<std::optional<Offer>> parse_manifest(int status, std::string_view body,
                                            std::string_view target,
                                            std::string_view current_version) {
  using R = Result<std::optional<Offer>>;
  // A 204 status means no update and returns an empty offer with no error.
  if (status == 204) return {std::optional<Offer>{}, {}};
  if (status != 200)
    return R::failure("The update server answered with status " + std::to_string(status));
  if (body.size() > kMaxManifestBytes) return R::failure("The update manifest is too large");
  // Parsing without exceptions yields a discarded value on malformed JSON.
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object())
    return R::failure("The update manifest is not a JSON object");

  Offer offer;
  offer.version = text_field(json, "version");
  if (!parse_version(offer.version))
    return R::failure("The update manifest has no valid version: \"" + offer.version + "\"");
  offer.current_version = std::string(current_version);
  offer.date = text_field(json, "pub_date");
  offer.body = text_field(json, "notes");

  // Without a platforms object, the top level itself holds url and signature.
  nlohmann::json entry = json;
  if (auto platforms = json.find("platforms"); platforms != json.end()) {
    if (!platforms->is_object()) return R::failure("The update manifest's platforms are invalid");
    auto it = platforms->find(std::string(target));
    if (it == platforms->end() || !it->is_object())
      return R::failure("The update manifest has no entry for " + std::string(target));
    entry = *it;
  }
  offer.url = text_field(entry, "url");
  offer.signature = text_field(entry, "signature");
  // The version test comes before the url and signature checks, so a manifest for an older or
  // equal version counts as no update even when those fields are missing.
  if (!is_newer(offer.version, current_version)) return {std::optional<Offer>{}, {}};
  if (offer.url.empty() || offer.signature.empty())
    return R::failure("The update manifest's entry has no url or signature");
  if (!is_https_url(offer.url))
    return R::failure("The update package address is not https: " + offer.url);
  // raw_json keeps only the chosen entry, not the whole manifest.
  offer.raw_json = entry.dump();
  return {std::optional<Offer>(std::move(offer)), {}};
}

}  // namespace korvane::shell::update
