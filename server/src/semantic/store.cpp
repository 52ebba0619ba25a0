/*
 * Keeps each semantic package as a folder of JSON files under one root, and changes a package only
 * by building a complete replacement folder and swapping it in. write and remove do their work in
 * folders named with ".~write-" and a random suffix. The fallback path of write parks the previous
 * folder as ".~old-<id>". prepare recovers from both after a crash, so it should run before the
 * other calls. Every public method other than exists and the constructor takes the one mutex, so
 * listing, reading and writing do not interleave within the process.
 */
#include "semantic/store.h"

#include <sodium.h>

#include "platform/platform.h"
#include "storage/paths.h"

namespace dravik::semantic {

namespace fs = std::filesystem;

namespace {

// Staging folders of write and remove begin with this prefix, and prepare deletes any it finds.
constexpr std::string_view kStagePrefix = ".~write-";
// A package moved aside by the fallback path of write_locked gets this prefix before its id.
// prepare moves it back when its home is missing.
constexpr std::string_view kOldPrefix = ".~old-";

// Sixteen lowercase hex characters from eight random bytes, so a stage left over from an earlier
// run does not clash with a new one.
std::string random_suffix() {
  unsigned char bytes[8];
  randombytes_buf(bytes, sizeof bytes);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// The package's files are written into a new folder, never over anything.
Status write_file(const fs::path& file, const std::string& text) {
  // Files are created readable only by the owning user.
  return platform::write_new_file(file, text, platform::FileAccess::private_to_user);
}

// "<what>: <the reason>" from a platform error.
Error io_failure(const std::string& what, const Error& cause) {
  return internal_error(what + ": " + cause.message);
}

Result<Json> read_json(const fs::path& file) {
  auto text = storage::read_text_file(file);
  if (!text) return text.error();
  // With exceptions disabled, bad input yields a discarded value instead of a throw, and it is
  // turned into a 500 naming the file.
  Json doc = Json::parse(text.value(), nullptr, false);
  if (doc.is_discarded())
    return internal_error(file.filename().string() + " of the package is not valid JSON.");
  return doc;
}

}  // namespace

PackageStore::PackageStore(fs::path domains_root) : root_(std::move(domains_root)) {}

Status PackageStore::prepare() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::error_code ec;
  // create_directories also succeeds when the root already exists.
  fs::create_directories(root_, ec);
  if (ec) return internal_error("cannot create " + root_.string() + ": " + ec.message());
  for (auto it = fs::directory_iterator(root_, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code rm;
    // rfind(prefix, 0) == 0 is a prefix test.
    if (name.rfind(kStagePrefix, 0) == 0) {
      fs::remove_all(it->path(), rm);
    } else if (name.rfind(kOldPrefix, 0) == 0) {
      // The process ended between moving the old package aside and moving the new one in.
      fs::path home = root_ / name.substr(kOldPrefix.size());
      // A missing home means the old package was moved aside and the new one never arrived, so the
      // parked copy is restored. An existing home means the swap completed, so the parked copy is
      // stale.
      if (!fs::exists(home, rm))
        fs::rename(it->path(), home, rm);
      else
        fs::remove_all(it->path(), rm);
    }
  }
  // Failures while clearing leftovers do not fail prepare; only a root that cannot be created
  // does.
  return {};
}

std::vector<std::string> PackageStore::list() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(root_, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Entries that are not directories, or whose names fail check_domain_id, are left out. The
    // result is sorted so callers get a stable order.
    if (it->is_directory(ec) && check_domain_id(name)) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool PackageStore::exists(const std::string& id) const {
  // A malformed id answers false rather than an error.
  if (!check_domain_id(id)) return false;
  std::error_code ec;
  return fs::is_directory(root_ / id, ec);
}

Result<StoredPackage> PackageStore::read(const std::string& id) const {
  if (auto s = check_domain_id(id); !s) return s.error();
  std::lock_guard<std::mutex> lock(mutex_);
  const fs::path dir = root_ / id;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return not_found("No semantic package \"" + id + "\".");
  StoredPackage out;
  // Each known part is read from <part>.json. A missing file yields the part's normalised empty
  // document, and normalising an empty Json is taken to succeed here.
  for (const auto& p : parts()) {
    fs::path file = dir / (std::string(p.file) + ".json");
    if (!fs::exists(file, ec)) {
      out.docs[p.file] = normalise_part(p, Json()).value();
      continue;
    }
    auto doc = read_json(file);
    if (!doc) return doc.error();
    auto n = normalise_part(p, doc.value());
    // A file that parses but fails normalisation is reported as damage to the stored package, not
    // as a bad request.
    if (!n)
      return internal_error("The stored package \"" + id + "\" is damaged: " + n.error().message);
    out.docs[p.file] = std::move(n.value());
  }
  // source.json and compiled.json are optional. Without them, the Source fields stay empty and
  // compiled stays unset.
  if (fs::exists(dir / "source.json", ec)) {
    auto src = read_json(dir / "source.json");
    if (!src) return src.error();
    out.source.connection_id = text_of(src.value(), "connectionId");
    out.source.project = text_of(src.value(), "project");
  }
  if (fs::exists(dir / "compiled.json", ec)) {
    auto compiled = read_json(dir / "compiled.json");
    if (!compiled) return compiled.error();
    out.compiled = std::move(compiled.value());
  }
  return out;
}

Result<std::vector<std::string>> PackageStore::write(const std::string& id, const Documents& docs,
                                                     Mode mode, const std::optional<Source>& source,
                                                     const std::optional<Json>& compiled) {
  // The id is checked before locking, so a malformed id never reaches the filesystem.
  if (auto s = check_domain_id(id); !s) return s.error();
  std::lock_guard<std::mutex> lock(mutex_);
  return write_locked(id, docs, mode, source, compiled);
}

Result<std::vector<std::string>> PackageStore::write_locked(const std::string& id,
                                                            const Documents& docs, Mode mode,
                                                            const std::optional<Source>& source,
                                                            const std::optional<Json>& compiled) {
  const fs::path home = root_ / id;
  std::error_code ec;
  const bool existed = fs::is_directory(home, ec);
  // Replace works whether or not the package exists, while Create and Update each require one
  // state.
  if (mode == Mode::Create && existed)
    return Error{409, "A semantic package \"" + id + "\" already exists."};
  if (mode == Mode::Update && !existed) return not_found("No semantic package \"" + id + "\".");

  // Everything the new folder holds, decided before anything is written.
  std::map<std::string, std::string> files;
  std::vector<std::string> written;
  // Update starts from a copy of every regular file in the current folder, so parts, source.json
  // and compiled.json that are not given are carried over unchanged.
  if (mode == Mode::Update) {
    for (auto it = fs::directory_iterator(home, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      auto text = storage::read_text_file(it->path());
      if (!text) return text.error();
      files[it->path().filename().string()] = std::move(text.value());
    }
    if (ec) return internal_error("cannot read the package \"" + id + "\": " + ec.message());
  }
  for (const auto& p : parts()) {
    auto it = docs.find(p.file);
    if (it == docs.end()) {
      // In Update, a part that is not given keeps its stored file and is not reported as written.
      // In Create and Replace, it is written as the empty normalised part.
      if (mode == Mode::Update) continue;
      files[std::string(p.file) + ".json"] = normalise_part(p, Json()).value().dump(2);
    } else {
      auto n = normalise_part(p, it->second);
      if (!n) return n.error();
      files[std::string(p.file) + ".json"] = n.value().dump(2);
    }
    written.push_back(std::string(p.file) + ".json");
  }
  if (source) {
    files["source.json"] =
        Json{{"connectionId", source->connection_id}, {"project", source->project}}.dump(2);
    written.push_back("source.json");
  }
  // When compiled is not given, Update keeps the old compile output and the other modes store
  // none.
  if (compiled) {
    files["compiled.json"] = compiled->dump(2);
    written.push_back("compiled.json");
  } else if (mode != Mode::Update) {
    files.erase("compiled.json");
  }

  // The stage sits beside home under the same root, so the later renames stay within one
  // filesystem.
  const fs::path stage = root_ / (std::string(kStagePrefix) + id + "-" + random_suffix());
  // Every failure from here on removes the stage and prefixes the message, leaving the stored
  // package as it was.
  auto fail = [&](Error e) -> Error {
    std::error_code rm;
    fs::remove_all(stage, rm);
    e.message = "The semantic package \"" + id + "\" was not saved and is unchanged: " + e.message;
    return e;
  };
  if (auto s = platform::make_private_directory(stage); !s)
    return fail(io_failure("cannot create a staging folder", s.error()));
  for (const auto& [name, text] : files)
    if (auto s = write_file(stage / name, text); !s) return fail(s.error());
  // Syncing the stage before the swap makes its files durable before any rename makes them
  // visible.
  platform::sync_directory(stage);

  // Where the system can, the two folders swap in one step; elsewhere the old one is moved aside
  // first, and prepare() puts it back should the process end between the two moves.
  if (!existed) {
    // For a new package, one rename puts the stage at home.
    if (auto s = platform::replace_path(stage, home); !s)
      return fail(io_failure("cannot move the package into place", s.error()));
  } else if (platform::exchange_paths(stage, home)) {
    // The staging name now holds the old package.
    std::error_code rm;
    // After the exchange the staging name holds the previous package, which is discarded here.
    fs::remove_all(stage, rm);
  } else {
    const fs::path old = root_ / (std::string(kOldPrefix) + id);
    std::error_code rm;
    // A parked copy left by an earlier interrupted write is cleared so the move aside has a free
    // name.
    fs::remove_all(old, rm);
    if (auto s = platform::replace_path(home, old); !s)
      return fail(io_failure("cannot move the old package aside", s.error()));
    if (auto s = platform::replace_path(stage, home); !s) {
      (void)platform::replace_path(old, home);
      return fail(io_failure("cannot move the package into place", s.error()));
    }
    fs::remove_all(old, rm);
  }
  // Syncing the root makes the renames themselves durable.
  platform::sync_directory(root_);
  return written;
}

Status PackageStore::remove(const std::string& id) {
  if (auto s = check_domain_id(id); !s) return s.error();
  std::lock_guard<std::mutex> lock(mutex_);
  const fs::path home = root_ / id;
  std::error_code ec;
  if (!fs::is_directory(home, ec)) return not_found("No semantic package \"" + id + "\".");
  // Moved out of sight first, so a failure half-way through never leaves half a package.
  const fs::path gone = root_ / (std::string(kStagePrefix) + id + "-" + random_suffix());
  // Only this rename can fail the call. Once it succeeds, the package is gone from list and read,
  // and whatever remove_all leaves is a staging folder that prepare clears.
  if (auto s = platform::replace_path(home, gone); !s)
    return io_failure("cannot delete the semantic package \"" + id + "\"", s.error());
  fs::remove_all(gone, ec);
  platform::sync_directory(root_);
  return {};
}

}  // namespace dravik::semantic
