#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace dravik::secrets {

// The 32-byte key that encrypts every stored secret of one data directory.
using MasterKey = std::array<unsigned char, 32>;

// Where the master key lives. Each platform has its own keeper (the desktop keyring through
// libsecret, the Credential Manager on Windows); the key file is the fallback that always works.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  virtual std::string name() const = 0;
  // nullopt when the store answers but holds no key yet; an error when the store cannot be
  // used at all (no keyring running) or the key it holds is damaged.
  virtual Result<std::optional<MasterKey>> load() = 0;
  virtual Status save(const MasterKey& key) = 0;
};

// A file readable and writable by the user alone (0600; on Windows an access list naming the
// user alone), created atomically.
std::unique_ptr<KeyStore> make_file_key_store(std::filesystem::path file);
// The desktop session's keyring through libsecret; nullptr when no session bus is reachable,
// so that a headless server never waits on a keyring that cannot answer. On Windows the user's
// Credential Manager (a generic credential per data directory).
std::unique_ptr<KeyStore> make_keyring_key_store(const std::filesystem::path& data_dir);
#ifdef _WIN32
// The Credential Manager's name for the key of `data_dir`.
std::wstring credential_target(const std::filesystem::path& data_dir);
#endif

// Encrypts and decrypts secrets with the master key (XSalsa20-Poly1305, a fresh nonce for every
// value). The stored form is text: a version tag and the base64 of nonce and ciphertext.
class SecretBox {
 public:
  explicit SecretBox(const MasterKey& key, std::string key_store_name);
  ~SecretBox();
  SecretBox(const SecretBox&) = delete;
  SecretBox& operator=(const SecretBox&) = delete;

  std::string seal(std::string_view plain) const;
  // Errors never quote the stored text or any part of the secret.
  Result<std::string> open(std::string_view sealed) const;
  const std::string& key_store_name() const { return store_name_; }
  // Whether this start made the key (none was found): secrets sealed earlier cannot be opened.
  bool key_created() const { return key_created_; }
  void set_key_created() { key_created_ = true; }

 private:
  MasterKey key_;
  std::string store_name_;
  bool key_created_ = false;
};

// Finds the data directory's master key (keyring first, then the key file) or makes one and
// keeps it in the first store that accepts it.
Result<std::unique_ptr<SecretBox>> open_secret_box(const std::filesystem::path& data_dir);

}  // namespace dravik::secrets
