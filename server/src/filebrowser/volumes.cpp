/*
 * Keeps the folders and files of a volume as rows of one warehouse table, fs_<name>, in the
 * project's default schema, while file bytes sit in the project's object store and each file row
 * holds a reference to them. Operations that take a path normalise it with normalise_path, then
 * take mutex_ and check the volume with root(); changes run their reads and writes inside one
 * sql::in_transaction call on db_. rename and remove check the caller's version twice: once when
 * reading the entry, and again inside the UPDATE or DELETE itself. add_files writes bytes to the
 * store before taking the lock. remove and failed uploads pass blob references to release_objects,
 * which deletes only objects that no BLOB column of the project still names.
 */
#include "filebrowser/volumes.h"

#include <chrono>
#include <functional>
#include <set>

#include "blobs/object_store.h"
#include "util/clock.h"
#include "warehouse/names.h"

namespace dravik::filebrowser {

namespace fs = std::filesystem;

namespace {

// Every volume table name starts with this prefix; check_root_id skips its three characters before
// checking the rest as a store name.
constexpr std::string_view kPrefix = "fs_";
// Values of entry_type. "directory" sorts before "file", so list's ORDER BY entry_type, name puts
// folders first.
constexpr const char* kDirectory = "directory";
constexpr const char* kFile = "file";
// Recorded in the table comment, which the catalog shows beside the table.
constexpr const char* kAppendComment = "File storage volume (append mode)";
// root() reports Managed only when a table's comment equals this exact text; any other comment,
// kAppendComment included, reads as Append.
constexpr const char* kManagedComment = "File storage volume (managed mode, PRIMARY KEY (path))";

using util::now_ms;

// 409 is the conflict code, used for taken names, wrong entry kinds and stale versions alike.
Error conflict(std::string message) { return Error{409, std::move(message)}; }

// Returned when the version a caller sent no longer matches the row, whether at the first read or
// because the version-guarded UPDATE or DELETE touched no row.
Error stale_version(std::string_view path) {
  return conflict("\"" + std::string(path) +
                  "\" was changed since it was listed (its version is no longer the one sent). "
                  "Refresh the folder and try again.");
}

// Everything before the last slash: "a/b/c.txt" gives "a/b", and a top-level path such as "a.txt"
// gives "", the volume itself.
std::string parent_of(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// The part after the last slash, or the whole path when there is none: "a/b/c.txt" gives "c.txt".
std::string name_of(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// An empty parent is the volume root, so no leading slash is added: join("", "x") is "x",
// join("a", "x") is "a/x".
std::string join(std::string_view parent, std::string_view name) {
  return parent.empty() ? std::string(name) : std::string(parent) + "/" + std::string(name);
}

// Counts code points of valid UTF-8; nothing for invalid sequences.
std::optional<std::size_t> utf8_length(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte decides the sequence length: below 0x80 one byte, 110xxxxx two, 1110xxxx
    // three, 11110xxx four. A continuation byte, or 0xF8 and above, as lead gives 0 and fails.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence that would run past the end of the string is rejected.
    if (n == 0 || i + n > s.size()) return std::nullopt;
    // Each following byte must be 10xxxxxx. Example: "é" is C3 A9; C3 >> 5 is 6 so n is 2, A9 >> 6
    // is 2, and count becomes 1.
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return std::nullopt;
    i += n;
    ++count;
  }
  return count;
}

// Indexes follow kColumns. entry_type is compared with "directory", so any other value, "file"
// included, yields a file entry.
Entry read_entry(sql::Statement& s) {
  Entry e;
  e.path = s.column_text(0);
  e.parent = s.column_text(1);
  e.name = s.column_text(2);
  e.directory = s.column_text(3) == kDirectory;
  e.size = s.column_int(4);
  e.mime_type = s.column_text(5);
  e.blob_ref = s.column_text(6);
  e.version = s.column_int(7);
  e.updated_at_ms = s.column_int(8);
  return e;
}

// Shared by every SELECT and by insert, so read_entry's indexes and insert's placeholder positions
// both depend on this order.
constexpr const char* kColumns =
    "path, parent, name, entry_type, size_bytes, mime_type, blob_ref, version, updated_at_ms";

// Table names go into the SQL text and so are quoted with quote_ident; values are bound as
// parameters.
std::string table(std::string_view root_id) { return warehouse::quote_ident(root_id); }

// Returns an empty optional when no row has the path, and an error for any step result other than
// a row or done. LIMIT 1 means only the first matching row is read.
Result<std::optional<Entry>> find(sql::Database& db, std::string_view root_id,
                                  std::string_view path) {
  auto q = db.prepare(std::string("SELECT ") + kColumns + " FROM " + table(root_id) +
                      " WHERE path = ? LIMIT 1");
  if (!q) return q.error();
  q.value().bind(1, path);
  int rc = q.value().step();
  if (rc == SQLITE_ROW) return std::optional<Entry>(read_entry(q.value()));
  if (rc != SQLITE_DONE) return internal_error(db.last_error());
  return std::optional<Entry>();
}

// The folder an entry goes into must exist (the volume itself always does).
Status require_folder(sql::Database& db, std::string_view root_id, std::string_view path) {
  if (path.empty()) return {};
  auto found = find(db, root_id, path);
  if (!found) return found.error();
  // A missing folder is reported as not_found, while a file standing where the folder should be is
  // a conflict.
  if (!found.value()) return not_found("Folder \"" + std::string(path) + "\" does not exist.");
  if (!found.value()->directory)
    return conflict("\"" + std::string(path) + "\" is a file, not a folder.");
  return {};
}

// Binds the nine kColumns values in order, so e must already hold the final path, parent and name.
Status insert(sql::Database& db, std::string_view root_id, const Entry& e) {
  auto st = db.prepare("INSERT INTO " + table(root_id) + " (" + kColumns +
                       ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (!st) return st.error();
  st.value()
      .bind(1, e.path)
      .bind(2, e.parent)
      .bind(3, e.name)
      .bind(4, e.directory ? kDirectory : kFile)
      .bind(5, e.size)
      .bind(6, e.mime_type);
  // An empty blob_ref, as for folders, is stored as NULL, which lets remove's blob query skip
  // folder rows with IS NOT NULL.
  if (e.blob_ref.empty())
    st.value().bind_null(7);
  else
    st.value().bind(7, e.blob_ref);
  st.value().bind(8, e.version).bind(9, e.updated_at_ms);
  if (st.value().step() != SQLITE_DONE) return internal_error(db.last_error());
  return {};
}

// Binds each argument to placeholders 1, 2, … in order, as text or as integer according to its
// variant alternative. When changes is given, it receives sqlite3_changes, the rows changed by
// this statement; rename and remove use it to confirm that their version guard matched.
Status exec_bound(sql::Database& db, const std::string& sql,
                  const std::vector<std::variant<std::string, std::int64_t>>& args,
                  int* changes = nullptr) {
  auto st = db.prepare(sql);
  if (!st) return st.error();
  int i = 1;
  for (const auto& a : args) {
    if (std::holds_alternative<std::string>(a))
      st.value().bind(i++, std::get<std::string>(a));
    else
      st.value().bind(i++, std::get<std::int64_t>(a));
  }
  if (st.value().step() != SQLITE_DONE) return internal_error(db.last_error());
  if (changes) *changes = sqlite3_changes(db.raw());
  return {};
}

// "name (1).ext", "name (2).ext", … for a name that is taken.
std::string numbered(std::string_view name, int n) {
  // Splits at the last dot and keeps the extension after the number: ("report.pdf", 2) gives
  // "report (2).pdf" and ("a.tar.gz", 1) gives "a.tar (1).gz". A name with no dot, or whose only
  // dot is first, such as ".env", gets the number at the end: ".env (1)".
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0)
    return std::string(name) + " (" + std::to_string(n) + ")";
  return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" +
         std::string(name.substr(dot));
}

}  // namespace

Status check_entry_name(std::string_view name) {
  if (name.empty()) return bad_request("A name cannot be empty.");
  if (name == "." || name == "..") return bad_request("A name cannot be . or ..");
  // Checked byte by byte before any UTF-8 decoding; bytes 0x80 and above are left for utf8_length.
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (c == '/' || u < 0x20 || u == 0x7f)
      return bad_request("A name cannot contain \"/\" or control characters.");
  }
  auto length = utf8_length(name);
  if (!length) return bad_request("A name must be valid UTF-8 text.");
  // The limit counts code points, not bytes: 255 two-byte characters (510 bytes) pass.
  if (*length > 255) return bad_request("A name cannot be longer than 255 characters.");
  return {};
}

Result<std::string> normalise_path(std::string_view path) {
  // 8192 is a byte limit on the raw input, checked before splitting.
  if (path.size() > 8192) return bad_request("The path is too long.");
  std::string out;
  std::size_t i = 0;
  // Runs until i passes the end, so a last segment with no slash after it is still read. Every
  // segment goes through check_entry_name, so "." and ".." are refused, not resolved. Example:
  // "/a//b/" gives "a/b", and "" or "/" gives "", the volume root.
  while (i <= path.size()) {
    auto slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    i = slash + 1;
    if (part.empty()) continue;  // leading, trailing or doubled slashes
    if (auto s = check_entry_name(part); !s) return s.error();
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

Status check_store_name(std::string_view name) {
  // Plain byte ranges, so any non-ASCII byte fails. "a1_" passes, and a 65-character name fails on
  // size.
  bool ok = !name.empty() && name.size() <= 64 && name[0] >= 'a' && name[0] <= 'z';
  for (char c : name) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
  if (!ok)
    return bad_request(
        "A volume name must start with a lower-case letter, followed by up to 63 lower-case "
        "letters, digits or underscores.");
  return {};
}

Status check_root_id(std::string_view root_id) {
  // substr(3) is the text after the prefix: "fs_docs" checks "docs", and "fs_" alone fails as an
  // empty store name. The message echoes the id only when it has at most 80 characters.
  if (root_id.substr(0, kPrefix.size()) != kPrefix || !check_store_name(root_id.substr(3)))
    return bad_request("Not a file storage volume: " +
                       std::string(root_id.size() <= 80 ? root_id : "the root id") + ".");
  return {};
}

// Opens the database file of the project's default schema and prepares it with init_schema_db. The
// object directory is derived by object_dir from that file's folder; the connection is moved into
// the new Volumes.
Result<std::unique_ptr<Volumes>> Volumes::open(std::shared_ptr<warehouse::LocalWarehouse> wh,
                                               const std::string& project) {
  auto file = wh->schema_file(project, warehouse::LocalWarehouse::kDefaultSchema);
  if (!file) return file.error();
  auto db = sql::Database::open(file.value());
  if (!db) return db.error();
  if (auto s = warehouse::local::init_schema_db(db.value()); !s) return s.error();
  fs::path objects = warehouse::local::object_dir(file.value().parent_path());
  return std::unique_ptr<Volumes>(
      new Volumes(std::move(wh), project, std::move(db.value()), std::move(objects)));
}

// Takes no lock of its own; every caller in this file calls it with mutex_ held. A table is a
// volume when its id is well-formed, it exists in main, and it has nine columns with path first
// and blob_ref seventh; the other columns are not compared. display_name is the table name as
// well.
Result<Root> Volumes::root(std::string_view root_id) {
  if (auto s = check_root_id(root_id); !s) return s.error();
  auto info = warehouse::local::read_table(db_, "main", root_id);
  if (!info) return info.error();
  if (!info.value()) return not_found("Volume " + std::string(root_id) + " does not exist.");
  const auto& cols = info.value()->columns;
  bool shaped = cols.size() == 9 && cols[0].name == "path" && cols[6].name == "blob_ref";
  if (!shaped)
    return bad_request("Table " + std::string(root_id) + " is not a file storage volume.");
  return Root{std::string(root_id), std::string(root_id),
              info.value()->comment == kManagedComment ? Mode::Managed : Mode::Append};
}

Result<std::vector<Root>> Volumes::roots() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The backslash escapes _ in LIKE, where it would otherwise match any one character, so only
  // names starting with the literal "fs_" are selected.
  auto q = db_.prepare(
      "SELECT name FROM _vexa_tables WHERE name LIKE 'fs\\_%' ESCAPE '\\' "
      "ORDER BY name");
  if (!q) return q.error();
  // All names are read before root() runs its own statements on db_.
  std::vector<std::string> names;
  while (q.value().step() == SQLITE_ROW) names.push_back(q.value().column_text(0));
  std::vector<Root> out;
  // Tables that merely share the prefix are left out.
  for (const auto& n : names)
    if (auto r = root(n)) out.push_back(r.value());
  return out;
}

Status Volumes::create_root(std::string_view store_name, Mode mode) {
  if (auto s = check_store_name(store_name); !s) return s;
  // The table name is the prefix plus the store name, so a name that passes check_store_name also
  // passes check_root_id.
  std::string name = std::string(kPrefix) + std::string(store_name);
  warehouse::TableInfo info;
  info.name = name;
  info.comment = mode == Mode::Managed ? kManagedComment : kAppendComment;
  // This column order is the one that kColumns, read_entry and root()'s shape check rely on: path
  // at 0 and blob_ref at 6.
  info.columns = {{"path", "STRING", "path below the volume, / separated"},
                  {"parent", "STRING", "path of the containing folder"},
                  {"name", "STRING", "file or folder name"},
                  {"entry_type", "STRING", "directory or file"},
                  {"size_bytes", "BIGINT", ""},
                  {"mime_type", "STRING", ""},
                  {"blob_ref", "BLOB", "the file's bytes"},
                  {"version", "BIGINT", "changes with every change of the entry"},
                  {"updated_at_ms", "BIGINT", ""}};
  std::lock_guard<std::mutex> lock(mutex_);
  // The table and both of its indexes are made inside a single transaction under mutex_.
  return sql::in_transaction(db_, [&]() -> Status {
    if (auto s = warehouse::local::create_table(db_, "main", info); !s) {
      // A creation error whose message contains "already exists" becomes a 409 conflict; other
      // errors are returned as they are.
      if (s.error().message.find("already exists") != std::string::npos)
        return conflict("Volume " + name + " already exists.");
      return s;
    }
    // Listing pages by folder, folders first ("directory" sorts before "file"), by name.
    std::string q = warehouse::quote_ident(name);
    if (auto s = db_.exec("CREATE INDEX " + warehouse::quote_ident("_fs_list_" + name) + " ON " +
                          q + " (parent, entry_type, name)");
        !s)
      return s;
    // Managed volumes key every row by its path; append volumes rely on the checks of this
    // module alone, as rows written by other means are not deduplicated there.
    std::string unique = mode == Mode::Managed ? "UNIQUE " : "";
    return db_.exec("CREATE " + unique + "INDEX " + warehouse::quote_ident("_fs_path_" + name) +
                    " ON " + q + " (path)");
  });
}

Result<Page> Volumes::list(std::string_view root_id, std::string_view parent_raw,
                           const std::optional<Cursor>& after, std::int64_t page_size) {
  auto parent = normalise_path(parent_raw);
  if (!parent) return parent.error();
  // A page_size of 0 or less means kDefaultPageSize (200); anything above kMaxPageSize is cut to
  // 1000.
  if (page_size <= 0) page_size = kDefaultPageSize;
  page_size = std::min(page_size, kMaxPageSize);
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto r = root(root_id); !r) return r.error();
  if (auto s = require_folder(db_, root_id, parent.value()); !s) return s.error();
  std::string sql =
      std::string("SELECT ") + kColumns + " FROM " + table(root_id) + " WHERE parent = ?1";
  // Keyset paging: the row value (entry_type, name) must sort after the cursor's, in the same
  // order as the ORDER BY, so no OFFSET is needed and rows sorting before the cursor do not shift
  // later pages.
  if (after) sql += " AND (entry_type, name) > (?2, ?3)";
  sql += " ORDER BY entry_type, name LIMIT ?4";
  auto q = db_.prepare(sql);
  if (!q) return q.error();
  q.value().bind(1, parent.value());
  if (after)
    q.value().bind(2, after->after_directory ? kDirectory : kFile).bind(3, after->after_name);
  // Asks for one row more than the page holds; only the presence of that row tells that another
  // page follows.
  q.value().bind(4, page_size + 1);
  Page page;
  int rc;
  while ((rc = q.value().step()) == SQLITE_ROW) page.entries.push_back(read_entry(q.value()));
  if (rc != SQLITE_DONE) return internal_error(db_.last_error());
  // The extra row is dropped and the cursor takes the last kept entry. Example: page_size 2 with
  // entries a, b, c fetches all three, keeps a and b, and next holds b's directory flag and name.
  // Exactly page_size rows leave next empty.
  if (static_cast<std::int64_t>(page.entries.size()) > page_size) {
    page.entries.pop_back();
    const auto& last = page.entries.back();
    page.next = Cursor{last.directory, last.name};
  }
  return page;
}

Result<Entry> Volumes::stat(std::string_view root_id, std::string_view path_raw) {
  auto path = normalise_path(path_raw);
  if (!path) return path.error();
  // The empty path is the volume root, which has no row of its own.
  if (path.value().empty()) return bad_request("The volume itself is not a file.");
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto r = root(root_id); !r) return r.error();
  auto found = find(db_, root_id, path.value());
  if (!found) return found.error();
  if (!found.value()) return not_found("\"" + path.value() + "\" does not exist.");
  return *found.value();
}

