/*
 * Checks paths taken from requests and maps them to locations under a root folder, and wraps the
 * file operations built on them. confine first runs cheap text checks and builds the path one
 * segment at a time. It then resolves symbolic links in both the root and the result, and inside
 * compares the two component by component. The remaining helpers hand atomic writes and shared
 * reads to the platform layer, clear leftover temporary files, and report modification times and
 * root-relative "/" paths.
 */
#include "storage/paths.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/platform.h"

namespace dravik::storage {

namespace fs = std::filesystem;

namespace {

// The limits of the file systems the data directory lives on (one name; a whole path).
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kMaxPathBytes = 4096;

// True when every non-empty component of root equals the matching leading component of p; for root
// /data/sql, /data/sql/a.sql passes but /data/sqlx fails because "sql" differs from "sqlx".
bool inside(const fs::path& root, const fs::path& p) {
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (r->empty()) continue;  // a trailing separator of root
    if (q == p.end() || *r != *q) return false;
  }
  return true;
}

}  // namespace

Result<fs::path> confine(const fs::path& root, std::string_view rel, bool allow_root) {
  if (rel.find('\0') != std::string_view::npos)
    return bad_request("The path must not contain a NUL character.");
  if (rel.find('\\') != std::string_view::npos)
    return bad_request("The path must use \"/\" as its separator, not back-slashes.");
  if (rel.empty()) {
    if (allow_root) return root;
    return bad_request("A path is required.");
  }
  if (rel.front() == '/') return bad_request("The path must be relative, not absolute.");
  // Any second character ':' is refused, so "a:b.sql" is rejected along with "C:x".
  if (rel.size() >= 2 && rel[1] == ':')
    return bad_request("The path must be relative, not start with a drive.");
  fs::path out = root;
  std::size_t start = 0;
  // The "<=" lets the text after the last "/" be read as a segment; for "a/b/" the parts are "a"
  // and "b", and then start equals the size and the loop breaks, while "a//b" fails at its empty
  // middle part.
  while (start <= rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view part = rel.substr(start, end - start);
    if (part.empty()) {
      // A single trailing "/" names the same folder; any other empty part is a typo.
      if (end == rel.size() && start > 0) break;
      return bad_request("The path contains an empty segment.");
    }
    if (part == "." || part == "..")
      return bad_request("The path must not contain \".\" or \"..\" segments.");
    // Only the first 32 bytes of an overlong name are echoed in the message.
    if (part.size() > kMaxNameBytes)
      return bad_request("The name \"" + std::string(part.substr(0, 32)) + "…\" is too long (" +
                         std::to_string(part.size()) + " bytes; at most " +
                         std::to_string(kMaxNameBytes) + ").");
    out /= platform::path_from_utf8(part);
    start = end + 1;
  }
  // A symbolic link inside the folder must not lead outside it either.
  if (out.native().size() >= kMaxPathBytes)
    return bad_request("The path is too long (at most " + std::to_string(kMaxPathBytes - 1) +
                       " bytes in all).");
  // weakly_canonical resolves only the part of the path that exists, so a file that is not yet
  // created still resolves through its existing parent folders; resolving the root too keeps a
  // root that is itself a link comparable.
  std::error_code ec;
  const fs::path real_root = fs::weakly_canonical(root, ec);
  if (ec) return internal_error("The folder cannot be resolved: " + ec.message());
  const fs::path real = fs::weakly_canonical(out, ec);
  if (ec && ec == std::errc::filename_too_long) return bad_request("The path is too long.");
  if (ec) return bad_request("The path cannot be resolved: " + ec.message());
  if (!inside(real_root, real)) return bad_request("The path leads outside its folder.");
  // The lexical path is returned, not the resolved one.
  return out;
}

Status write_atomically(const fs::path& file, std::string_view content) {
  return platform::write_file_atomically(file, content, platform::FileAccess::ordinary);
}

// A directory error ends the walk silently, and a file that cannot be removed is left as it is;
// rfind at position 0 is a prefix test.
void remove_stale_temp_files(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) &&
        platform::path_to_utf8(it->path().filename()).rfind(kTempPrefix, 0) == 0) {
      std::error_code rm;
      fs::remove(it->path(), rm);
    }
  }
}

Result<std::string> read_text_file(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec))
    return not_found("No such file: " + platform::path_to_utf8(file.filename()));
  // A save may replace the file while it is read (on Windows an ordinary open would stop it).
  auto read = platform::read_shared_file(file);
  if (!read) return internal_error(read.error().message);
  // An empty result means the file vanished between the check above and the read, so it is
  // reported as not found.
  if (!read.value()) return not_found("No such file: " + platform::path_to_utf8(file.filename()));
  return std::move(*read.value());
}

std::int64_t last_modified_ms(const fs::path& p) {
  std::error_code ec;
  auto t = fs::last_write_time(p, ec);
  // Returns 0 when the time cannot be read.
  if (ec) return 0;
  auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
}

std::string relative_text(const fs::path& root, const fs::path& p) {
  // lexically_relative does not touch the disk, and the generic form always uses "/"; the UTF-8
  // bytes are copied as they are into a std::string.
  const std::u8string text = p.lexically_relative(root).generic_u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace dravik::storage
