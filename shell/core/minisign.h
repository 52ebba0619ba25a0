// Minisign signatures, checked with libsodium: the package a release offers runs only when the
// maker's key signed it for that very release.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "update_manifest.h"

namespace korvane::shell::update {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// The key as configured: the Base64 text of the two-line public-key file (its comment line,
// then the key line). The bare key line is accepted too.
Result<PublicKey> parse_public_key(std::string_view configured);

struct Signature {
  bool prehashed = true;  // "ED": Ed25519 over BLAKE2b-512 of the file; "Ed": over the file
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// The signature as the manifest carries it: the Base64 text of the .minisig file. The raw file
// text is accepted too.
Result<Signature> parse_signature(std::string_view manifest_value);

// What the signature must vouch for besides the bytes: the offered version and the package's
// file name, both named in the trusted comment ("version:1.3.0", "file:name" fields separated by
// tabs), so a validly signed older package cannot be offered as a newer release.
struct Expected {
  std::string version;
  std::string file_name;
};

// Checks the file against the signature and the key. An empty error means the package is
// genuine; otherwise the error says why it is refused.
std::string verify_file(const std::filesystem::path& file, const Signature& signature,
                        const PublicKey& key, const Expected& expected);

// Base64 (standard alphabet, padding required); nothing on any invalid character.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace korvane::shell::update