Status Volumes::mkdir(std::string_view root_id, std::string_view path_raw) {
  auto path = normalise_path(path_raw);
  if (!path) return path.error();
  if (path.value().empty()) return bad_request("Name the folder to create.");
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto r = root(root_id); !r) return r.error();
  // The parent check, the existence check and the insert share one transaction under mutex_, so
  // two mkdir calls for the same path cannot both insert.
  return sql::in_transaction(db_, [&]() -> Status {
    std::string parent = parent_of(path.value());
    if (auto s = require_folder(db_, root_id, parent); !s) return s;
    auto existing = find(db_, root_id, path.value());
    if (!existing) return existing.error();
    if (existing.value()) return conflict("\"" + path.value() + "\" already exists.");
    // New folders start at version 1, with size 0 and an empty blob_ref, which insert stores as
    // NULL.
    return insert(db_, root_id,
                  Entry{path.value(), parent, name_of(path.value()), true, 0, "", "", 1, now_ms()});
  });
}

Status Volumes::rename(std::string_view root_id, std::string_view old_raw, std::string_view new_raw,
                       std::int64_t version) {
  auto from = normalise_path(old_raw);
  if (!from) return from.error();
  auto to = normalise_path(new_raw);
  if (!to) return to.error();
  if (from.value().empty() || to.value().empty())
    return bad_request("The volume itself cannot be renamed.");
  const std::string& a = from.value();
  const std::string& b = to.value();
  // Refuses to move a folder below itself: "x" to "x/y" fails, while "x" to "xy" passes because
  // the compared prefix includes the slash.
  if (b.size() > a.size() && b.compare(0, a.size() + 1, a + "/") == 0)
    return bad_request("A folder cannot be moved into itself.");
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto r = root(root_id); !r) return r.error();
  return sql::in_transaction(db_, [&]() -> Status {
    auto entry = find(db_, root_id, a);
    if (!entry) return entry.error();
    if (!entry.value()) return not_found("\"" + a + "\" does not exist.");
    // The version is checked before anything else, so a stale caller gets 409 even when the new
    // path equals the old one.
    if (entry.value()->version != version) return stale_version(a);
    // With a matching version, the same source and target is a no-op: no version bump and no
    // timestamp change.
    if (a == b) return {};
    if (auto s = require_folder(db_, root_id, parent_of(b)); !s) return s;
    auto taken = find(db_, root_id, b);
    if (!taken) return taken.error();
    if (taken.value()) return conflict("\"" + b + "\" already exists.");
    const std::int64_t now = now_ms();
    int changed = 0;
    // The version is checked again by the update itself, so two renames that read the same
    // version cannot both win.
    if (auto s = exec_bound(db_,
                            "UPDATE " + table(root_id) +
                                " SET path = ?, parent = ?, name = ?, version = version + 1, "
                                "updated_at_ms = ? WHERE path = ? AND version = ?",
                            {b, parent_of(b), name_of(b), now, a, version}, &changed);
        !s)
      return s;
    // No changed row means the version no longer matched at the moment of the update.
    if (changed != 1) return stale_version(a);
    if (!entry.value()->directory) return {};
    // Everything below the folder moves with it, in the same transaction.
    const std::int64_t cut = static_cast<std::int64_t>(a.size()) + 1;
    return exec_bound(db_,
                      "UPDATE " + table(root_id) +
                          " SET path = ?1 || substr(path, ?2), "
                          "parent = CASE WHEN parent = ?3 THEN ?4 ELSE ?1 || substr(parent, ?2) "
                          "END, version = version + 1 WHERE substr(path, 1, ?5) = ?6",
                      {b + "/", cut + 1, a, b, cut, a + "/"});
  });
}

