/*
 * Stores uploaded bytes as content-addressed files and turns their identity into references that
 * BLOB cells carry. An object's id is a 128-bit BLAKE2b hash of its size, MIME type, file name and
 * bytes, written as 32 hex digits. Each object lives as two files in a folder named by the id's
 * first two digits: the bytes under the id and a JSON description beside it, which readers require
 * before they treat the object as existing. The remaining functions check what HTTP clients send:
 * references, Range headers and MIME types, and build a Content-Disposition value for downloads.
 */
#include "blobs/object_store.h"

#include <sodium.h>

#include <charconv>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "warehouse/names.h"

namespace dravik::blobs {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr std::string_view kScheme = "vexa-blob://";
constexpr std::size_t kIdLength = 32;

// Only 32 lower-case hex digits pass, so an id can be joined to the store folder with no escaping
// and can never name a parent folder; an upper-case id is refused rather than folded.
bool is_object_id(std::string_view id) {
  if (id.size() != kIdLength) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Status write_atomically(const fs::path& file, std::string_view bytes) {
  return platform::write_file_atomically(file, bytes, platform::FileAccess::ordinary);
}

}  // namespace

std::string Reference::text() const {
  return std::string(kScheme) + warehouse + "/" + project + "/" + id;
}

// The text is split at the first two slashes; any further slash stays in the id and fails the hex
// check. For a text of the scheme followed by "wh/proj/" and 32 hex digits, the warehouse is "wh"
// and the project "proj".
Result<Reference> parse_reference(std::string_view text) {
  auto refuse = [] { return bad_request("Not a blob reference of this server."); };
  if (text.size() > 256 || text.substr(0, kScheme.size()) != kScheme) return refuse();
  std::string_view rest = text.substr(kScheme.size());
  auto a = rest.find('/');
  if (a == std::string_view::npos) return refuse();
  auto b = rest.find('/', a + 1);
  if (b == std::string_view::npos) return refuse();
  Reference ref{std::string(rest.substr(0, a)), std::string(rest.substr(a + 1, b - a - 1)),
                std::string(rest.substr(b + 1))};
  if (!warehouse::check_warehouse_name(ref.warehouse) ||
      !warehouse::check_project_name(ref.project) || !is_object_id(ref.id))
    return refuse();
  return ref;
}

namespace {

// The object id: a hash of the bytes with their MIME type and file name. `feed` hands the bytes
// to the hash in as many pieces as it likes.
template <typename Feed>
Result<std::string> object_id(std::uint64_t size, std::string_view mime_type,
                              std::string_view file_name, Feed&& feed) {
  // The 16-byte digest gives 32 hex digits plus the terminating NUL that sodium_bin2hex writes,
  // which is why hex holds kIdLength + 1 characters.
  if (sodium_init() < 0) return internal_error("the hashing library cannot start");
  crypto_generichash_state st;
  unsigned char digest[16];
  crypto_generichash_init(&st, nullptr, 0, sizeof digest);
  // Lengths first, so that no two different triples hash the same bytes.
  std::string head = std::to_string(size) + ":" + std::to_string(mime_type.size()) + ":" +
                     std::to_string(file_name.size()) + ":";
  crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(head.data()), head.size());
  auto update = [&st](std::string_view part) {
    crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(part.data()),
                              part.size());
  };
  // A failing feed ends the hash here, so no id is made from partly read bytes.
  if (auto s = feed(update); !s) return s.error();
  update(mime_type);
  update(file_name);
  crypto_generichash_final(&st, digest, sizeof digest);
  char hex[kIdLength + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string(hex);
}

}  // namespace

