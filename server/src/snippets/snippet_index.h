#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "store/app_db.h"
#include "util/result.h"

namespace dravik::snippets {

// The snippets of the user's SQL files, indexed in the app database with a trigram full-text
// index (so Chinese words are found too). Every read first brings the index up to date with the
// folder by modification time and size, so saves, renames and deletions made in the app or by
// other programs are seen. A folder's listing is read again only when its modification time
// changed; otherwise a read costs one stat per folder and per SQL file. Thread-safe.
class SnippetIndex {
 public:
  // The partition columns of a table as the catalog knows them (empty when unknown).
  using PartitionLookup = std::function<std::vector<std::string>(const std::string& table)>;

  SnippetIndex(AppDb& db, std::filesystem::path sql_root, PartitionLookup partitions);

  // Re-reads the files whose modification time or size changed and drops those that are gone.
  Status refresh();

  // {snippets: [summary…], total, hasMore}, in file path and file order.
  Result<nlohmann::json> list(std::int64_t offset, std::int64_t limit);
  // Hits with score, sqlPreview and matchReason, best first. Any text is a search for itself:
  // full-text syntax characters are never interpreted.
  Result<nlohmann::json> search(const std::string& query, std::int64_t top_k);
  // The detail of one snippet; 404 when there is none.
  Result<nlohmann::json> detail(const std::string& id);

 private:
  Status index_file(sql::Database& d, const std::string& rel, std::int64_t mtime, std::int64_t size,
                    const std::string& content);
  Status drop_file(const std::string& rel);
  // Adds the SQL files under `rel_dir` (relative to the root, "" for the root) to `out`.
  void scan_dir(const std::string& rel_dir, std::int64_t now_ns,
                std::map<std::string, std::pair<std::int64_t, std::int64_t>>& out);
  // An id that no snippet of another file has taken yet.
  Result<std::string> free_id(sql::Database& d, const std::string& wanted);

  struct DirListing {
    std::int64_t mtime_ns = 0;
    std::vector<std::string> sql_files;  // names
    std::vector<std::string> subdirs;    // names
  };

  AppDb& db_;
  std::filesystem::path root_;
  PartitionLookup partitions_;
  std::mutex refresh_mutex_;
  // Guarded by refresh_mutex_: what the index holds (path -> mtime, size) and the folder listings.
  bool files_loaded_ = false;
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> files_;
  std::map<std::string, DirListing> dirs_;
};

// A snippet's id, made from its name and SQL text: it stays the same across restarts and when its
// file is renamed or moved. `occurrence` tells apart equal snippets within one file.
std::string snippet_id(const std::string& name, const std::string& sql_text, int occurrence);
// The id snippets had when it was made from the file path; still answered for saved references.
std::string path_snippet_id(const std::string& file_path, const std::string& name, int occurrence);

}  // namespace dravik::snippets
