/*
 * Reads a zip archive held wholly in memory. list_entries finds the end-of-central-directory
 * record by scanning backwards, checks it against the limits and the unsupported layouts, then
 * walks the central directory into Entry values. read_entry takes one such entry, checks the local
 * header it points to, and copies or inflates the data before comparing its CRC-32. Multi-byte
 * fields are little-endian and are read by u16 and u32 at offsets the callers have already
 * bounds-checked.
 */
#include "zip_reader.h"

#include "zip_inflate.h"

namespace korvane::shell::zip {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
// Fixed sizes of the end record, a central directory record and a local header, before their
// variable-length name, extra and comment fields.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;

// Little-endian; the caller must ensure that at + 1 lies inside b.
std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t u32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}

}  // namespace

Listing list_entries(std::string_view bytes, const Limits& limits) {
  Listing listing;
  if (bytes.size() < kEndSize) {
    listing.error = "not a zip archive (too short)";
    return listing;
  }
  // The end record sits in the last 22 bytes plus a comment of up to 64 KiB; the last candidate
  // whose comment ends exactly at the end of the file is it.
  std::size_t end = std::string_view::npos;
  // The record can start no earlier than 22 + 65535 bytes before the end. Example: in a 100-byte
  // file the search runs from offset 78 down to 0.
  const std::size_t lowest =
      bytes.size() > kEndSize + 0xFFFF ? bytes.size() - kEndSize - 0xFFFF : 0;
  // Counts at down from size - 22 to lowest inclusive; starting one higher lets the postfix
  // decrement test the bound before each use.
  for (std::size_t at = bytes.size() - kEndSize + 1; at-- > lowest;) {
    // A candidate counts only if its comment length ends exactly at the end of the file, so a
    // signature inside data or a comment that does not fit is passed over.
    if (u32(bytes, at) == kEndSignature && at + kEndSize + u16(bytes, at + 20) == bytes.size()) {
      end = at;
      break;
    }
  }
  if (end == std::string_view::npos) {
    listing.error = "not a zip archive (no end of central directory)";
    return listing;
  }
  const std::uint16_t disk = u16(bytes, end + 4);
  const std::uint16_t cd_disk = u16(bytes, end + 6);
  const std::uint16_t on_disk = u16(bytes, end + 8);
  const std::uint16_t total = u16(bytes, end + 10);
  const std::uint32_t cd_size = u32(bytes, end + 12);
  const std::uint32_t cd_offset = u32(bytes, end + 16);
  // A ZIP64 locator just before the record, or a field saturated at its maximum, means the real
  // values sit in ZIP64 records that are not parsed here.
  if ((end >= 20 && u32(bytes, end - 20) == kZip64LocatorSignature) || total == 0xFFFF ||
      cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) {
    listing.error = "ZIP64 archives are not supported";
    return listing;
  }
  if (disk != 0 || cd_disk != 0 || on_disk != total) {
    listing.error = "archives spanning several disks are not supported";
    return listing;
  }
  if (total > limits.max_entries) {
    listing.error = "the archive has too many entries";
    return listing;
  }
  // Widened to 64 bits so the sum cannot wrap; the directory must end at or before the end record.
  if (static_cast<std::uint64_t>(cd_offset) + cd_size > end) {
    listing.error = "the central directory lies outside the archive";
    return listing;
  }
  std::size_t at = cd_offset;
  const std::size_t cd_end = static_cast<std::size_t>(cd_offset) + cd_size;
  listing.entries.reserve(total);
  for (std::uint16_t i = 0; i < total; ++i) {
    // at never passes cd_end, so the subtraction cannot wrap; each fixed record part must fit
    // inside the directory.
    if (cd_end - at < kCentralSize || u32(bytes, at) != kCentralSignature) {
      listing.error = "the central directory is damaged";
      // Entries are cleared on every error, so a listing with an error never carries a partial
      // directory.
      listing.entries.clear();
      return listing;
    }
    Entry e;
    e.flags = u16(bytes, at + 8);
    e.method = u16(bytes, at + 10);
    e.crc = u32(bytes, at + 16);
    e.compressed_size = u32(bytes, at + 20);
    e.size = u32(bytes, at + 24);
    const std::size_t name_len = u16(bytes, at + 28);
    const std::size_t extra_len = u16(bytes, at + 30);
    const std::size_t comment_len = u16(bytes, at + 32);
    e.local_header_offset = u32(bytes, at + 42);
    // The record's full length; advancing by it reaches the next record.
    const std::size_t record = kCentralSize + name_len + extra_len + comment_len;
    if (cd_end - at < record) {
      listing.error = "the central directory is damaged";
      listing.entries.clear();
      return listing;
    }
    if (e.compressed_size == 0xFFFFFFFF || e.size == 0xFFFFFFFF ||
        e.local_header_offset == 0xFFFFFFFF) {
      listing.error = "ZIP64 archives are not supported";
      listing.entries.clear();
      return listing;
    }
    // The name comes from the central directory; read_entry later requires the local header to
    // repeat it byte for byte.
    e.name.assign(bytes.substr(at + kCentralSize, name_len));
    listing.entries.push_back(std::move(e));
    at += record;
  }
  return listing;
}