Result<ObjectInfo> ObjectStore::put_file(const fs::path& spooled, std::string_view mime_type,
                                         std::string_view file_name) {
  std::error_code ec;
  // The size is read before hashing and goes into the hash head and the record, so it must
  // describe the bytes that the feed then reads.
  auto size = fs::file_size(spooled, ec);
  if (ec) return internal_error("cannot read the spooled upload: " + ec.message());
  auto id = object_id(size, mime_type, file_name, [&](auto&& update) -> Status {
    std::ifstream in(spooled, std::ios::binary);
    if (!in) return internal_error("cannot read the spooled upload");
    std::string buf(256 * 1024, '\0');
    // The final short read sets eof but still leaves its gcount, so the last piece is hashed
    // before the loop ends; only bad() marks a real read error, as opposed to reaching the end.
    while (in) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      auto got = static_cast<std::size_t>(in.gcount());
      if (got) update(std::string_view(buf.data(), got));
    }
    if (in.bad()) return internal_error("cannot read the spooled upload");
    return {};
  });
  if (!id) return id.error();
  ObjectInfo info{id.value(),
                  std::string(mime_type),
                  std::string(file_name),
                  static_cast<std::int64_t>(size),
                  {}};
  // Two hex digits give at most 256 subfolders, keeping each folder small.
  fs::path folder = dir_ / info.id.substr(0, 2);
  fs::create_directories(folder, ec);
  if (ec) return internal_error("cannot create the object folder: " + ec.message());
  info.file = folder / info.id;
  // An existing file of the same size under the same id is taken as the same object, so the
  // spooled copy is dropped instead of replacing it; the size check keeps a partly written file
  // from counting as a match.
  if (fs::is_regular_file(info.file, ec) && fs::file_size(info.file, ec) == size && !ec) {
    fs::remove(spooled, ec);
  } else {
    fs::rename(spooled, info.file, ec);
    if (ec) return internal_error("cannot store the upload: " + ec.message());
  }
  // The description is written even when the bytes were already stored, so an object whose
  // description went missing becomes readable again.
  Json meta{{"mimeType", info.mime_type}, {"fileName", info.file_name}, {"size", info.size}};
  if (auto s = write_atomically(folder / (info.id + ".json"), meta.dump()); !s) return s.error();
  return info;
}

Status ObjectStore::remove(std::string_view id) {
  if (!is_object_id(id)) return bad_request("Not a blob object id.");
  std::string sid(id);
  fs::path folder = dir_ / sid.substr(0, 2);
  std::error_code ec;
  // The description first: without it the object no longer exists for readers.
  fs::remove(folder / (sid + ".json"), ec);
  // Removing a path that does not exist sets no error, so an absent object or description is not
  // reported.
  fs::remove(folder / sid, ec);
  if (ec) return internal_error("cannot remove a stored object: " + ec.message());
  return {};
}

Result<ObjectInfo> ObjectStore::put(std::string_view bytes, std::string_view mime_type,
                                    std::string_view file_name) {
  auto id = object_id(bytes.size(), mime_type, file_name, [&](auto&& update) -> Status {
    update(bytes);
    return {};
  });
  if (!id) return id.error();
  std::string hex = id.value();

  ObjectInfo info{hex,
                  std::string(mime_type),
                  std::string(file_name),
                  static_cast<std::int64_t>(bytes.size()),
                  {}};
  fs::path folder = dir_ / info.id.substr(0, 2);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return internal_error("cannot create the object folder: " + ec.message());
  info.file = folder / info.id;
  // The object is already stored with these bytes, so it is returned without rewriting either
  // file.
  if (fs::is_regular_file(info.file, ec) &&
      static_cast<std::int64_t>(fs::file_size(info.file, ec)) == info.size && !ec)
    return info;
  // Bytes first: an object is only visible once its description exists.
  if (auto s = write_atomically(info.file, bytes); !s) return s.error();
  Json meta{{"mimeType", info.mime_type}, {"fileName", info.file_name}, {"size", info.size}};
  fs::path meta_file = folder / (info.id + ".json");
  if (auto s = write_atomically(meta_file, meta.dump()); !s) return s.error();
  return info;
}

Result<ObjectInfo> ObjectStore::get(std::string_view id) const {
  if (!is_object_id(id)) return bad_request("Not a blob object id.");
  std::string sid(id);
  fs::path folder = dir_ / sid.substr(0, 2);
  fs::path meta_file = folder / (sid + ".json");
  // Opened so that a store of the same object may replace it meanwhile (Windows included).
  auto read = platform::read_shared_file(meta_file, std::size_t{1} << 20);
  if (!read) return internal_error(read.error().message);
  if (!read.value()) return not_found("The blob reference names no stored object.");
  // Parsing with exceptions off leaves a discarded value for malformed JSON; it is then not an
  // object, so the MIME type and file name stay empty instead of failing the read.
  Json meta = Json::parse(*read.value(), nullptr, false);
  ObjectInfo info;
  info.id = sid;
  info.file = folder / sid;
  std::error_code ec;
  // The size is taken from the byte file itself, not from the description.
  auto size = fs::file_size(info.file, ec);
  if (ec || !fs::is_regular_file(info.file, ec))
    return not_found("The blob reference names no stored object.");
  info.size = static_cast<std::int64_t>(size);
  if (meta.is_object()) {
    info.mime_type = meta.value("mimeType", "");
    info.file_name = meta.value("fileName", "");
  }
  return info;
}

