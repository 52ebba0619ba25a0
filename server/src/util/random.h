#pragma once

#include <sodium.h>

#include <cstddef>
#include <string>
#include <vector>

namespace dravik::util {

// `bytes` bytes from the system's secure generator as lower-case hex: ids that must not be
// guessed (uploads, confirmations, tokens) and ids that must not collide come from here.
inline std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
  sodium_memzero(raw.data(), raw.size());
  hex.resize(bytes * 2);
  return hex;
}

}  // namespace dravik::util
