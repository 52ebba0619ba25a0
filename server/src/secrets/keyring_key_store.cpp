// The desktop session's keyring through libsecret (credential_key_store.cpp is the Windows form).
#ifndef _WIN32
#include <libsecret/secret.h>
#include <sodium.h>

#include <cstdlib>
#include <cstring>

#include "secrets/secret_box.h"

namespace dravik::secrets {

namespace {

// Built once as a function-local static, so every lookup and store passes the same schema pointer.
// Items are told apart by the single string attribute data-dir, and the entry with a null name
// ends the attribute list.
const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "com.korvane.desktop.SecretKey",
      SECRET_SCHEMA_NONE,
      {{"data-dir", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &schema;
}

// One key per data directory, so two installations (or test runs) never share secrets.
class KeyringKeyStore : public KeyStore {
 public:
  // The path text becomes the data-dir attribute, so one path string maps to one keyring item.
  explicit KeyringKeyStore(std::string data_dir) : data_dir_(std::move(data_dir)) {}

  std::string name() const override { return "desktop keyring"; }

  Result<std::optional<MasterKey>> load() override {
    GError* error = nullptr;
    // Blocks until the keyring answers; the trailing nullptr ends the attribute name and value
    // pairs.
    gchar* text = secret_password_lookup_sync(key_schema(), nullptr, &error, "data-dir",
                                              data_dir_.c_str(), nullptr);
    // Any lookup error, such as no keyring service, is returned as an error, so open_secret_box
    // skips this store instead of creating a key in it.
    if (error) {
      g_error_free(error);
      return internal_error("the keyring does not answer");
    }
    // No error and no text means the keyring answers but holds no item for this directory.
    if (!text) return std::optional<MasterKey>{};
    MasterKey key;
    std::size_t len = 0;
    // Decodes straight into the key array, whose 32 bytes cap the output; a longer value makes the
    // call fail.
    int rc = sodium_base642bin(key.data(), key.size(), text, std::strlen(text), nullptr, &len,
                               nullptr, sodium_base64_VARIANT_ORIGINAL);
    // Freed before the result is checked, so neither return path keeps the secret text.
    secret_password_free(text);
    // A value that decodes to fewer than 32 bytes also counts as damaged: 16 stored bytes give len
    // 16.
    if (rc != 0 || len != key.size()) return internal_error("the keyring holds a damaged key");
    return std::optional<MasterKey>{key};
  }

  Status save(const MasterKey& key) override {
    // Sized for the base64 of 32 bytes plus the NUL that sodium_bin2base64 writes: 44 characters
    // and one terminator.
    char text[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT,
                                             "Korvane Desktop connection secrets", text, nullptr,
                                             &error, "data-dir", data_dir_.c_str(), nullptr);
    // Wiped whether or not the store succeeded.
    sodium_memzero(text, sizeof text);
    if (error) g_error_free(error);
    // The returned flag decides the result; the error is only freed.
    if (!ok) return internal_error("the keyring refused the key");
    return {};
  }

 private:
  std::string data_dir_;
};

}  // namespace

std::unique_ptr<KeyStore> make_keyring_key_store(const std::filesystem::path& data_dir) {
  // Without a session bus address no store is made, so the caller goes on to the key file without
  // a blocking D-Bus call.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return nullptr;
  std::error_code ec;
  // The canonical form lets relative, dotted or symlinked spellings of one directory find the same
  // key; if canonicalising fails, the path is used as given.
  auto canonical = std::filesystem::weakly_canonical(data_dir, ec);
  return std::make_unique<KeyringKeyStore>((ec ? data_dir : canonical).string());
}

}  // namespace dravik::secrets
#endif
