/*
 * Seals secrets as text with the data directory's master key, and finds or creates that key.
 * open_secret_box has to run first: it starts libsodium, tries the keyring store (when one is
 * made) and then the key file, and builds a SecretBox from the first key found. Failing that, it
 * builds one from a fresh random key saved to the first store that answered without error.
 * SecretBox keeps its own copy of the key, locked in memory and wiped on destruction, and open
 * accepts exactly the "sb1:" base64 form that seal produces.
 */
#include "secrets/secret_box.h"

#include <sodium.h>

#include <vector>

#include "util/log.h"

namespace dravik::secrets {

namespace {

// Version tag that open requires at the start of every sealed value.
constexpr std::string_view kSealedPrefix = "sb1:";

std::string to_base64(const unsigned char* data, std::size_t size) {
  // ENCODED_LEN counts the terminating NUL, so the string starts one byte longer than the text: 61
  // for 45 input bytes.
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  // Trims back to the written characters, dropping the NUL: 60 characters for 45 bytes.
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  // Decoded base64 is always shorter than its text, so text.size() bytes are enough; len then
  // gives the real size.
  std::vector<unsigned char> out(text.size());
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

}  // namespace

SecretBox::SecretBox(const MasterKey& key, std::string key_store_name)
    : key_(key), store_name_(std::move(key_store_name)) {
  // Locks the member copy rather than the caller's key; the return value is ignored, so a failed
  // lock does not stop construction.
  sodium_mlock(key_.data(), key_.size());
}

SecretBox::~SecretBox() {
  // Wiped before unlocking, so the bytes are gone before the pages may be swapped.
  sodium_memzero(key_.data(), key_.size());
  sodium_munlock(key_.data(), key_.size());
}

std::string SecretBox::seal(std::string_view plain) const {
  // Layout is the nonce, then the MAC and ciphertext that crypto_secretbox_easy writes in that
  // order: 5 plain bytes give 24 + 16 + 5 = 45 bytes.
  std::vector<unsigned char> buf(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                 plain.size());
  unsigned char* nonce = buf.data();
  // A new random nonce on each call means sealing the same text twice gives different output.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        key_.data());
  // 45 bytes become 60 base64 characters, so the stored value is 64 characters with the tag.
  return std::string(kSealedPrefix) + to_base64(buf.data(), buf.size());
}

Result<std::string> SecretBox::open(std::string_view sealed) const {
  // substr clips to the string's length, so a value shorter than the tag is rejected here too.
  if (sealed.substr(0, kSealedPrefix.size()) != kSealedPrefix)
    return internal_error("a stored secret has an unknown format");
  auto raw = from_base64(sealed.substr(kSealedPrefix.size()));
  // Fewer than 40 bytes cannot hold a nonce and a MAC; the check also keeps the length subtraction
  // below from wrapping.
  if (!raw || raw->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return internal_error("a stored secret is damaged");
  const unsigned char* nonce = raw->data();
  const unsigned char* cipher = nonce + crypto_secretbox_NONCEBYTES;
  // Covers the MAC and the ciphertext: 45 raw bytes give 21, leaving 5 plain bytes.
  std::size_t cipher_len = raw->size() - crypto_secretbox_NONCEBYTES;
  std::string plain(cipher_len - crypto_secretbox_MACBYTES, '\0');
  // Fails when the MAC does not verify, which is the case with a different key or altered bytes.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), cipher, cipher_len,
                                 nonce, key_.data()) != 0)
    return internal_error(
        "a stored secret cannot be decrypted with this data directory's key; enter it again");
  return plain;
}

Result<std::unique_ptr<SecretBox>> open_secret_box(const std::filesystem::path& data_dir) {
  // Must come before every other libsodium call here, including key generation and memory locking.
  if (sodium_init() < 0) return internal_error("the cryptography library failed to start");
  std::vector<std::unique_ptr<KeyStore>> stores;
  // The keyring is tried first when it exists, and the key file is always pushed last, which the
  // error rule in the loop depends on.
  if (auto keyring = make_keyring_key_store(data_dir)) stores.push_back(std::move(keyring));
  stores.push_back(make_file_key_store(data_dir / "secret.key"));

  // A key found anywhere wins: a key that moved stores would otherwise orphan every secret.
  std::vector<KeyStore*> usable;
  for (auto& store : stores) {
    auto found = store->load();
    if (!found) {
      // A keyring that cannot be reached is normal on a headless machine; a damaged key file
      // is not, and must not be silently replaced (that would lose every stored secret).
      if (store.get() == stores.back().get()) return found.error();
      continue;
    }
    // The first key found ends the search, and later stores are not read.
    if (found.value()) return std::make_unique<SecretBox>(*found.value(), store->name());
    // Reached only when the store answered with no key, so it may receive a new one.
    usable.push_back(store.get());
  }
  MasterKey key;
  randombytes_buf(key.data(), key.size());
  // Tried in order, so a reachable keyring gets the new key before the key file does.
  for (KeyStore* store : usable) {
    if (store->save(key)) {
      log::info("created the secret key in the " + store->name());
      auto box = std::make_unique<SecretBox>(key, store->name());
      box->set_key_created();
      // The box holds its own copy, so the local one is wiped once the box is built.
      sodium_memzero(key.data(), key.size());
      return box;
    }
  }
  // Also wiped when every save failed or no store was usable.
  sodium_memzero(key.data(), key.size());
  return internal_error("no place accepted the secret key (keyring or key file)");
}

}  // namespace dravik::secrets
