#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "semantic/documents.h"

namespace dravik::semantic {

// Where a package's data lives: the connection and project its tables belong to.
struct Source {
  std::string connection_id;
  std::string project;
};

// One package as stored: its documents, its source and, once compiled, the compile output.
struct StoredPackage {
  Documents docs;
  Source source;
  std::optional<Json> compiled;
};

// The packages under knowledge/semantic/domains/{id}/, one JSON file per part. Every change
// replaces the package's folder as a whole: the new state is written into a staging folder
// beside it and swapped in with one rename, so a reader, a failure or a crash at any moment
// leaves either the old package or the complete new one, never a mixture.
class PackageStore {
 public:
  explicit PackageStore(std::filesystem::path domains_root);

  // Creates the folder and clears what interrupted writes left behind.
  Status prepare();

  std::vector<std::string> list() const;
  bool exists(const std::string& id) const;
  // 404 for an unknown id; a file that cannot be read or parsed is a 500 naming it.
  Result<StoredPackage> read(const std::string& id) const;

  enum class Mode {
    Create,   // the package must not exist yet (409)
    Replace,  // everything is replaced; parts not given come out empty
    Update,   // the given parts, source and compile output replace the stored ones
  };
  // Parts that are given are written; `source` and `compiled` when set. Answers the names of the
  // files written.
  Result<std::vector<std::string>> write(const std::string& id, const Documents& docs, Mode mode,
                                         const std::optional<Source>& source,
                                         const std::optional<Json>& compiled);
  Status remove(const std::string& id);

 private:
  Result<std::vector<std::string>> write_locked(const std::string& id, const Documents& docs,
                                                Mode mode, const std::optional<Source>& source,
                                                const std::optional<Json>& compiled);
  std::filesystem::path root_;
  mutable std::mutex mutex_;
};

}  // namespace dravik::semantic
