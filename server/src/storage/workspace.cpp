/*
 * Exposes a folder as a tree of files to list, read, write atomically and delete, and marks
 * generated knowledge paths as read-only. Each public method first resolves its path with confine
 * against the root. tree, write and both removals then take the mutex, so tree walks, writes and
 * deletions do not overlap. node builds the JSON recursively and hides the leftover temporary
 * files that prepare clears.
 */
#include "storage/workspace.h"

#include <algorithm>

#include "storage/paths.h"

namespace dravik::storage {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The path is normalised before matching: "\Knowledge\Metadata" becomes "knowledge/metadata/" and
// matches, while "knowledge/metadatax" becomes "knowledge/metadatax/" and does not.
bool is_generated_knowledge_path(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  std::size_t start = p.find_first_not_of('/');
  // A path made only of slashes ends up empty and matches no prefix.
  p = start == std::string::npos ? std::string() : p.substr(start);
  std::transform(p.begin(), p.end(), p.begin(), [](unsigned char c) { return std::tolower(c); });
  // A directory itself ("knowledge/metadata") counts too, so its whole subtree is locked.
  if (!p.empty() && p.back() != '/') p += '/';
  for (std::string_view prefix :
       {"knowledge/metadata/", "knowledge/semantic/runtime/", "knowledge/semantic/suggestions/"})
    if (p.rfind(prefix, 0) == 0) return true;
  return false;
}

namespace {

// Entries whose name begins with kTempPrefix are left out of the tree.
bool skipped(const fs::path& p) {
  return platform::path_to_utf8(p.filename()).rfind(kTempPrefix, 0) == 0;
}

// The root gets an empty path and the name "Workspace"; every other node shows its path relative
// to the root. A file whose size cannot be read reports 0. A directory's children come directories
// first, then files, each group sorted by path.
Json node(const fs::path& root, const fs::path& p) {
  const std::string rel = p == root ? std::string() : relative_text(root, p);
  std::error_code ec;
  const bool dir = fs::is_directory(p, ec);
  Json n = {{"name", p == root ? std::string("Workspace") : platform::path_to_utf8(p.filename())},
            {"path", rel},
            {"type", dir ? "directory" : "file"},
            {"lastModified", last_modified_ms(p)},
            {"readOnly", is_generated_knowledge_path(rel)}};
  if (!dir) {
    const auto size = fs::file_size(p, ec);
    n["size"] = ec ? 0 : size;
    return n;
  }
  std::vector<fs::path> dirs, files;
  // If a directory cannot be listed, or listing fails partway, the node keeps the children
  // gathered so far instead of reporting an error. Entries that are neither directories nor
  // regular files are dropped.
  for (auto it = fs::directory_iterator(p, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (skipped(it->path())) continue;
    std::error_code e;
    if (it->is_directory(e))
      dirs.push_back(it->path());
    else if (it->is_regular_file(e))
      files.push_back(it->path());
  }
  std::sort(dirs.begin(), dirs.end());
  std::sort(files.begin(), files.end());
  Json children = Json::array();
  for (const auto& d : dirs) children.push_back(node(root, d));
  for (const auto& f : files) children.push_back(node(root, f));
  n["children"] = std::move(children);
  return n;
}

}  // namespace

Workspace::Workspace(fs::path root) : root_(std::move(root)) {}

Status Workspace::prepare() {
  std::error_code ec;
  fs::create_directories(root_, ec);
  if (ec || !fs::is_directory(root_))
    return internal_error("cannot create the workspace directory " + platform::path_to_utf8(root_));
  remove_stale_temp_files(root_);
  return {};
}

Result<Json> Workspace::tree(std::string_view path) const {
  // Passing true lets the root itself through, which tree needs because an empty path means the
  // root; the other methods do not pass it.
  auto p = confine(root_, path, true);
  if (!p) return p.error();
  std::lock_guard<std::mutex> lock(mutex_);
  std::error_code ec;
  if (!fs::exists(p.value(), ec)) return not_found("Not found: " + std::string(path));
  return node(root_, p.value());
}

Result<std::string> Workspace::read(std::string_view path) const {
  auto p = confine(root_, path);
  if (!p) return p.error();
  auto text = read_text_file(p.value());
  if (!text) return not_found("File not found: " + std::string(path));
  return text;
}

Status Workspace::write(std::string_view path, std::string_view content) {
  auto p = confine(root_, path);
  if (!p) return p.error();
  std::error_code ec;
  // This check stops a write from replacing a directory; the clash is reported as 409.
  if (fs::is_directory(p.value(), ec))
    return Error{409, "A directory of that name is in the way: " + std::string(path)};
  // Parent folders are created before the lock is taken, so for "a/b/c.sql" the folders a and a/b
  // stay even if the write then fails.
  fs::create_directories(p.value().parent_path(), ec);
  if (ec) return internal_error("cannot create the directory of " + std::string(path));
  std::lock_guard<std::mutex> lock(mutex_);
  return write_atomically(p.value(), content);
}

Status Workspace::remove_file(std::string_view path) {
  auto p = confine(root_, path);
  if (!p) return p.error();
  std::lock_guard<std::mutex> lock(mutex_);
  std::error_code ec;
  // Only regular files are removed here: a directory or a missing path gives not found, and
  // directories go through remove_directory.
  if (!fs::is_regular_file(p.value(), ec)) return not_found("File not found: " + std::string(path));
  fs::remove(p.value(), ec);
  if (ec) return internal_error("cannot delete " + std::string(path) + ": " + ec.message());
  return {};
}

Status Workspace::remove_directory(std::string_view path) {
  auto p = confine(root_, path);  // the root itself is never removed
  if (!p) return p.error();
  std::lock_guard<std::mutex> lock(mutex_);
  std::error_code ec;
  if (!fs::is_directory(p.value(), ec))
    return not_found("Directory not found: " + std::string(path));
  // Removes the directory together with everything under it. If any part fails, ec is set, but
  // entries removed before the failure are already gone.
  fs::remove_all(p.value(), ec);
  if (ec) return internal_error("cannot delete " + std::string(path) + ": " + ec.message());
  return {};
}

}  // namespace dravik::storage
