#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "secrets/secret_box.h"
#include "store/app_db.h"
#include "util/result.h"

namespace dravik::ai {

// What the page receives instead of a stored API key; sent back unchanged it means "keep the
// key you have". The key itself never leaves the server once saved.
inline constexpr std::string_view kKeptKeyPlaceholder =
    "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80"
    "\xA2";

struct ConnectionSettings {
  std::string api_url;
  std::string api_key;  // plain, in memory only
  std::string model;
  bool complete() const { return !api_url.empty() && !api_key.empty() && !model.empty(); }
};

// The record as the API shows it: the key masked, apiKeySet telling whether one is stored.
nlohmann::json public_view(const ConnectionSettings& s);

// Checks the fields a user typed: a key or model with line breaks or other control characters
// would end up inside an HTTP header or request line.
Status check_api_key(std::string_view key);
Status check_model(std::string_view model);

// The agent's run-time parameters: every known field laid over the defaults, numbers clamped to
// their bounds, enumerations outside their sets replaced by the default, unknown fields dropped.
nlohmann::json normalise_advanced(const nlohmann::json& in);
nlohmann::json default_advanced();

// Both records live in the application database; the key is sealed by the secret box.
class SettingsStore {
 public:
  SettingsStore(AppDb& db, const secrets::SecretBox& box) : db_(db), box_(box) {}

  // No record yet reads as empty settings; a record that cannot be read or opened is an error.
  Result<ConnectionSettings> load() const;
  Status save(const ConnectionSettings& s);
  Result<nlohmann::json> load_advanced() const;
  Status save_advanced(const nlohmann::json& normalised);

 private:
  AppDb& db_;
  const secrets::SecretBox& box_;
};

}  // namespace dravik::ai
