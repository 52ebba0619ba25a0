// The update feed: version comparison and the release manifest, without any network or widget.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace korvane::shell::update {

// A value or the reason there is none, worded for the user.
template <class T>
struct Result {
  std::optional<T> value;
  std::string error;
  bool ok() const { return value.has_value(); }
  static Result failure(std::string message) { return {std::nullopt, std::move(message)}; }
};

struct Version {
  int major = 0;
  int minor = 0;
  int patch = 0;
  std::string pre;  // pre-release identifiers after '-', build metadata dropped
};

// "1.2.3", "v1.2.3", "1.2.3-beta.2+build.7". Nothing for anything else.
std::optional<Version> parse_version(std::string_view text);

// Semantic-version precedence: negative, zero or positive like strcmp.
int compare_versions(const Version& a, const Version& b);

// True when `offered` is a valid version newer than the valid version `current`.
bool is_newer(std::string_view offered, std::string_view current);

// What the manifest offers for this platform.
struct Offer {
  std::string version;
  std::string current_version;
  std::string date;       // pub_date
  std::string body;       // notes
  std::string url;        // https only
  std::string signature;  // Base64 of the .minisig file
  std::string raw_json;   // the manifest entry as received
};

// The manifest target of this build: operating system and architecture, "windows-x86_64".
std::string platform_target();

// Manifests are small; anything larger is not a manifest.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

// An answer of the feed: status 204 means no update, 200 a manifest. The offer when it is newer
// than `current_version`; nothing when there is no update; an error for anything unusable.
Result<std::optional<Offer>> parse_manifest(int status, std::string_view body,
                                            std::string_view target,
                                            std::string_view current_version);

// Only https addresses are accepted for the feed and the packages.
bool is_https_url(std::string_view url);

// The last path segment of an address, without query or fragment: the package's file name that
// its signature names.
std::string url_file_name(std::string_view url);

}  // namespace korvane::shell::update
