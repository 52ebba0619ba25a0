/*
 * Keeps the AI connection settings and the agent's advanced parameters as two JSON strings in
 * server_state, one row per key. The API key is stored only in sealed form: load opens it through
 * the secret box, and public_view masks it for the page. The advanced record is normalised
 * whenever it is read, so stored values outside the current bounds or sets come back corrected.
 * save_advanced writes what it is given, so callers must normalise first.
 */
#include "ai/ai_settings.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace dravik::ai {

namespace {

constexpr const char* kConnectionKey = "ai_config";
constexpr const char* kAdvancedKey = "ai_advanced_config";

// def, min and max bound one numeric setting. An integral field is rounded to the nearest whole
// number after clamping.
struct NumberField {
  const char* name;
  double def, min, max;
  bool integral;
};

constexpr std::array<NumberField, 6> kNumbers{{
    {"contextLength", 120, 8, 512, true},
    {"maxSteps", 30, 10, 200, true},
    {"temperature", 0.7, 0, 1, false},
    {"stepTimeout", 120, 60, 600, true},
    {"maxParallelTools", 4, 1, 8, true},
    {"sessionHistorySize", 5, 1, 20, true},
}};

const std::array<const char*, 5> kProfiles{"auto", "fast", "balanced", "deep", "fixed"};
const std::array<const char*, 4> kDepths{"NONE", "LIGHT", "MEDIUM", "DEEP"};
const std::array<const char*, 3> kCapabilities{"auto", "supported", "unsupported"};

// Only exact, case-sensitive string matches count, so "medium" is not MEDIUM and a non-string
// never matches.
template <std::size_t N>
bool one_of(const nlohmann::json& v, const std::array<const char*, N>& set) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return std::any_of(set.begin(), set.end(), [&](const char* x) { return s == x; });
}

// A missing row reads as an empty string, which both loaders treat as nothing saved yet. Only a
// failed step is an error.
Result<std::string> read_state(AppDb& db, const char* key) {
  return db.with([&](sql::Database& d) -> Result<std::string> {
    auto q = d.prepare("SELECT value FROM server_state WHERE key = ?");
    if (!q) return q.error();
    q.value().bind(1, key);
    int rc = q.value().step();
    if (rc == SQLITE_ROW) return q.value().column_text(0);
    if (rc == SQLITE_DONE) return std::string();
    return internal_error("cannot read the AI settings: " + d.last_error());
  });
}

// Upsert on the key, so each key keeps a single row and a save replaces the earlier value.
Status write_state(AppDb& db, const char* key, const std::string& value) {
  return db.with([&](sql::Database& d) -> Status {
    auto st = d.prepare(
        "INSERT INTO server_state(key, value) VALUES (?, ?) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    if (!st) return st.error();
    st.value().bind(1, key).bind(2, value);
    if (st.value().step() != SQLITE_DONE)
      return internal_error("cannot save the AI settings: " + d.last_error());
    return {};
  });
}

// Flags bytes below 0x20 and DEL. Every byte of a multi-byte UTF-8 character is 0x80 or above, so
// non-ASCII text passes.
bool has_control_characters(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

}  // namespace

// The placeholder is sent only when a key is stored; with no key, apiKey is an empty string.
nlohmann::json public_view(const ConnectionSettings& s) {
  return {{"apiUrl", s.api_url},
          {"apiKey", s.api_key.empty() ? std::string() : std::string(kKeptKeyPlaceholder)},
          {"apiKeySet", !s.api_key.empty()},
          {"model", s.model}};
}

// The 4096 limit counts bytes, not characters.
Status check_api_key(std::string_view key) {
  if (key.size() > 4096) return bad_request("The API key is too long (at most 4096 characters).");
  if (has_control_characters(key))
    return bad_request("The API key must not contain line breaks or other control characters.");
  return {};
}

Status check_model(std::string_view model) {
  if (model.size() > 256)
    return bad_request("The model name is too long (at most 256 characters).");
  if (has_control_characters(model))
    return bad_request("The model name must not contain line breaks or other control characters.");
  return {};
}

// Normalising an empty object yields every default, so the defaults and the normalisation rules
// cannot drift apart.
nlohmann::json default_advanced() { return normalise_advanced(nlohmann::json::object()); }

// A field that is missing, non-numeric, NaN or infinite falls back to its default rather than to a
// bound. Non-integral values keep one decimal: temperature 0.74 becomes 0.7 and -3 becomes 0.
nlohmann::json normalise_advanced(const nlohmann::json& in) {
  nlohmann::json out = nlohmann::json::object();
  const bool object = in.is_object();
  for (const auto& f : kNumbers) {
    double v = f.def;
    if (object && in.contains(f.name) && in[f.name].is_number()) {
      double given = in[f.name].get<double>();
      if (std::isfinite(given)) v = std::clamp(given, f.min, f.max);
    }
    if (f.integral)
      out[f.name] = static_cast<std::int64_t>(std::llround(v));
    else
      out[f.name] = std::round(v * 10) / 10;
  }
  // Copies a value only if it is one of the set's strings; anything else, including a missing
  // field, gets the default.
  auto pick = [&](const char* name, const auto& set, const char* def) {
    out[name] =
        object && in.contains(name) && one_of(in[name], set) ? in[name] : nlohmann::json(def);
  };
  pick("reasoningProfile", kProfiles, "auto");
  pick("reasoningCapabilityMode", kCapabilities, "auto");
  // Unset until the user picks one; the form shows MEDIUM meanwhile.
  if (object && in.contains("fixedReasoningDepth") && one_of(in["fixedReasoningDepth"], kDepths))
    out["fixedReasoningDepth"] = in["fixedReasoningDepth"];
  return out;
}

// A parsed record that lacks fields gives empty strings. An empty apiKeySealed leaves the key
// empty without calling the box.
Result<ConnectionSettings> SettingsStore::load() const {
  auto text = read_state(db_, kConnectionKey);
  if (!text) return text.error();
  ConnectionSettings s;
  if (text.value().empty()) return s;
  auto j = nlohmann::json::parse(text.value(), nullptr, false);
  if (!j.is_object()) return internal_error("the stored AI settings are damaged");
  s.api_url = j.value("apiUrl", "");
  s.model = j.value("model", "");
  std::string sealed = j.value("apiKeySealed", "");
  if (!sealed.empty()) {
    auto key = box_.open(sealed);
    if (!key)
      return internal_error("the stored AI API key cannot be opened: " + key.error().message);
    s.api_key = std::move(key.value());
  }
  return s;
}

Status SettingsStore::save(const ConnectionSettings& s) {
  nlohmann::json j = {{"apiUrl", s.api_url}, {"model", s.model}};
  // An empty key is stored as an empty sealed string, which load reads back as no key.
  j["apiKeySealed"] = s.api_key.empty() ? std::string() : box_.seal(s.api_key);
  return write_state(db_, kConnectionKey, j.dump());
}

Result<nlohmann::json> SettingsStore::load_advanced() const {
  auto text = read_state(db_, kAdvancedKey);
  if (!text) return text.error();
  if (text.value().empty()) return default_advanced();
  auto j = nlohmann::json::parse(text.value(), nullptr, false);
  if (!j.is_object()) return internal_error("the stored AI advanced settings are damaged");
  return normalise_advanced(j);
}

// Stores the JSON exactly as given; clamping happens only when it is read back.
Status SettingsStore::save_advanced(const nlohmann::json& normalised) {
  return write_state(db_, kAdvancedKey, normalised.dump());
}

}  // namespace dravik::ai
