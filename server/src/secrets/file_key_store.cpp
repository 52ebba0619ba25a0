/*
 * Keeps the master key as a file holding exactly the key's bytes, read and written through the
 * platform's private-file helpers, with make_file_key_store the way callers get one. A missing
 * file loads as no key, and a file of any other length as a damaged key that is refused.
 */
#include "platform/platform.h"
#include "secrets/secret_box.h"

namespace dravik::secrets {

namespace {

namespace fs = std::filesystem;

class FileKeyStore : public KeyStore {
 public:
  explicit FileKeyStore(fs::path file) : file_(std::move(file)) {}

  std::string name() const override { return "key file"; }

  Result<std::optional<MasterKey>> load() override {
    // One byte more than a key, to tell a longer file from a key.
    auto read = platform::read_private_file(file_, MasterKey{}.size() + 1);
    if (!read)
      return internal_error("cannot read the key file " + platform::path_to_utf8(file_) + ": " +
                            read.error().message);
    // An empty optional from the read means the file does not exist, so no key has been saved yet.
    if (!read.value()) return std::optional<MasterKey>{};
    std::string& bytes = *read.value();
    MasterKey key;
    const bool whole = bytes.size() == key.size();
    if (whole) std::copy(bytes.begin(), bytes.end(), key.begin());
    // The read buffer is zeroed on every path, and the key too when the size is wrong, so no key
    // bytes stay behind in memory after a refusal.
    platform::secure_zero(bytes.data(), bytes.size());
    if (!whole) {
      platform::secure_zero(key.data(), key.size());
      return internal_error("the key file " + platform::path_to_utf8(file_) +
                            " is damaged; stored secrets cannot be read (move it aside and enter "
                            "the secrets again)");
    }
    return std::optional<MasterKey>{key};
  }

  // The key bytes are written as they are, with no header, so load accepts the file back only by
  // its exact length.
  Status save(const MasterKey& key) override {
    // Written under a temporary name and renamed, so a crash never leaves half a key.
    auto saved = platform::write_private_file(
        file_, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    if (!saved)
      return internal_error("cannot write the key file " + platform::path_to_utf8(file_) + ": " +
                            saved.error().message);
    return {};
  }

 private:
  fs::path file_;
};

}  // namespace

std::unique_ptr<KeyStore> make_file_key_store(std::filesystem::path file) {
  return std::make_unique<FileKeyStore>(std::move(file));
}

}  // namespace dravik::secrets
