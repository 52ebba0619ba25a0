/*
 * Extracts a gzip-compressed tar archive into a new directory, checking each header before any
 * byte of its entry is written. unpack_tar_gz creates the target, opens the archive through zlib
 * and hands the stream to unpack. It then drains the rest of the stream to catch damage past the
 * end marker, and removes the whole target if any step fails. unpack walks the 512-byte headers in
 * order, carries a GNU or pax long name to the next real entry, and counts entries and unpacked
 * bytes against ArchiveLimits.
 */
#include "update_archive.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace korvane::shell::update {
namespace {

namespace fs = std::filesystem;

struct GzCloser {
  void operator()(gzFile f) const { gzclose(f); }
};
using Gz = std::unique_ptr<std::remove_pointer_t<gzFile>, GzCloser>;

bool read_exact(gzFile f, char* data, std::size_t n) {
  while (n > 0) {
    // gzread takes an unsigned count, so each request is capped at 1 MiB; a result of zero or less
    // (end of data or a zlib error) ends the read as a failure.
    int got = gzread(f, data, static_cast<unsigned>(std::min<std::size_t>(n, 1 << 20)));
    if (got <= 0) return false;
    data += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Parses a numeric tar field made of leading blanks, octal digits, then a NUL, a blank or the
// field's end: the size field "00000001750\0" gives 1000. A field with no digit, with another
// character, or with a value past 64 bits yields nothing.
std::optional<std::uint64_t> octal(const char* field, std::size_t len) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  while (i < len && field[i] == ' ') ++i;
  bool any = false;
  for (; i < len && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (value > (UINT64_MAX >> 3)) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
    any = true;
  }
  if (i < len && field[i] != '\0' && field[i] != ' ') return std::nullopt;
  if (!any) return std::nullopt;
  return value;
}

std::string field_text(const char* field, std::size_t len) {
  return std::string(field, strnlen(field, len));
}

// A relative name made only of ordinary components; nothing for anything that could escape.
std::optional<fs::path> safe_relative(const std::string& name, std::size_t max_len) {
  if (name.empty() || name.size() > max_len || name[0] == '/' || name[0] == '\\' ||
      name.find('\0') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find(':') != std::string::npos)
    return std::nullopt;
  fs::path out;
  std::size_t start = 0;
  // Splits on '/' and makes a final pass at start == size so the last component is kept. Empty and
  // "." parts vanish, so "a//./b/" becomes a/b, while "./" becomes empty and is refused.
  while (start <= name.size()) {
    auto end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out /= part;
    start = end + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// The "path" record of a pax extended header.
std::optional<std::string> pax_path(const std::string& data) {
  std::size_t pos = 0;
  std::optional<std::string> path;
  // Each pax record is "<length> <key>=<value>\n", where the length counts the whole record
  // including its own digits and the newline: "12 path=a/b\n" is 12 bytes and yields the record
  // "path=a/b". A later path record replaces an earlier one, and any malformed length refuses the
  // whole header.
  while (pos < data.size()) {
    auto space = data.find(' ', pos);
    if (space == std::string::npos) return std::nullopt;
    std::size_t len = 0;
    for (std::size_t i = pos; i < space; ++i) {
      if (data[i] < '0' || data[i] > '9') return std::nullopt;
      len = len * 10 + static_cast<std::size_t>(data[i] - '0');
      if (len > data.size()) return std::nullopt;
    }
    if (len == 0 || pos + len > data.size()) return std::nullopt;
    std::string record = data.substr(space + 1, pos + len - space - 2);  // without '\n'
    if (record.rfind("path=", 0) == 0) path = record.substr(5);
    pos += len;
  }
  return path;
}

std::string unpack(gzFile gz, const fs::path& target, const ArchiveLimits& limits) {
  char header[512];
  std::uint64_t total = 0, entries = 0;
  std::optional<std::string> long_name;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    if (!read_exact(gz, header, sizeof header)) return "The update archive ends early";
    // A zero block marks the end of the archive; only the first one is read here, and the drain in
    // unpack_tar_gz consumes whatever follows.
    if (std::all_of(header, header + 512, [](char c) { return c == 0; })) return {};
    // The header checksum: the sum of its bytes with the checksum field taken as blanks.
    auto stored = octal(header + 148, 8);
    std::uint64_t sum = 0;
    for (int i = 0; i < 512; ++i)
      sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
    if (!stored || *stored != sum) return "The update archive is damaged (bad header)";
    auto size = octal(header + 124, 12);
    if (!size) return "The update archive is damaged (bad size)";
    if (++entries > limits.max_entries) return "The update archive has too many entries";
    const char type = header[156];
    // Entry data fills whole 512-byte blocks: a 1000-byte file occupies 1024 bytes, and the last
    // 24 are padding that must be skipped to reach the next header.
    const std::uint64_t padded = (*size + 511) / 512 * 512;

    if (type == 'L' || type == 'x') {
      // Bounds the name header so that a forged size cannot make the string below allocate much
      // memory; the slack allows for the other records a pax header may carry.
      if (*size > limits.max_path_length * 4 + 4096) return "The update archive has a huge header";
      std::string data(padded, '\0');
      if (!read_exact(gz, data.data(), data.size())) return "The update archive ends early";
      data.resize(*size);
      if (type == 'L') {
        long_name = std::string(data.c_str());
      } else {
        // A pax header without a path record resets long_name, so the next entry falls back to the
        // name in its own header.
        long_name = pax_path(data);
      }
      continue;
    }
    if (type == 'g') {
      // Global pax records (comments, times) change nothing here.
      std::uint64_t left = padded;
      while (left > 0) {
        auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        if (!read_exact(gz, buffer.data(), n)) return "The update archive ends early";
        left -= n;
      }
      continue;
    }

    std::string name;
    if (long_name) {
      name = *long_name;
      long_name.reset();
    } else {
      name = field_text(header, 100);
      const std::string prefix = field_text(header + 345, 155);
      if (std::memcmp(header + 257, "ustar", 5) == 0 && !prefix.empty()) name = prefix + "/" + name;
    }
    auto relative = safe_relative(name, limits.max_path_length);
    if (!relative) return "The update archive has an entry outside its folder: " + name;
    const fs::path dest = target / *relative;
    std::error_code ec;

    if (type == '5') {
      fs::create_directories(dest, ec);
      if (ec) return "Cannot create " + dest.string() + ": " + ec.message();
      continue;
    }
    // Only types '0', '\0' and '7' are written as regular files; anything else ends the unpack
    // before a byte is written.
    if (type != '0' && type != '\0' && type != '7')
      return "The update archive has an entry that is not a file or folder: " + name;
    // Sizes are summed before any data is written, so an entry that breaks the limit is refused
    // unwritten; directory entries count only toward the entry limit.
    total += *size;
    if (total > limits.max_total_bytes) return "The update archive is too large";

    fs::create_directories(dest.parent_path(), ec);
    if (ec) return "Cannot create " + dest.parent_path().string() + ": " + ec.message();
    // Only this function writes below the new folder and it makes no links, so every component
    // is a real directory; a name that already exists is a duplicate entry.
    if (fs::exists(fs::symlink_status(dest)))
      return "The update archive names a file twice: " + name;
    std::ofstream out(dest, std::ios::binary);
    if (!out) return "Cannot write " + dest.string();
    std::uint64_t left = *size;
    while (left > 0) {
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      if (!read_exact(gz, buffer.data(), n)) return "The update archive ends early";
      out.write(buffer.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    out.close();
    if (!out) return "Cannot write " + dest.string();
    if (std::uint64_t pad = padded - *size; pad > 0) {
      if (!read_exact(gz, buffer.data(), static_cast<std::size_t>(pad)))
        return "The update archive ends early";
    }
    // Keep the executable bits (the shell and the server's launcher); never set-id bits.
    auto mode = octal(header + 100, 8).value_or(0644) & 0777;
    fs::permissions(dest, static_cast<fs::perms>(mode), ec);
  }
}

}  // namespace

std::string unpack_tar_gz(const fs::path& archive, const fs::path& target,
                          const ArchiveLimits& limits) {
  std::error_code ec;
  // An existing target is refused, even a dangling link, so the cleanup below only ever removes
  // what this call created.
  if (fs::exists(fs::symlink_status(target, ec)))
    return "The folder " + target.string() + " exists";
  if (!fs::create_directory(target, ec) || ec)
    return "Cannot create " + target.string() + ": " + ec.message();
  Gz gz(gzopen(archive.string().c_str(), "rb"));
  std::string error = gz ? unpack(gz.get(), target, limits) : "Cannot open the update archive";
  if (error.empty() && gz) {
    // Anything after the end-of-archive blocks must still decompress: a damaged stream is refused.
    char rest[4096];
    while (gzread(gz.get(), rest, sizeof rest) > 0) {
    }
    int errnum = Z_OK;
    gzerror(gz.get(), &errnum);
    if (errnum != Z_OK && errnum != Z_BUF_ERROR) error = "The update archive is damaged";
  }
  if (!error.empty()) fs::remove_all(target, ec);
  return error;
}

}  // namespace korvane::shell::update
