#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

// The objects that BLOB columns refer to. Each project keeps them in a folder of its own beside
// its schema databases; a cell holds only a reference naming the warehouse, the project and
// the object, so the bytes never pass through SQL.
namespace dravik::blobs {

// vexa-blob://<warehouse>/<project>/<object id>
struct Reference {
  std::string warehouse;
  std::string project;
  std::string id;  // 32 lower-case hex digits
  std::string text() const;
};

// Strict: anything but the exact form (other characters, more parts, dots, escapes) is refused,
// so a reference can never be turned into a path outside the store.
Result<Reference> parse_reference(std::string_view text);

struct ObjectInfo {
  std::string id;
  std::string mime_type;  // as stored; may be empty
  std::string file_name;  // as stored; may be empty
  std::int64_t size = 0;
  std::filesystem::path file;  // where the bytes are read from
};

class ObjectStore {
 public:
  explicit ObjectStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // Stores the bytes with their MIME type and file name. The id is derived from all three, so
  // storing the same file again gives the same object (and the sample data the same references
  // on every build).
  Result<ObjectInfo> put(std::string_view bytes, std::string_view mime_type,
                         std::string_view file_name);
  // The same for bytes already spooled to a file of the same file system, which is moved into
  // the store (or removed when the store has the object already), so large files never pass
  // through memory.
  Result<ObjectInfo> put_file(const std::filesystem::path& spooled, std::string_view mime_type,
                              std::string_view file_name);
  // Removes an object and its description; removing one that is not there is no error.
  Status remove(std::string_view id);
  // 404 when no object has that id; ids are checked before any path is built.
  Result<ObjectInfo> get(std::string_view id) const;

 private:
  std::filesystem::path dir_;
};

// A Content-Disposition value whose file name survives any input: a plain ASCII fallback and
// the exact name in RFC 6266's filename* form.
std::string content_disposition(std::string_view kind, std::string_view file_name);

// One byte range of a Range header against an object of `size` bytes, inclusive bounds.
struct ByteRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
};
// nullopt when the header should be ignored (absent, not bytes, several ranges); a 416 error
// when it cannot be satisfied.
Result<std::optional<ByteRange>> parse_range(std::string_view header, std::int64_t size);

// A MIME type given by a client, when it is a plain type/subtype (nothing that could add
// parameters or headers).
bool valid_mime_type(std::string_view mime);

}  // namespace dravik::blobs