Status Volumes::remove(std::string_view root_id, std::string_view path_raw, std::int64_t version) {
  auto path = normalise_path(path_raw);
  if (!path) return path.error();
  if (path.value().empty()) return bad_request("The volume itself cannot be deleted here.");
  const std::string& p = path.value();
  std::vector<std::string> refs;
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto r = root(root_id); !r) return r.error();
  auto done = sql::in_transaction(db_, [&]() -> Status {
    auto entry = find(db_, root_id, p);
    if (!entry) return entry.error();
    if (!entry.value()) return not_found("\"" + p + "\" does not exist.");
    if (entry.value()->version != version) return stale_version(p);
    // substr(path, 1, cut) = p + "/" selects only rows below p, not siblings such as "p2".
    const std::int64_t cut = static_cast<std::int64_t>(p.size()) + 1;
    // Blob references of the entry and of everything below it are gathered before the rows are
    // deleted, since afterwards no row would name them. DISTINCT keeps one copy of a reference
    // shared by several rows.
    auto q = db_.prepare("SELECT DISTINCT blob_ref FROM " + table(root_id) +
                         " WHERE blob_ref IS NOT NULL AND (path = ?1 OR substr(path, 1, ?2) = ?3)");
    if (!q) return q.error();
    q.value().bind(1, p).bind(2, cut).bind(3, p + "/");
    while (q.value().step() == SQLITE_ROW) refs.push_back(q.value().column_text(0));
    int changed = 0;
    if (auto s =
            exec_bound(db_, "DELETE FROM " + table(root_id) + " WHERE path = ? AND version = ?",
                       {p, version}, &changed);
        !s)
      return s;
    // The version-guarded delete must remove the entry itself; zero rows means it changed after
    // the read above.
    if (changed != 1) return stale_version(p);
    // Descendants are deleted without a version check; for a file this matches nothing.
    return exec_bound(db_, "DELETE FROM " + table(root_id) + " WHERE substr(path, 1, ?) = ?",
                      {cut, p + "/"});
  });
  // A failed transaction returns before release_objects, so no object is deleted for rows that
  // remain.
  if (!done) return done;
  // The rows are gone; bytes that nothing else refers to go too. Failing here leaves only
  // unreferenced bytes behind, never a row without its bytes.
  (void)release_objects(refs);
  return {};
}

