/*
 * Keeps numbered snapshots of SQL files in the application database and puts them back into the
 * files on request. Every database step runs inside AppDb::with, so each method has the connection
 * to itself. add takes the next number for the file from file_version_counters and inserts the
 * snapshot in one transaction, then reads the new row back as JSON. snapshot_before_execution and
 * restore both create their snapshots through add, and restore writes the chosen text through
 * SqlFiles. snapshot_before_execution and list check the path with confine against the SQL
 * directory root before using it.
 */
#include "storage/versions.h"

#include <charconv>
#include <chrono>

#include "storage/paths.h"
#include "util/clock.h"

namespace dravik::storage {

using Json = nlohmann::json;

namespace {

using util::now_ms;

// row_to_json reads these by position, so the order is fixed: id is 0, description 5, created_at
// 6.
constexpr const char* kColumns =
    "id, file_path, content, version_number, snapshot_type, description, created_at";

// Builds the API record from the statement's current row, which must have been selected with
// kColumns; a NULL description becomes JSON null rather than an empty string.
Json row_to_json(const sql::Statement& q) {
  Json v = {{"id", q.column_int(0)},
            {"filePath", q.column_text(1)},
            {"content", q.column_text(2)},
            {"versionNumber", q.column_int(3)},
            {"snapshotType", q.column_text(4)},
            {"createdAt", q.column_int(6)}};
  v["description"] = q.column_is_null(5) ? Json(nullptr) : Json(q.column_text(5));
  return v;
}

}  // namespace

// The whole text must parse as a decimal number above zero: "12" gives 12, while "12a", " 12",
// "+12", "0", "-3", the empty string and anything beyond the int64 range are refused.
Result<std::int64_t> parse_version_id(const std::string& text) {
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size() || id <= 0)
    return bad_request("A version id is a positive whole number.");
  return id;
}

Result<Json> VersionStore::add(const std::string& path, const std::string& content,
                               const std::string& type, const std::string& description) {
  return db_.with([&](sql::Database& d) -> Result<Json> {
    std::int64_t id = 0;
    auto s = sql::in_transaction(d, [&]() -> Status {
      // The upsert starts a new file at 1 and otherwise adds one to the stored counter, returning
      // the result. Deleting versions never touches this row, so a file whose versions 1 to 3 were
      // all removed still gets 4 next.
      auto up = d.prepare(
          "INSERT INTO file_version_counters(file_path, last_number) VALUES (?, 1) "
          "ON CONFLICT(file_path) DO UPDATE SET last_number = last_number + 1 "
          "RETURNING last_number");
      if (!up) return up.error();
      up.value().bind(1, path);
      if (up.value().step() != SQLITE_ROW) return internal_error(d.last_error());
      const std::int64_t number = up.value().column_int(0);
      up.value() = sql::Statement();  // finish before the next statement
      auto ins = d.prepare(
          "INSERT INTO file_versions(file_path, content, version_number, snapshot_type, "
          "description, created_at) VALUES (?, ?, ?, ?, ?, ?)");
      if (!ins) return ins.error();
      ins.value().bind(1, path).bind(2, content).bind(3, number).bind(4, type);
      // An empty description is stored as NULL, which row_to_json then reports as null.
      if (description.empty())
        ins.value().bind_null(5);
      else
        ins.value().bind(5, description);
      ins.value().bind(6, now_ms());
      if (ins.value().step() != SQLITE_DONE) return internal_error(d.last_error());
      // Taken inside the transaction, right after the insert, and the connection is held alone, so
      // this is the new snapshot's row id.
      id = d.last_insert_rowid();
      return {};
    });
    if (!s) return s.error();
    // The row is read back after the commit, so the returned record is exactly what was stored.
    auto q = d.prepare(std::string("SELECT ") + kColumns + " FROM file_versions WHERE id = ?");
    if (!q) return q.error();
    q.value().bind(1, id);
    if (q.value().step() != SQLITE_ROW) return internal_error(d.last_error());
    return row_to_json(q.value());
  });
}

// The suffix is matched case-sensitively and needs at least one character before it: "a.sql"
// qualifies, while ".sql" and "a.SQL" do not.
bool is_sql_file_path(const std::string& path) {
  return path.size() > 4 && path.compare(path.size() - 4, 4, ".sql") == 0;
}

Result<Json> VersionStore::snapshot_before_execution(const std::string& path,
                                                     const std::string& content) {
  // Only real SQL files of the directory get versions; the path is checked as a save would.
  if (!is_sql_file_path(path)) return bad_request("Only .sql files get versions: " + path);
  // Only the check matters here; the confined path is dropped, and the version keeps the relative
  // text the caller gave.
  if (auto p = confine(files_.root(), path); !p) return p.error();
  return add(path, content, kPreExecution, "Before execution");
}

Result<Json> VersionStore::list(const std::string& path) {
  if (auto p = confine(files_.root(), path); !p) return p.error();
  return db_.with([&](sql::Database& d) -> Result<Json> {
    auto q = d.prepare(std::string("SELECT ") + kColumns +
                       " FROM file_versions WHERE file_path = ? ORDER BY version_number DESC");
    if (!q) return q.error();
    q.value().bind(1, path);
    Json out = Json::array();
    for (;;) {
      auto row = q.value().next_row();
      if (!row) return internal_error("cannot read the file's versions: " + row.error().message);
      if (!row.value()) break;
      out.push_back(row_to_json(q.value()));
    }
    return out;
  });
}

Result<Json> VersionStore::get(std::int64_t id) {
  return db_.with([&](sql::Database& d) -> Result<Json> {
    auto q = d.prepare(std::string("SELECT ") + kColumns + " FROM file_versions WHERE id = ?");
    if (!q) return q.error();
    q.value().bind(1, id);
    if (q.value().step() != SQLITE_ROW)
      return not_found("Version " + std::to_string(id) + " does not exist.");
    return row_to_json(q.value());
  });
}

Status VersionStore::remove(std::int64_t id) {
  return db_.with([&](sql::Database& d) -> Status {
    auto q = d.prepare("DELETE FROM file_versions WHERE id = ?");
    if (!q) return q.error();
    q.value().bind(1, id);
    if (q.value().step() != SQLITE_DONE) return internal_error(d.last_error());
    // A DELETE that matches no row still ends with SQLITE_DONE, so an unknown id is detected from
    // the count of changed rows.
    if (sqlite3_changes(d.raw()) == 0)
      return not_found("Version " + std::to_string(id) + " does not exist.");
    return {};
  });
}

Result<Json> VersionStore::restore(std::int64_t id) {
  auto v = get(id);
  if (!v) return v.error();
  const std::string path = v.value()["filePath"];
  const std::string content = v.value()["content"];
  // If the file cannot be read, for example because it was deleted, no snapshot is taken and save
  // recreates the file from the version's text.
  auto current = files_.read(path);
  if (current) {
    auto snap =
        add(path, current.value(), kManual,
            "Before restoring v" + std::to_string(v.value()["versionNumber"].get<int64_t>()));
    if (!snap) return snap.error();
  }
  if (auto s = files_.save(path, content); !s) return s.error();
  // The returned record is the restored version, not the snapshot that was just taken.
  return v;
}

}  // namespace dravik::storage
