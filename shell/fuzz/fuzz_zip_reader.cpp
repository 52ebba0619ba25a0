// libFuzzer target: the zip reader and its inflater, as the updater runs them over a downloaded
// archive. The input is taken as an archive (every entry read) and as a raw deflate stream.
// Checks: an entry read without error has its declared size and CRC-32; the inflater never
// produces more than it is allowed and reports a consumed length within its input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zip_inflate.h"
#include "zip_reader.h"

namespace {
void fail(const char* what) {
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}
#define check(ok) ((ok) ? (void)0 : fail(#ok))
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane::shell::zip;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Limits limits;
  limits.max_entries = 64;
  limits.max_entry_size = 1 << 20;
  Listing listing = list_entries(bytes, limits);
  check(listing.error.empty() || listing.entries.empty());
  check(listing.entries.size() <= limits.max_entries);
  std::string out;
  for (const Entry& entry : listing.entries) {
    (void)name_escapes(entry.name);
    std::string error = read_entry(bytes, entry, out, limits);
    if (error.empty()) {
      check(out.size() == entry.size);
      check(crc32(out) == entry.crc);
      check(!entry.encrypted());
    } else {
      check(out.empty());
    }
  }

  constexpr std::size_t kMaxOut = 1 << 18;
  std::string inflated = "prefix";
  InflateResult r = inflate_raw(bytes, kMaxOut, inflated);
  check(inflated.size() <= kMaxOut + 6);
  check(inflated.compare(0, 6, "prefix") == 0);
  if (r.error.empty()) check(r.consumed <= size);
  return 0;
}