Status Volumes::release_objects(const std::vector<std::string>& refs) {
  if (refs.empty()) return {};
  // The set drops duplicate references. Each reference found in use is erased from it, and
  // whatever remains after the scan is deleted from the store.
  std::set<std::string> unused(refs.begin(), refs.end());
  // Any BLOB column of any table of the project may share an object (same bytes, name and
  // type give the same object).
  auto schemas = wh_->list_schemas(project_);
  if (!schemas) return schemas.error();
  for (const auto& schema : schemas.value()) {
    // Stops scanning further schemas once every reference has been found in use.
    if (unused.empty()) break;
    auto file = wh_->schema_file(project_, schema.name);
    if (!file) return file.error();
    std::optional<sql::Database> other;
    // The default schema reuses db_, which both callers still hold mutex_ for. Other schemas are
    // opened just for this scan and closed when other goes out of scope at the end of the
    // iteration.
    sql::Database* db = &db_;
    if (schema.name != warehouse::LocalWarehouse::kDefaultSchema) {
      auto opened = sql::Database::open(file.value());
      if (!opened) return opened.error();
      other.emplace(std::move(opened.value()));
      db = &*other;
    }
    auto q = db->prepare("SELECT name FROM _vexa_tables");
    if (!q) return q.error();
    std::vector<std::string> tables;
    while (q.value().step() == SQLITE_ROW) tables.push_back(q.value().column_text(0));
    for (const auto& t : tables) {
      auto info = warehouse::local::read_table(*db, "main", t);
      // Tables whose description cannot be read, or that have none, are skipped.
      if (!info || !info.value()) continue;
      // Partition columns are searched as well as ordinary ones, since either kind can be a BLOB
      // column holding a reference.
      for (const auto* group : {&info.value()->columns, &info.value()->partition_columns})
        for (const auto& c : *group) {
          if (c.data_type != "BLOB") continue;
          // Runs one lookup per remaining reference and BLOB column. The iterator takes erase's
          // return value, so removing while iterating stays valid.
          for (auto it = unused.begin(); it != unused.end();) {
            auto used = db->prepare("SELECT 1 FROM " + warehouse::quote_ident(t) + " WHERE " +
                                    warehouse::quote_ident(c.name) + " = ? LIMIT 1");
            if (!used) return used.error();
            used.value().bind(1, *it);
            if (used.value().step() == SQLITE_ROW)
              it = unused.erase(it);
            else
              ++it;
          }
        }
    }
  }
  blobs::ObjectStore store(object_dir_);
  // Only references that parse and name this warehouse and this project are removed from the
  // store, and a failed removal is ignored.
  for (const auto& ref : unused) {
    auto parsed = blobs::parse_reference(ref);
    if (parsed && parsed.value().warehouse == wh_->name() && parsed.value().project == project_)
      (void)store.remove(parsed.value().id);
  }
  return {};
}

