#pragma once

#include <chrono>
#include <cstdint>

namespace dravik::util {

// Wall-clock milliseconds since the epoch: the unit every stored time and every API field uses.
inline std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace dravik::util
