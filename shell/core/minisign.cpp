/*
 * Parses minisign public keys and signatures and verifies a downloaded file against them with
 * libsodium. Keys and signatures are accepted either as the file text itself or as Base64 of that
 * text, and a key may also be given as its bare 56-character key line. `verify_file` first
 * requires matching key ids. It then checks the file signature (over the file itself or over its
 * 64-byte generic hash), then the global signature over the signature and the trusted comment.
 * Last, the `version:` and `file:` fields of that comment must equal the expected ones.
 */
#include "minisign.h"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace korvane::shell::update {
namespace {

// Removes only spaces, CR and LF from both ends; tabs and other white space stay.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' '))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  return s;
}

// Splits at LF and drops a CR before it; a final newline adds no empty last line, so "a\nb\n"
// gives ["a", "b"].
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// sodium_init runs once and its outcome is cached for every later call.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The text itself when it already looks like the file, else its Base64 decoding.
std::optional<std::string> file_text(std::string_view value, std::string_view first_line_prefix) {
  value = trim(value);
  if (value.substr(0, first_line_prefix.size()) == first_line_prefix) return std::string(value);
  return base64_decode(value);
}

}  // namespace

// Standard alphabet with padding, and no characters are skipped inside the text. The length must
// be a multiple of 4; the buffer of length/4×3 bytes is shrunk to the decoded size, so 56
// characters give 42 bytes.
std::optional<std::string> base64_decode(std::string_view text) {
  text = trim(text);
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

Result<PublicKey> parse_public_key(std::string_view configured) {
  using R = Result<PublicKey>;
  std::string_view key_line = trim(configured);
  std::string file;
  // A trimmed value of exactly 56 characters is taken as the key line itself; anything else must
  // be a key file, or Base64 of one, whose second line is the key.
  if (key_line.size() != 56) {
    auto decoded = file_text(configured, "untrusted comment:");
    if (!decoded) return R::failure("The update key is not valid Base64");
    file = std::move(*decoded);
    auto lines = lines_of(file);
    if (lines.size() < 2 || lines[0].rfind("untrusted comment:", 0) != 0)
      return R::failure("The update key is not a minisign public key");
    key_line = lines[1];
  }
  auto raw = base64_decode(key_line);
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return R::failure("The update key is not a minisign Ed25519 public key");
  PublicKey key;
  // Key layout: two algorithm bytes "Ed", an 8-byte key id, then the 32-byte Ed25519 key.
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return {key, {}};
}

Result<Signature> parse_signature(std::string_view manifest_value) {
  using R = Result<Signature>;
  auto file = file_text(manifest_value, "untrusted comment:");
  if (!file) return R::failure("The update signature is not valid Base64");
  auto lines = lines_of(*file);
  // Expected lines: untrusted comment, signature, trusted comment, global signature; further lines
  // are ignored.
  if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0)
    return R::failure("The update signature is incomplete");
  auto raw = base64_decode(lines[1]);
  if (!raw || raw->size() != 74) return R::failure("The update signature is malformed");
  Signature sig;
  // "ED" marks a signature over the file's 64-byte generic hash, and "Ed" one over the raw file
  // bytes. The 74 bytes are 2 algorithm bytes, an 8-byte key id and a 64-byte signature.
  if (raw->compare(0, 2, "ED") == 0)
    sig.prehashed = true;
  else if (raw->compare(0, 2, "Ed") == 0)
    sig.prehashed = false;
  else
    return R::failure("The update signature uses an unknown algorithm");
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  constexpr std::string_view tc_prefix = "trusted comment: ";
  if (lines[2].rfind(tc_prefix, 0) != 0)
    return R::failure("The update signature has no trusted comment");
  sig.trusted_comment = std::string(lines[2].substr(tc_prefix.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64)
    return R::failure("The update signature's global signature is malformed");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return {sig, {}};
}

// An empty result means the file passed every check; otherwise the text names the first check that
// failed.
std::string verify_file(const std::filesystem::path& file, const Signature& sig,
                        const PublicKey& key, const Expected& expected) {
  if (!sodium_ready()) return "The signature library could not be initialised";
  if (sig.key_id != key.key_id) return "The update was signed with a different key";

  std::ifstream in(file, std::ios::binary);
  if (!in) return "The downloaded update cannot be read";
  int ok = -1;
  std::vector<char> buffer(1 << 16);
  if (sig.prehashed) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      crypto_generichash_update(&state, reinterpret_cast<unsigned char*>(buffer.data()),
                                static_cast<unsigned long long>(in.gcount()));
    }
    if (in.bad()) return "The downloaded update cannot be read";
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, digest, sizeof digest);
    ok = crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, key.key.data());
  } else {
    // The unhashed form needs the whole file in memory for one verify call.
    std::string bytes;
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      bytes.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return "The downloaded update cannot be read";
    ok = crypto_sign_verify_detached(sig.signature.data(),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     bytes.size(), key.key.data());
  }
  if (ok != 0) return "The update's signature does not match the downloaded file";

  // The trusted comment is covered by the global signature alone.
  std::string global_message(reinterpret_cast<const char*>(sig.signature.data()), 64);
  global_message += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key.key.data()) != 0)
    return "The update's trusted comment is not signed by the update key";

  std::string version, file_name;
  std::string_view rest = sig.trusted_comment;
  // The comment is split into tab-separated fields, and a later field overrides an earlier one:
  // "file:x.zip\tversion:2.1" gives version "2.1" and file "x.zip".
  while (!rest.empty()) {
    auto tab = rest.find('\t');
    auto field = rest.substr(0, tab);
    if (field.rfind("version:", 0) == 0) version = std::string(field.substr(8));
    if (field.rfind("file:", 0) == 0) file_name = std::string(field.substr(5));
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  if (version != expected.version)
    return "The update is signed for version \"" + version + "\", not " + expected.version;
  if (file_name != expected.file_name)
    return "The update is signed for the file \"" + file_name + "\", not " + expected.file_name;
  return {};
}

}  // namespace korvane::shell::update
