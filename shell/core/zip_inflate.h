// Raw deflate decompression (the stream format inside zip entries) and the CRC-32 that zip
// entries carry. Self-contained: the Windows build of the core has no zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::shell::zip {

// CRC-32 (IEEE 802.3, as zip and gzip use it), continued from `crc` for data in pieces.
std::uint32_t crc32(std::string_view data, std::uint32_t crc = 0);

struct InflateResult {
  std::string error;         // empty when the stream was complete and valid
  std::size_t consumed = 0;  // input bytes used up to the end of the final block
};

// Decompresses one raw deflate stream from `in`, appending to `out`. Output beyond `max_out`
// bytes is an error rather than a large allocation, so a small damaged or hostile input can never
// make a large output. A stream that ends before its final block is an error.
InflateResult inflate_raw(std::string_view in, std::size_t max_out, std::string& out);

}  // namespace korvane::shell::zip
