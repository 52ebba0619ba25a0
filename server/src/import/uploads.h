#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "util/result.h"

// Files uploaded for import, kept under the data directory until a task has used them. Each is
// stored under a random id; the name the client sent is metadata only and never part of a path.
namespace dravik::imports {

struct UploadInfo {
  std::string id;
  std::string file_name;  // as the client named it (last path component only)
  std::string mime_type;
  std::uint64_t size = 0;
  std::int64_t created_at = 0;  // Unix milliseconds
  std::filesystem::path file;   // where the bytes are
};

class UploadStore;

// An upload being received: bytes are appended as they arrive and land in the store only on
// commit; an upload that is dropped before leaves nothing behind.
class UploadWriter {
 public:
  UploadWriter(const UploadWriter&) = delete;
  UploadWriter& operator=(const UploadWriter&) = delete;
  ~UploadWriter();
  bool write(const char* data, std::size_t len);
  Result<UploadInfo> commit();

 private:
  friend class UploadStore;
  UploadWriter() = default;
  UploadInfo info_;
  std::filesystem::path part_;
  std::FILE* out_ = nullptr;
  bool failed_ = false;
};

class UploadStore {
 public:
  explicit UploadStore(std::filesystem::path dir) : dir_(std::move(dir)) {}
  Status prepare();

  Result<std::unique_ptr<UploadWriter>> begin(std::string_view client_name,
                                              std::string_view mime_type);
  // 404 for an id that is not a stored upload; the id is checked before any path is built.
  Result<UploadInfo> get(std::string_view id) const;
  void remove(std::string_view id);
  // Removes uploads older than `age` that `in_use` does not name, and parts of broken uploads.
  void sweep(std::chrono::seconds age, const std::set<std::string>& in_use);

  static bool valid_id(std::string_view id);

 private:
  std::filesystem::path dir_;
};

}  // namespace dravik::imports
