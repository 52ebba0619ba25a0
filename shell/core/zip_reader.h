// Reading zip archives held in memory: the central directory, and stored or deflated entries with
// their CRC-32 checked. Enough for an installer delivered inside a zip; archives spanning disks,
// ZIP64 archives and encrypted entries are refused with a reason.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::shell::zip {

struct Limits {
  std::uint64_t max_entries = 10000;
  std::uint64_t max_entry_size = 2ull << 30;  // uncompressed bytes of one entry
};

struct Entry {
  std::string name;  // as stored: UTF-8 when flag bit 11 is set, else the archiver's code page
  std::uint16_t flags = 0;
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_header_offset = 0;

  bool directory() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
  bool encrypted() const { return (flags & 0x1) != 0 || method == 99; }
};

struct Listing {
  std::vector<Entry> entries;
  std::string error;  // empty when the central directory was read
};

// The entries of the archive in `bytes`, from its central directory.
Listing list_entries(std::string_view bytes, const Limits& limits = {});

// The contents of `entry` into `out` (replaced). Empty when read and its CRC-32 matched; else
// the error in words (unsupported method, encryption, damaged data, size beyond the limit).
std::string read_entry(std::string_view bytes, const Entry& entry, std::string& out,
                       const Limits& limits = {});

// Whether an entry's name could reach outside the folder it is unpacked into: absolute names,
// drive letters, ".." components, backslashes, control characters.
bool name_escapes(std::string_view name);

}  // namespace korvane::shell::zip
