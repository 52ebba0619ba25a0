// The master key in the user's Windows Credential Manager: a generic credential per data
// directory, its blob the 32 key bytes, kept on this machine for this user only.
#ifdef _WIN32
#include <windows.h>
// (after windows.h)
#include <wincred.h>

#include "platform/platform.h"
#include "secrets/secret_box.h"

namespace dravik::secrets {

namespace {

// Stores the key as one generic credential named by target_; load and save both zero their copies
// of the key bytes once the API call is done.
class CredentialKeyStore : public KeyStore {
 public:
  explicit CredentialKeyStore(std::wstring target) : target_(std::move(target)) {}

  std::string name() const override { return "Windows Credential Manager"; }

  Result<std::optional<MasterKey>> load() override {
    PCREDENTIALW cred = nullptr;
    // ERROR_NOT_FOUND means no key was saved yet and yields an empty optional; any other failure
    // is an error, so a store that does not answer is not taken for a missing key.
    if (!CredReadW(target_.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
      if (GetLastError() == ERROR_NOT_FOUND) return std::optional<MasterKey>{};
      return internal_error("the Credential Manager does not answer (error " +
                            std::to_string(GetLastError()) + ")");
    }
    MasterKey key;
    // Only a blob of exactly the key's size is accepted; the blob is zeroed before CredFree either
    // way.
    const bool whole = cred->CredentialBlobSize == key.size();
    if (whole) std::copy(cred->CredentialBlob, cred->CredentialBlob + key.size(), key.begin());
    platform::secure_zero(cred->CredentialBlob, cred->CredentialBlobSize);
    CredFree(cred);
    if (!whole) return internal_error("the Credential Manager holds a damaged key");
    return std::optional<MasterKey>{key};
  }

  Status save(const MasterKey& key) override {
    // A local copy, because CredentialBlob takes a non-const pointer; it is zeroed after the
    // write.
    MasterKey copy = key;
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target_.data();
    cred.Comment = const_cast<LPWSTR>(L"Korvane Desktop connection secrets");
    cred.CredentialBlobSize = static_cast<DWORD>(copy.size());
    cred.CredentialBlob = copy.data();
    // CRED_PERSIST_LOCAL_MACHINE keeps the credential on this machine across logon sessions.
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    cred.UserName = const_cast<LPWSTR>(L"Korvane Desktop");
    const bool ok = CredWriteW(&cred, 0) != 0;
    // The error code is read right after CredWriteW, before secure_zero runs.
    const DWORD code = GetLastError();
    platform::secure_zero(copy.data(), copy.size());
    if (!ok)
      return internal_error("the Credential Manager refused the key (error " +
                            std::to_string(code) + ")");
    return {};
  }

 private:
  std::wstring target_;
};

}  // namespace

std::unique_ptr<KeyStore> make_keyring_key_store(const std::filesystem::path& data_dir) {
  std::error_code ec;
  // weakly_canonical lets different spellings of the same data directory reach the same
  // credential; on error the path is used as given.
  auto canonical = std::filesystem::weakly_canonical(data_dir, ec);
  return std::make_unique<CredentialKeyStore>(credential_target(ec ? data_dir : canonical));
}

std::wstring credential_target(const std::filesystem::path& data_dir) {
  // The target is a fixed prefix plus the normalised path with native separators, e.g. a/./b
  // becomes a\b.
  return L"Korvane Desktop/secret-key/" + data_dir.lexically_normal().make_preferred().wstring();
}

}  // namespace dravik::secrets
#endif