std::string read_entry(std::string_view bytes, const Entry& entry, std::string& out,
                       const Limits& limits) {
  // out is emptied first and again on each later failure, so an error always leaves it empty.
  out.clear();
  if (entry.encrypted()) return "the entry is encrypted";
  if (entry.method != 0 && entry.method != 8)
    return "the entry's compression method " + std::to_string(entry.method) + " is not supported";
  // Checked against the declared size before anything is allocated.
  if (entry.size > limits.max_entry_size) return "the entry is larger than allowed";
  const std::uint64_t at = entry.local_header_offset;
  // The offset is compared with the size before subtracting, so a large offset cannot wrap.
  if (at > bytes.size() || bytes.size() - at < kLocalSize || u32(bytes, at) != kLocalSignature)
    return "the entry's local header is missing or damaged";
  // The local header repeats the name; its extra field may differ in length from the central one.
  const std::size_t name_len = u16(bytes, at + 26);
  const std::size_t extra_len = u16(bytes, at + 28);
  // Kept in 64 bits: an offset plus the header plus two fields of at most 65535 bytes cannot
  // overflow.
  const std::uint64_t data = at + kLocalSize + name_len + extra_len;
  if (data > bytes.size() || bytes.size() - data < entry.compressed_size)
    return "the archive is cut short";
  if (bytes.substr(at + kLocalSize, name_len) != entry.name)
    return "the entry's local header names another file";
  const std::string_view packed = bytes.substr(data, entry.compressed_size);
  if (entry.method == 0) {
    if (entry.compressed_size != entry.size) return "a stored entry's sizes differ";
    out.assign(packed);
  } else {
    // Deflate cannot expand by more than 1032 to 1: a larger declared size is a damaged header,
    // and must not decide how much memory is taken.
    if (entry.size > entry.compressed_size * 1032 + 1024) return "the entry's sizes are impossible";
    // Example: a compressed size of 10 allows at most 11344 declared bytes, so this reservation is
    // bounded by that and by max_entry_size.
    out.reserve(static_cast<std::size_t>(entry.size));
    // The declared size is also the inflater's output limit: more data is an error there, and less
    // is caught just below.
    InflateResult r = inflate_raw(packed, static_cast<std::size_t>(entry.size), out);
    if (!r.error.empty()) {
      out.clear();
      return "the entry's data is damaged: " + r.error;
    }
    if (out.size() != entry.size) {
      out.clear();
      return "the entry's data is shorter than declared";
    }
  }
  // Both methods reach this check, so a stored entry's CRC is verified too.
  if (crc32(out) != entry.crc) {
    out.clear();
    return "the entry's CRC-32 does not match";
  }
  return {};
}

bool name_escapes(std::string_view name) {
  // A leading slash or backslash is an absolute name; a colon in second place is a drive letter
  // such as "C:".
  if (name.empty() || name.front() == '/' || name.front() == '\\') return true;
  if (name.size() >= 2 && name[1] == ':') return true;
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == 0x7F) return true;
  std::size_t start = 0;
  // Splits on '/' and rejects a component that is exactly "..": "a/../b" escapes, while "a/..b"
  // and "..." do not. A trailing slash yields a last, empty component, after which the loop ends.
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    std::string_view part = name.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") return true;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

}  // namespace korvane::shell::zip
