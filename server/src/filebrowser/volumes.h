#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/sqlite.h"
#include "util/result.h"
#include "warehouse/local_engine.h"

// Files kept in warehouse tables. A volume is a table fs_<name> of a project's default schema,
// one row per folder or file; a file's bytes live in the project's object store and its row
// holds the blob reference. Paths are keys of that table, "/"-separated and relative to the
// volume, never file-system paths.
namespace dravik::filebrowser {

enum class Mode { Append, Managed };

struct Root {
  std::string root_id;  // the table name, fs_<name>
  std::string display_name;
  Mode mode = Mode::Append;
};

struct Entry {
  std::string path;
  std::string parent;
  std::string name;
  bool directory = false;
  std::int64_t size = 0;
  std::string mime_type;
  std::string blob_ref;  // files only
  std::int64_t version = 0;
  std::int64_t updated_at_ms = 0;
};

struct Cursor {
  bool after_directory = false;
  std::string after_name;
};

struct Page {
  std::vector<Entry> entries;
  std::optional<Cursor> next;  // none on the last page
};

// A file ready to be filed under a volume: spooled bytes and their description.
struct IncomingFile {
  std::string relative_path;  // below the upload's parent folder, may name new folders
  std::filesystem::path spooled;
  std::string mime_type;
};

enum class OnConflict { Rename, Refuse };

inline constexpr std::int64_t kDefaultPageSize = 200;
inline constexpr std::int64_t kMaxPageSize = 1000;

// A name of one folder or file: not empty, not . or .., no "/" or control characters, at most
// 255 characters of valid UTF-8.
Status check_entry_name(std::string_view name);
// A path of such names ("" is the volume itself); leading and trailing slashes are dropped.
Result<std::string> normalise_path(std::string_view path);
// The store name of a new volume: a lower-case letter, then up to 63 lower-case letters, digits
// or underscores.
Status check_store_name(std::string_view name);
// fs_<store name>, the only tables that are volumes.
Status check_root_id(std::string_view root_id);

// The volumes of one project of a local warehouse. Thread-safe: every change runs in one
// transaction of the project's default schema.
class Volumes {
 public:
  static Result<std::unique_ptr<Volumes>> open(std::shared_ptr<warehouse::LocalWarehouse> wh,
                                               const std::string& project);

  Result<std::vector<Root>> roots();
  Status create_root(std::string_view store_name, Mode mode);

  Result<Page> list(std::string_view root_id, std::string_view parent,
                    const std::optional<Cursor>& after, std::int64_t page_size);
  Result<Entry> stat(std::string_view root_id, std::string_view path);
  Status mkdir(std::string_view root_id, std::string_view path);
  Status rename(std::string_view root_id, std::string_view old_path, std::string_view new_path,
                std::int64_t version);
  Status remove(std::string_view root_id, std::string_view path, std::int64_t version);
  // Files each file in turn (intermediate folders made as needed); `progress` is told after
  // each one. Answers the paths the files got.
  Result<std::vector<std::string>> add_files(std::string_view root_id, std::string_view parent,
                                             const std::vector<IncomingFile>& files,
                                             OnConflict on_conflict,
                                             const std::function<void(std::size_t done)>& progress);

  const std::string& project() const { return project_; }

 private:
  Volumes(std::shared_ptr<warehouse::LocalWarehouse> wh, std::string project, sql::Database db,
          std::filesystem::path object_dir)
      : wh_(std::move(wh)),
        project_(std::move(project)),
        db_(std::move(db)),
        object_dir_(std::move(object_dir)) {}

  Result<Root> root(std::string_view root_id);
  Status release_objects(const std::vector<std::string>& refs);

  std::shared_ptr<warehouse::LocalWarehouse> wh_;
  std::string project_;
  std::mutex mutex_;
  sql::Database db_;
  std::filesystem::path object_dir_;
};

}  // namespace dravik::filebrowser
