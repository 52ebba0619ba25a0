/*
 * Stores each upload as files named by a random id in one directory: <id>.data holds the bytes and
 * <id>.json holds the client's name, MIME type, size and creation time. UploadStore::begin opens
 * an UploadWriter on <id>.part; the caller writes chunks and then commits, which writes the JSON
 * record and renames the part to .data. Because get needs both the record and the .data file, an
 * upload becomes visible only after that rename. Ids are checked against a fixed form before any
 * path is built, and sweep deletes old files of all three kinds by age.
 */
#include "import/uploads.h"
#include "platform/platform.h"
#include "util/clock.h"
#include "util/random.h"

#include <sodium.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace dravik::imports {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

using util::now_ms;

// The last component of a client's file name, without control characters, at most 255 bytes.
std::string display_name(std::string_view name) {
  // Only the text after the last slash or backslash is kept, so "C:\docs\a.csv" and "x/a.csv" both
  // become "a.csv".
  auto cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string out;
  for (unsigned char c : name)
    if (c >= 0x20 && c != 0x7F) out.push_back(static_cast<char>(c));
  // Cuts to 255 bytes, backing up over UTF-8 continuation bytes (10xxxxxx) so a multi-byte
  // character is not split; out[n] is the first byte dropped.
  if (out.size() > 255) {
    std::size_t n = 255;
    while (n > 0 && (static_cast<unsigned char>(out[n]) & 0xC0) == 0x80) --n;
    out.resize(n);
  }
  if (out.empty() || out == "." || out == "..") out = "upload";
  return out;
}

}  // namespace

// Exactly 32 lowercase hex digits pass; uppercase, separators and dot entries never do, which
// keeps the paths built from an id inside dir_.
bool UploadStore::valid_id(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Status UploadStore::prepare() {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec || !fs::is_directory(dir_))
    return internal_error("cannot create the import directory " + dir_.string());
  // Only the owner may read what is being imported; a failure here never stopped an import.
  (void)platform::make_private_directory(dir_);
  return {};
}

UploadWriter::~UploadWriter() {
  if (out_) std::fclose(out_);
  // part_ is non-empty only while an uncommitted part file belongs to this writer, so a dropped or
  // failed upload removes its partial bytes.
  if (!part_.empty()) {
    std::error_code ec;
    fs::remove(part_, ec);
  }
}

bool UploadWriter::write(const char* data, std::size_t len) {
  if (failed_ || !out_) return false;
  // Once failed_ is set, every later write and the commit refuse.
  if (len && std::fwrite(data, 1, len, out_) != len) failed_ = true;
  info_.size += len;
  return !failed_;
}

Result<UploadInfo> UploadWriter::commit() {
  if (!out_ || failed_ || !platform::flush_to_disk(out_))
    return internal_error("The upload could not be written to disk (is the disk full?).");
  std::fclose(out_);
  out_ = nullptr;
  // The record is written before the rename, so once <id>.data exists its metadata is already on
  // disk.
  Json meta = {{"fileName", info_.file_name},
               {"mimeType", info_.mime_type},
               {"size", info_.size},
               {"createdAt", info_.created_at}};
  fs::path meta_file = info_.file;
  meta_file.replace_extension(".json");
  {
    std::ofstream out(meta_file, std::ios::trunc);
    out << meta.dump();
    out.flush();
    if (!out.good()) return internal_error("The upload's record could not be written.");
  }
  std::error_code ec;
  fs::rename(part_, info_.file, ec);
  // When the rename fails the record is removed again; part_ is still set, so the destructor
  // deletes the part file too.
  if (ec) {
    fs::remove(meta_file, ec);
    return internal_error("The upload could not be stored.");
  }
  // Cleared so the destructor leaves the committed upload alone.
  part_.clear();
  return info_;
}

Result<std::unique_ptr<UploadWriter>> UploadStore::begin(std::string_view client_name,
                                                         std::string_view mime_type) {
  const std::string id = util::random_hex(16);
  std::unique_ptr<UploadWriter> w(new UploadWriter());
  w->info_.id = id;
  w->info_.file_name = display_name(client_name);
  std::string mime(mime_type.substr(0, 200));
  w->info_.mime_type = mime.empty() ? "application/octet-stream" : mime;
  w->info_.created_at = now_ms();
  w->info_.file = dir_ / (id + ".data");
  w->part_ = dir_ / (id + ".part");
  // Mode "x" makes fopen fail if the part file already exists, so an id collision never writes
  // into another upload.
  w->out_ = std::fopen(w->part_.c_str(), "wbx");
  if (!w->out_) {
    // Cleared so the destructor does not delete a file this writer never created.
    w->part_.clear();
    return internal_error("The upload cannot be stored in the import directory.");
  }
  return w;
}

Result<UploadInfo> UploadStore::get(std::string_view id) const {
  if (!valid_id(id)) return not_found("No uploaded file has that id.");
  fs::path data = dir_ / (std::string(id) + ".data");
  fs::path meta = dir_ / (std::string(id) + ".json");
  std::ifstream in(meta);
  if (!in) return not_found("No uploaded file has that id (uploads expire after a while).");
  std::stringstream text;
  text << in.rdbuf();
  auto j = Json::parse(text.str(), nullptr, false);
  std::error_code ec;
  // The size comes from the data file itself, not from the record.
  auto size = fs::file_size(data, ec);
  if (!j.is_object() || ec) return not_found("The uploaded file is incomplete.");
  UploadInfo info;
  info.id = std::string(id);
  // Missing keys take these defaults; a record that is not a JSON object counts as incomplete.
  info.file_name = j.value("fileName", "upload");
  info.mime_type = j.value("mimeType", "application/octet-stream");
  info.size = size;
  info.created_at = j.value("createdAt", std::int64_t{0});
  info.file = data;
  return info;
}

void UploadStore::remove(std::string_view id) {
  if (!valid_id(id)) return;
  std::error_code ec;
  fs::remove(dir_ / (std::string(id) + ".data"), ec);
  fs::remove(dir_ / (std::string(id) + ".json"), ec);
}

void UploadStore::sweep(std::chrono::seconds age, const std::set<std::string>& in_use) {
  std::error_code ec;
  const auto cutoff = fs::file_time_type::clock::now() - age;
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    std::string id = p.stem().string();
    // Any file whose stem is a valid id not named in in_use, whether .data, .json or .part, is
    // removed once last written before cutoff.
    if (!valid_id(id) || in_use.count(id)) continue;
    std::error_code e2;
    auto when = fs::last_write_time(p, e2);
    if (e2 || when > cutoff) continue;
    fs::remove(p, e2);
  }
}

}  // namespace dravik::imports