std::string content_disposition(std::string_view kind, std::string_view file_name) {
  // Only the last path component of a name is a file name.
  auto slash = file_name.find_last_of("/\\");
  if (slash != std::string_view::npos) file_name = file_name.substr(slash + 1);
  std::string fallback, encoded;
  static const char* hex = "0123456789ABCDEF";
  // Each byte is judged alone, so a multi-byte UTF-8 character becomes several underscores in the
  // fallback and several percent escapes in the encoded form. For "a b.txt" the fallback is
  // "a_b.txt" and the encoded name "a%20b.txt".
  for (unsigned char c : file_name) {
    bool plain = c > 0x20 && c < 0x7f && c != '"' && c != '\\' && c != ';' && c != '%';
    fallback += plain ? static_cast<char>(c) : '_';
    bool attr_char =
        std::isalnum(c) ||
        std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (attr_char) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    }
  }
  // A name that is empty, or only a slash-ended path, or "." or "..", is replaced by "blob" in
  // both forms.
  if (fallback.empty() || fallback == "." || fallback == "..") {
    fallback = "blob";
    encoded = "blob";
  }
  return std::string(kind) + "; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

Result<std::optional<ByteRange>> parse_range(std::string_view header, std::int64_t size) {
  auto unsatisfiable = [] { return Error{416, "The requested range is outside the object."}; };
  while (!header.empty() && header.front() == ' ') header.remove_prefix(1);
  if (header.substr(0, 6) != "bytes=") return std::optional<ByteRange>{};
  std::string_view spec = header.substr(6);
  if (spec.find(',') != std::string_view::npos) return std::optional<ByteRange>{};
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::optional<ByteRange>{};
  auto number = [](std::string_view s, std::int64_t& v) {
    // from_chars accepts a leading minus, so the v >= 0 test refuses negative bounds, and the
    // end-pointer test refuses trailing characters.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && ec == std::errc() && p == s.data() + s.size() && v >= 0;
  };
  std::string_view a = spec.substr(0, dash), b = spec.substr(dash + 1);
  ByteRange r;
  // Suffix form: on a 1000-byte object "-500" gives bytes 500 to 999, while "-5000" gives the
  // whole object, 0 to 999; "-0" or an empty object cannot be satisfied.
  if (a.empty()) {
    std::int64_t n = 0;
    if (!number(b, n)) return std::optional<ByteRange>{};
    if (n == 0 || size == 0) return unsatisfiable();
    r.first = n >= size ? 0 : size - n;
    r.last = size - 1;
  } else {
    if (!number(a, r.first)) return std::optional<ByteRange>{};
    if (b.empty()) {
      r.last = size - 1;
    } else if (!number(b, r.last) || r.last < r.first) {
      return std::optional<ByteRange>{};
    }
    if (r.first >= size) return unsatisfiable();
    if (r.last >= size) r.last = size - 1;
  }
  return std::optional<ByteRange>{r};
}

// One slash, neither first nor last, with letters, digits and a few punctuation marks on each
// side; spaces, semicolons, quotes and line breaks are refused, so no parameters or further
// headers can be added.
bool valid_mime_type(std::string_view mime) {
  if (mime.empty() || mime.size() > 127) return false;
  auto slash = mime.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == mime.size()) return false;
  for (std::size_t i = 0; i < mime.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(mime[i]);
    if (i == slash) continue;
    if (!(std::isalnum(c) ||
          std::string_view("!#$&^_.+-").find(static_cast<char>(c)) != std::string_view::npos))
      return false;
  }
  return mime.find('/', slash + 1) == std::string_view::npos;
}

}  // namespace dravik::blobs
