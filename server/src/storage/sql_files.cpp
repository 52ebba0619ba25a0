/*
 * Manages the user's SQL folder: it lists it as a JSON tree and reads, saves and deletes files and
 * folders. Each request path goes through confine, then through the ".sql" suffix and leading-dot
 * checks. prepare is meant to run first: it creates the root and clears temporary files that
 * interrupted writes left behind. mutex_ serialises the tree listing and the changes, but read
 * takes no lock, and save does its checks and creates the parent folders before it locks.
 */
#include "storage/sql_files.h"

#include <algorithm>

#include "storage/paths.h"

namespace dravik::storage {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Case-insensitive, so "A.SQL" passes; names shorter than four bytes never do.
bool ends_with_sql(std::string_view name) {
  if (name.size() < 4) return false;
  std::string ext(name.substr(name.size() - 4));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return ext == ".sql";
}

// An empty file name counts as hidden too, so a path with no last name is refused.
bool hidden(const fs::path& p) {
  const std::string name = platform::path_to_utf8(p.filename());
  return name.empty() || name.front() == '.';
}

// Builds the tree recursively, folders first and then files, each group sorted by path. Hidden
// entries and files without the ".sql" suffix are left out, empty folders are kept, and a read
// error ends a folder's listing early. The root is named "SQL" and has an empty path.
Json folder_node(const fs::path& root, const fs::path& dir) {
  std::vector<fs::path> folders, files;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (hidden(it->path())) continue;
    std::error_code e;
    if (it->is_directory(e))
      folders.push_back(it->path());
    else if (it->is_regular_file(e) && ends_with_sql(platform::path_to_utf8(it->path().filename())))
      files.push_back(it->path());
  }
  std::sort(folders.begin(), folders.end());
  std::sort(files.begin(), files.end());
  Json children = Json::array();
  for (const auto& f : folders) children.push_back(folder_node(root, f));
  for (const auto& f : files) {
    std::error_code e;
    const auto size = fs::file_size(f, e);
    children.push_back({{"name", platform::path_to_utf8(f.filename())},
                        {"path", relative_text(root, f)},
                        {"type", "file"},
                        {"size", e ? 0 : size},
                        {"lastModified", last_modified_ms(f)}});
  }
  return {{"name", dir == root ? std::string("SQL") : platform::path_to_utf8(dir.filename())},
          {"path", dir == root ? std::string() : relative_text(root, dir)},
          {"type", "folder"},
          {"lastModified", last_modified_ms(dir)},
          {"children", std::move(children)}};
}

}  // namespace

SqlFiles::SqlFiles(fs::path root) : root_(std::move(root)) {}

Status SqlFiles::prepare() {
  std::error_code ec;
  fs::create_directories(root_, ec);
  if (ec || !fs::is_directory(root_))
    return internal_error("cannot create the SQL directory " + platform::path_to_utf8(root_));
  remove_stale_temp_files(root_);
  return {};
}

Json SqlFiles::tree() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return folder_node(root_, root_);
}

// confine is called without allow_root, so an empty path is refused.
Result<fs::path> SqlFiles::file_path(std::string_view path) const {
  auto p = confine(root_, path);
  if (!p) return p.error();
  if (!ends_with_sql(platform::path_to_utf8(p.value().filename())))
    return bad_request("A SQL file's name must end in \".sql\".");
  if (hidden(p.value())) return bad_request("A file name must not start with \".\".");
  return p;
}

Result<std::string> SqlFiles::read(std::string_view path) const {
  auto p = file_path(path);
  if (!p) return p.error();
  auto text = read_text_file(p.value());
  // Every read failure, including internal ones, is reported as not found.
  if (!text) return not_found("File not found: " + std::string(path));
  return text;
}

Status SqlFiles::save(std::string_view path, std::string_view content) {
  auto p = file_path(path);
  if (!p) return p.error();
  std::error_code ec;
  if (fs::is_directory(p.value(), ec))
    return Error{409, "A folder of that name is in the way: " + std::string(path)};
  // Missing parent folders are created, so saving "new/dir/x.sql" works.
  fs::create_directories(p.value().parent_path(), ec);
  if (ec) return internal_error("cannot create the folder of " + std::string(path));
  std::lock_guard<std::mutex> lock(mutex_);
  return write_atomically(p.value(), content);
}

Status SqlFiles::remove_file(std::string_view path) {
  auto p = file_path(path);
  if (!p) return p.error();
  std::lock_guard<std::mutex> lock(mutex_);
  std::error_code ec;
  if (!fs::is_regular_file(p.value(), ec)) return not_found("File not found: " + std::string(path));
  // remove returns false when nothing was deleted, which is treated as a failure too.
  if (!fs::remove(p.value(), ec) || ec)
    return internal_error("cannot delete " + std::string(path) + ": " + ec.message());
  return {};
}

// Folder names need no suffix; an existing file or folder of that name gives 409 rather than
// success.
Status SqlFiles::create_folder(std::string_view path) {
  auto p = confine(root_, path);
  if (!p) return p.error();
  if (hidden(p.value())) return bad_request("A folder name must not start with \".\".");
  std::lock_guard<std::mutex> lock(mutex_);
  std::error_code ec;
  if (fs::exists(p.value(), ec))
    return Error{409, "A file or folder of that name already exists: " + std::string(path)};
  fs::create_directories(p.value(), ec);
  if (ec) return internal_error("cannot create " + std::string(path) + ": " + ec.message());
  return {};
}

Status SqlFiles::remove_folder(std::string_view path) {
  auto p = confine(root_, path);
  if (!p) return p.error();
  std::lock_guard<std::mutex> lock(mutex_);
  std::error_code ec;
  if (!fs::is_directory(p.value(), ec)) return not_found("Folder not found: " + std::string(path));
  // remove_all deletes everything in the folder, including non-SQL and hidden files; the root
  // itself cannot be named because confine refuses an empty path.
  fs::remove_all(p.value(), ec);
  if (ec) return internal_error("cannot delete " + std::string(path) + ": " + ec.message());
  return {};
}

}  // namespace dravik::storage
