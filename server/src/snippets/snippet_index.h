#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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
// other programs are seen. Thread-safe.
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

  AppDb& db_;
  std::filesystem::path root_;
  PartitionLookup partitions_;
  std::mutex refresh_mutex_;
};

// A snippet's id: stable for the same file and name across restarts.
std::string snippet_id(const std::string& file_path, const std::string& name, int occurrence);

}  // namespace dravik::snippets