Result<std::vector<std::string>> Volumes::add_files(
    std::string_view root_id, std::string_view parent_raw, const std::vector<IncomingFile>& files,
    OnConflict on_conflict, const std::function<void(std::size_t)>& progress) {
  auto parent = normalise_path(parent_raw);
  if (!parent) return parent.error();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto r = root(root_id); !r) return r.error();
    if (auto s = require_folder(db_, root_id, parent.value()); !s) return s.error();
  }
  blobs::ObjectStore store(object_dir_);
  std::vector<std::string> placed;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    // Each relative path is normalised on its own; its segments may name folders that do not exist
    // yet.
    auto rel = normalise_path(f.relative_path);
    if (!rel) return rel.error();
    // An error on one file returns at once; files placed in earlier iterations keep their rows.
    if (rel.value().empty()) return bad_request("An uploaded file has no name.");
    std::string target = join(parent.value(), rel.value());
    // The bytes go into the store first (outside the lock: hashing a large file takes a while);
    // the rows follow in one transaction, so a file is listed only once its bytes are there.
    std::string name = name_of(target);
    // The store is given the name from the relative path, before any " (n)" numbering.
    auto object = store.put_file(f.spooled, f.mime_type, name);
    if (!object) return object.error();
    std::string ref = blobs::Reference{wh_->name(), project_, object.value().id}.text();
    std::string final_path;
    // This lock lasts until the end of the iteration, covering the transaction and any
    // release_objects call.
    std::lock_guard<std::mutex> lock(mutex_);
    auto saved = sql::in_transaction(db_, [&]() -> Status {
      // Intermediate folders of the relative path, made as needed.
      std::string folder = parent_of(target);
      std::vector<std::string> missing;
      // Walks up from the file's folder until it reaches the upload's parent, stopping at the
      // first folder that exists. Example: parent "a", relative path "b/c/d.txt": checks "a/b/c",
      // then "a/b". If neither exists, both are recorded and then inserted in reverse, "a/b"
      // before "a/b/c", so each insert's parent already exists.
      for (std::string p = folder; p.size() > parent.value().size(); p = parent_of(p)) {
        auto e = find(db_, root_id, p);
        if (!e) return e.error();
        if (e.value()) {
          if (!e.value()->directory) return conflict("\"" + p + "\" is a file, not a folder.");
          break;
        }
        missing.push_back(p);
      }
      const std::int64_t now = now_ms();
      for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (auto s = insert(db_, root_id,
                            Entry{*it, parent_of(*it), name_of(*it), true, 0, "", "", 1, now});
            !s)
          return s;
      // Tries the target first, then "name (1).ext" up to "name (9999).ext" in the same folder; if
      // that last one is also taken, the file fails. With Refuse, the first taken name fails the
      // file.
      std::string candidate = target;
      for (int n = 1;; ++n) {
        auto e = find(db_, root_id, candidate);
        if (!e) return e.error();
        if (!e.value()) break;
        if (on_conflict == OnConflict::Refuse)
          return conflict("\"" + candidate + "\" already exists; it was not overwritten.");
        if (n > 9999) return conflict("No free name for \"" + target + "\".");
        candidate = join(folder, numbered(name, n));
      }
      final_path = candidate;
      return insert(db_, root_id,
                    Entry{candidate, folder, name_of(candidate), false, object.value().size,
                          f.mime_type, ref, 1, now});
    });
    // When the transaction fails, the object just stored is released. release_objects deletes it
    // only if no BLOB column names it, since identical bytes may already back another row.
    if (!saved) {
      (void)release_objects({ref});
      return saved.error();
    }
    placed.push_back(final_path);
    // progress receives the number of files placed so far, starting at 1.
    if (progress) progress(i + 1);
  }
  return placed;
}

}  // namespace dravik::filebrowser
