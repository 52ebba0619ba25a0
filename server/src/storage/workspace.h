#pragma once

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "util/result.h"

namespace dravik::storage {

// The AI workspace: a folder under the data directory where the assistant and the knowledge
// tools keep their files. Every path is confined to it.
class Workspace {
 public:
  explicit Workspace(std::filesystem::path root);

  Status prepare();
  const std::filesystem::path& root() const { return root_; }

  // Node: name, path, type ("directory" or "file"), size, lastModified, readOnly, children
  // (directories only). An empty path is the root.
  Result<nlohmann::json> tree(std::string_view path) const;
  Result<std::string> read(std::string_view path) const;
  Status write(std::string_view path, std::string_view content);
  Status remove_file(std::string_view path);
  Status remove_directory(std::string_view path);

 private:
  std::filesystem::path root_;
  mutable std::mutex mutex_;
};

// Generated knowledge files, shown read-only: paths under knowledge/metadata/,
// knowledge/semantic/runtime/ or knowledge/semantic/suggestions/ (back-slashes read as "/",
// leading slashes dropped, letter case ignored).
bool is_generated_knowledge_path(std::string_view path);

}  // namespace dravik::storage
