#pragma once

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "util/result.h"

namespace dravik::storage {

// The SQL directory: a plain folder of .sql files and sub-folders under the data directory, so
// users can also open the scripts with other tools. Paths are relative and "/"-separated.
class SqlFiles {
 public:
  explicit SqlFiles(std::filesystem::path root);

  // Creates the folder and clears temporary files of writes a crash interrupted.
  Status prepare();

  const std::filesystem::path& root() const { return root_; }

  // Root node with folders (name, path, type "folder", lastModified, children) and .sql files
  // (name, path, type "file", size, lastModified); folders first, then by name.
  nlohmann::json tree() const;

  Result<std::string> read(std::string_view path) const;
  // Saves atomically; a missing parent folder is created.
  Status save(std::string_view path, std::string_view content);
  Status remove_file(std::string_view path);
  Status create_folder(std::string_view path);
  Status remove_folder(std::string_view path);

 private:
  Result<std::filesystem::path> file_path(std::string_view path) const;

  std::filesystem::path root_;
  mutable std::mutex mutex_;  // orders renames and removals against each other
};

}  // namespace dravik::storage
