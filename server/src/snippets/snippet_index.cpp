/*
 * Keeps a SQLite index of the snippets found in .sql files under one root, and serves listing,
 * search and detail from it. Each public query first calls refresh, which walks the tree through a
 * cache of folder listings. refresh compares each file's modification time and size with what
 * snippet_files recorded, drops vanished files and reindexes changed ones, one transaction per
 * file. A snippet's row lives in snippets and its searchable text in snippets_fts under the same
 * rowid (snippets.seq), so every delete or insert touches both. Ids are hashes of name and SQL,
 * and detail still accepts the path-based form.
 */
#include "snippets/snippet_index.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "snippets/extract.h"

namespace dravik::snippets {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Nanoseconds since the file clock's epoch, or 0 with ec set on failure.
std::int64_t mtime_ns(const fs::path& p, std::error_code& ec) {
  auto t = fs::last_write_time(p, ec);
  if (ec) return 0;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Formats seconds as UTC ISO 8601, so 0 gives 1970-01-01T00:00:00Z.
std::string iso_time(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string lower_ascii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx).
std::size_t codepoints(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Collapses each whitespace run to one space and drops leading and trailing whitespace. It then
// cuts the text to 200 code points plus an ellipsis.
std::string preview(const std::string& sql) {
  std::string out;
  bool space = false;
  for (char c : sql) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  if (codepoints(out) <= 200) return out;
  std::size_t n = 0, i = 0;
  for (; i < out.size(); ++i)
    if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80 && ++n > 200) break;
  return out.substr(0, i) + "…";
}

// The column order here is the order read_row reads by index, so both must change together.
const char* const kSelect =
    "SELECT s.id, s.file_path, s.name, s.description, s.keywords_json, s.tables_json, "
    "s.partition_json, s.has_date_literal, s.rewrite_policy, s.sql_text, s.updated_at "
    "FROM snippets s";

struct Row {
  std::string id, file_path, name, description;
  Json keywords, tables, partitions;
  bool has_date = false;
  std::string rewrite, sql;
  std::int64_t updated_at = 0;
};

Row read_row(sql::Statement& q) {
  Row r;
  r.id = q.column_text(0);
  r.file_path = q.column_text(1);
  r.name = q.column_text(2);
  r.description = q.column_text(3);
  // Bad stored JSON becomes a discarded value rather than failing the read.
  r.keywords = Json::parse(q.column_text(4), nullptr, false);
  r.tables = Json::parse(q.column_text(5), nullptr, false);
  r.partitions = Json::parse(q.column_text(6), nullptr, false);
  r.has_date = q.column_int(7) != 0;
  r.rewrite = q.column_text(8);
  r.sql = q.column_text(9);
  r.updated_at = q.column_int(10);
  return r;
}

// Joins the string elements of a JSON array, each followed by a space; anything other than an
// array gives an empty string.
std::string words_of(const Json& list) {
  std::string out;
  if (!list.is_array()) return out;
  for (const auto& w : list)
    if (w.is_string()) out += w.get<std::string>() + ' ';
  return out;
}

// A summary carries description only when it is non-empty.
Json summary(const Row& r) {
  Json j = {{"id", r.id}, {"snippetName", r.name}, {"tables", r.tables}, {"filePath", r.file_path}};
  if (!r.description.empty()) j["description"] = r.description;
  return j;
}

Json detail_json(const Row& r) {
  Json j = {{"id", r.id},
            {"snippetName", r.name},
            {"filePath", r.file_path},
            {"description", r.description},
            {"tables", r.tables},
            {"partitionFields", r.partitions},
            {"keywords", r.keywords},
            {"hasDateLiteral", r.has_date},
            {"sqlText", r.sql},
            {"updatedAt", iso_time(r.updated_at)}};
  if (!r.rewrite.empty()) j["rewritePolicy"] = r.rewrite;
  return j;
}

// An unkeyed 12-byte BLAKE2b hash (libsodium's generic hash) written as 24 lowercase hex
// characters.
std::string hex_hash(const std::string& key) {
  unsigned char hash[12];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(key.data()),
                     key.size(), nullptr, 0);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : hash) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

}  // namespace

// The occurrence number separates identical name-and-SQL pairs within one file, so each copy gets
// its own hash.
std::string snippet_id(const std::string& name, const std::string& sql_text, int occurrence) {
  // The "s" keeps these ids apart from the path-made ones, which are bare hashes.
  return "s" + hex_hash(name + '\n' + sql_text + '\n' + std::to_string(occurrence));
}

// Builds ids from file path, name and the name's occurrence within the file; detail still resolves
// these.
std::string path_snippet_id(const std::string& file_path, const std::string& name, int occurrence) {
  return hex_hash(file_path + '\n' + name + '\n' + std::to_string(occurrence));
}

SnippetIndex::SnippetIndex(AppDb& db, fs::path sql_root, PartitionLookup partitions)
    : db_(db), root_(std::move(sql_root)), partitions_(std::move(partitions)) {}

Status SnippetIndex::index_file(sql::Database& d, const std::string& rel, std::int64_t mtime,
                                std::int64_t size, const std::string& content) {
  // Extraction happens before the transaction opens, so parsing never holds it.
  auto extracted = extract_snippets(content);
  return sql::in_transaction(d, [&]() -> Status {
    // The full-text rows are removed first, while the snippets rows still supply their seq values.
    auto drop_fts = d.prepare(
        "DELETE FROM snippets_fts WHERE rowid IN (SELECT seq FROM snippets WHERE file_path = ?)");
    if (!drop_fts) return drop_fts.error();
    drop_fts.value().bind(1, rel);
    if (drop_fts.value().step() != SQLITE_DONE) return internal_error(d.last_error());
    auto drop = d.prepare("DELETE FROM snippets WHERE file_path = ?");
    if (!drop) return drop.error();
    drop.value().bind(1, rel);
    if (drop.value().step() != SQLITE_DONE) return internal_error(d.last_error());
    // The file's stamp is written in the same transaction as its snippets, so a failure keeps both
    // the old stamp and the old rows.
    auto file = d.prepare(
        "INSERT INTO snippet_files(path, mtime_ns, size) VALUES (?, ?, ?) "
        "ON CONFLICT(path) DO UPDATE SET mtime_ns = excluded.mtime_ns, size = excluded.size");
    if (!file) return file.error();
    file.value().bind(1, rel).bind(2, mtime).bind(3, size);
    if (file.value().step() != SQLITE_DONE) return internal_error(d.last_error());

    // seen counts identical name-and-SQL pairs within this file to give each copy its own
    // occurrence number.
    std::map<std::string, int> seen;
    int ordinal = 0;
    for (const auto& s : extracted) {
      // The same snippet copied into two files gets a second id in the file indexed later.
      auto id = free_id(d, snippet_id(s.name, s.sql_text, seen[s.name + '\n' + s.sql_text]++));
      if (!id) return id.error();
      Json partitions = Json::array();
      // A table's partition column counts only when the snippet's SQL uses it as a whole
      // identifier, and each is listed once.
      if (partitions_) {
        for (const auto& table : s.tables)
          for (const auto& column : partitions_(table))
            if (uses_identifier(s.sql_text, column) &&
                std::find(partitions.begin(), partitions.end(), column) == partitions.end())
              partitions.push_back(column);
      }
      auto ins = d.prepare(
          "INSERT INTO snippets(id, file_path, ordinal, name, description, keywords_json, "
          "tables_json, partition_json, has_date_literal, rewrite_policy, sql_text, updated_at) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
      if (!ins) return ins.error();
      Json keywords = s.keywords, tables = s.tables;
      // ordinal keeps file order for listing, and updated_at is the file's modification time in
      // whole seconds.
      ins.value()
          .bind(1, id.value())
          .bind(2, rel)
          .bind(3, std::int64_t{ordinal++})
          .bind(4, s.name)
          .bind(5, s.description)
          .bind(6, keywords.dump())
          .bind(7, tables.dump())
          .bind(8, partitions.dump())
          .bind(9, std::int64_t{s.has_date_literal ? 1 : 0})
          .bind(10, s.rewrite_policy)
          .bind(11, s.sql_text)
          .bind(12, mtime / 1'000'000'000);
      if (ins.value().step() != SQLITE_DONE) return internal_error(d.last_error());
      // The FTS row shares this rowid, which is how searches join it back and how deletes find it.
      std::int64_t seq = d.last_insert_rowid();
      std::string words;
      // Keywords and tables are stored as space-separated words so the full-text index and instr
      // can see them.
      for (const auto& k : s.keywords) words += k + ' ';
      std::string table_words;
      for (const auto& t : s.tables) table_words += t + ' ';
      auto fts = d.prepare(
          "INSERT INTO snippets_fts(rowid, name, description, keywords, tables, sql_text) "
          "VALUES (?, ?, ?, ?, ?, ?)");
      if (!fts) return fts.error();
      fts.value()
          .bind(1, seq)
          .bind(2, s.name)
          .bind(3, s.description)
          .bind(4, words)
          .bind(5, table_words)
          .bind(6, s.sql_text);
      if (fts.value().step() != SQLITE_DONE) return internal_error(d.last_error());
    }
    return {};
  });
}

// Tries wanted, then wanted-2, wanted-3 and so on, until no snippets row holds the id. It runs
// inside the caller's transaction, so rows already inserted for the same file count.
Result<std::string> SnippetIndex::free_id(sql::Database& d, const std::string& wanted) {
  for (int n = 1;; ++n) {
    std::string id = n == 1 ? wanted : wanted + "-" + std::to_string(n);
    auto q = d.prepare("SELECT 1 FROM snippets WHERE id = ?");
    if (!q) return q.error();
    q.value().bind(1, id);
    int rc = q.value().step();
    if (rc == SQLITE_DONE) return id;
    if (rc != SQLITE_ROW) return internal_error(d.last_error());
  }
}

Status SnippetIndex::drop_file(const std::string& rel) {
  // Removes FTS rows, snippet rows and the file record in one transaction, FTS first for the same
  // reason as in index_file.
  return db_.with([&](sql::Database& d) -> Status {
    return sql::in_transaction(d, [&]() -> Status {
      for (const char* sql :
           {"DELETE FROM snippets_fts WHERE rowid IN (SELECT seq FROM snippets WHERE "
            "file_path = ?)",
            "DELETE FROM snippets WHERE file_path = ?",
            "DELETE FROM snippet_files WHERE path = ?"}) {
        auto st = d.prepare(sql);
        if (!st) return st.error();
        st.value().bind(1, rel);
        if (st.value().step() != SQLITE_DONE) return internal_error(d.last_error());
      }
      return {};
    });
  });
}

void SnippetIndex::scan_dir(const std::string& rel_dir, std::int64_t now_ns,
                            std::map<std::string, std::pair<std::int64_t, std::int64_t>>& out) {
  // rel_dir uses '/' separators and is empty for the root.
  const fs::path dir = rel_dir.empty() ? root_ : root_ / fs::path(rel_dir);
  std::error_code ec;
  std::int64_t mtime = mtime_ns(dir, ec);
  // A folder that is gone loses its cached listing and contributes nothing to the walk.
  if (ec || !fs::is_directory(dir, ec)) {
    dirs_.erase(rel_dir);
    return;
  }
  auto cached = dirs_.find(rel_dir);
  // A folder changed within the last second may change again without its time moving (the
  // clock's granularity), so its listing is trusted only once it has been quiet that long.
  bool fresh =
      cached == dirs_.end() || cached->second.mtime_ns != mtime || now_ns - mtime < 1'000'000'000;
  // For example, a folder written 0.4 s before now is listed again on every refresh until it is a
  // second old.
  if (fresh) {
    DirListing listing;
    listing.mtime_ns = mtime;
    for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      std::string name = it->path().filename().string();
      // Only subfolders and regular .sql files are recorded; a listing error ends this folder's
      // walk early.
      if (it->is_directory(e2))
        listing.subdirs.push_back(name);
      else if (it->is_regular_file(e2) && it->path().extension() == ".sql")
        listing.sql_files.push_back(name);
    }
    cached = dirs_.insert_or_assign(rel_dir, std::move(listing)).first;
  }
  const std::string prefix = rel_dir.empty() ? "" : rel_dir + '/';
  for (const auto& name : cached->second.sql_files) {
    std::error_code e2;
    fs::path p = dir / name;
    std::int64_t m = mtime_ns(p, e2);
    // Files are checked on every refresh even when the listing is cached, because editing a file
    // in place need not change its folder's time.
    auto size = static_cast<std::int64_t>(fs::file_size(p, e2));
    // A file whose size cannot be read is left out of the walk, and refresh then treats it as
    // removed.
    if (!e2) out[prefix + name] = {m, size};
  }
  // Copied: the recursion may replace this folder's entry.
  const std::vector<std::string> subdirs = cached->second.subdirs;
  for (const auto& name : subdirs) scan_dir(prefix + name, now_ns, out);
}

Status SnippetIndex::refresh() {
  // refresh_mutex_ serialises refreshes; files_, files_loaded_ and dirs_ are touched only under it
  // here.
  std::lock_guard<std::mutex> lock(refresh_mutex_);
  // The recorded stamps are loaded from snippet_files once per index object and then kept in
  // memory.
  if (!files_loaded_) {
    auto known =
        db_.with([&](sql::Database& d)
                     -> Result<std::map<std::string, std::pair<std::int64_t, std::int64_t>>> {
          auto q = d.prepare("SELECT path, mtime_ns, size FROM snippet_files");
          if (!q) return q.error();
          std::map<std::string, std::pair<std::int64_t, std::int64_t>> out;
          int rc;
          while ((rc = q.value().step()) == SQLITE_ROW)
            out[q.value().column_text(0)] = {q.value().column_int(1), q.value().column_int(2)};
          if (rc != SQLITE_DONE) return internal_error(d.last_error());
          return out;
        });
    if (!known) return known.error();
    files_ = std::move(known.value());
    files_loaded_ = true;
  }
  // What the folder holds now.
  std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         fs::file_time_type::clock::now().time_since_epoch())
                         .count();
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> disk;
  scan_dir("", now, disk);

  // A file known but no longer on disk is dropped from the database before its in-memory entry
  // goes.
  for (auto it = files_.begin(); it != files_.end();) {
    if (disk.count(it->first)) {
      ++it;
      continue;
    }
    if (auto s = drop_file(it->first); !s) return s;
    it = files_.erase(it);
  }
  for (const auto& [rel, stamp] : disk) {
    auto it = files_.find(rel);
    // A file is reindexed only when it is new or its (mtime, size) pair differs from the recorded
    // one.
    if (it != files_.end() && it->second == stamp) continue;
    std::ifstream in(root_ / fs::path(rel), std::ios::binary);
    if (!in) continue;  // gone or unreadable since the walk: the next refresh sees it again
    std::ostringstream text;
    text << in.rdbuf();
    auto s = db_.with([&](sql::Database& d) {
      return index_file(d, rel, stamp.first, stamp.second, text.str());
    });
    // A failed index_file stops the refresh before files_ records that file, so the next refresh
    // tries it again.
    if (!s) return s;
    files_[rel] = stamp;
  }
  return {};
}

Result<Json> SnippetIndex::list(std::int64_t offset, std::int64_t limit) {
  if (auto s = refresh(); !s) return s.error();
  offset = std::max<std::int64_t>(0, offset);
  // A negative offset becomes 0, and limit is kept within 1 to 500.
  limit = std::clamp<std::int64_t>(limit, 1, 500);
  return db_.with([&](sql::Database& d) -> Result<Json> {
    auto count = d.prepare("SELECT count(*) FROM snippets");
    if (!count) return count.error();
    if (count.value().step() != SQLITE_ROW) return internal_error(d.last_error());
    std::int64_t total = count.value().column_int(0);
    auto q = d.prepare(std::string(kSelect) + " ORDER BY s.file_path, s.ordinal LIMIT ? OFFSET ?");
    if (!q) return q.error();
    q.value().bind(1, limit).bind(2, offset);
    Json items = Json::array();
    int rc;
    while ((rc = q.value().step()) == SQLITE_ROW) items.push_back(summary(read_row(q.value())));
    if (rc != SQLITE_DONE) return internal_error(d.last_error());
    // hasMore compares the rows up to this page with the total; for example, offset 100 with 50
    // items of 180 gives true.
    std::int64_t loaded = offset + static_cast<std::int64_t>(items.size());
    return Json{{"snippets", items}, {"total", total}, {"hasMore", loaded < total}};
  });
}

Result<Json> SnippetIndex::search(const std::string& query, std::int64_t top_k) {
  if (auto s = refresh(); !s) return s.error();
  // top_k is kept within 1 to 100.
  top_k = std::clamp<std::int64_t>(top_k, 1, 100);
  std::vector<std::string> terms;
  {
    std::istringstream in(query);
    std::string t;
    // Terms are split on whitespace, lowercased (ASCII only) and kept once each.
    while (in >> t)
      if (std::find(terms.begin(), terms.end(), lower_ascii(t)) == terms.end())
        terms.push_back(lower_ascii(t));
  }
  // A query of only whitespace answers an empty array without touching the database.
  if (terms.empty()) return Json::array();
  // Terms of three characters or more go to the trigram index as quoted phrases (so nothing in
  // them is query syntax); shorter ones, which trigrams cannot find, are matched as substrings.
  std::string match;
  std::vector<std::string> short_terms;
  for (const auto& t : terms) {
    if (codepoints(t) >= 3) {
      std::string phrase = "\"";
      // Inside a phrase a double quote is doubled, as the FTS5 string syntax requires.
      for (char c : t) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
      // Space-separated phrases are all required by FTS5.
      match += (match.empty() ? "" : " ") + phrase + "\"";
    } else {
      short_terms.push_back(t);
    }
  }
  // Substrings are looked for in the index's plain columns (keywords and tables as words).
  static const char* const kSearched[] = {"f.name", "f.description", "f.keywords", "f.tables",
                                          "f.sql_text"};
  std::string sql = std::string(kSelect) + " JOIN snippets_fts f ON f.rowid = s.seq WHERE 1";
  if (!match.empty()) sql += " AND snippets_fts MATCH ?";
  // Each short term adds its own AND group, so every short term must occur in at least one of the
  // five columns.
  for (std::size_t i = 0; i < short_terms.size(); ++i) {
    sql += " AND (";
    for (std::size_t k = 0; k < std::size(kSearched); ++k)
      sql += std::string(k ? " OR " : "") + "instr(lower(" + kSearched[k] + "), ?) > 0";
    sql += ")";
  }
  return db_.with([&](sql::Database& d) -> Result<Json> {
    auto q = d.prepare(sql);
    if (!q) return q.error();
    int index = 1;
    if (!match.empty()) q.value().bind(index++, match);
    for (const auto& t : short_terms)
      for (std::size_t k = 0; k < std::size(kSearched); ++k) q.value().bind(index++, t);
    struct Hit {
      Row row;
      double score;
      std::string reason;
    };
    std::vector<Hit> hits;
    int rc;
    while ((rc = q.value().step()) == SQLITE_ROW) {
      Row r = read_row(q.value());
      // Scoring tests every term, long or short, against name, keywords, tables, description and
      // SQL, with weights 5, 3, 2, 2 and 1.
      const std::pair<const char*, std::pair<std::string, double>> fields[] = {
          {"name", {lower_ascii(r.name), 5}},
          {"keywords", {lower_ascii(words_of(r.keywords)), 3}},
          {"tables", {lower_ascii(words_of(r.tables)), 2}},
          {"description", {lower_ascii(r.description), 2}},
          {"sql", {lower_ascii(r.sql), 1}},
      };
      double score = 0;
      std::vector<std::string> reasons;
      for (const auto& [field, text_weight] : fields) {
        bool any = false;
        for (const auto& t : terms)
          if (text_weight.first.find(t) != std::string::npos) {
            score += text_weight.second;
            any = true;
          }
        if (any) reasons.push_back(field);
      }
      std::string reason;
      for (const auto& x : reasons) reason += (reason.empty() ? "" : ",") + x;
      // Dividing by 13 (the sum of the weights) times the term count keeps the score between 0 and
      // 1. For example, two terms of which one matches only name and SQL give (5+1)/26 ≈ 0.23.
      hits.push_back({std::move(r), score / (13.0 * static_cast<double>(terms.size())), reason});
    }
    if (rc != SQLITE_DONE) return internal_error(d.last_error());
    // Among equal scores, stable_sort keeps the order in which the query returned the rows.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const Hit& a, const Hit& b) { return a.score > b.score; });
    Json out = Json::array();
    // Every matching row is ranked in memory, and only the first top_k are returned.
    for (std::size_t i = 0; i < hits.size() && static_cast<std::int64_t>(i) < top_k; ++i) {
      Json j = summary(hits[i].row);
      j["score"] = hits[i].score;
      j["sqlPreview"] = preview(hits[i].row.sql);
      j["matchReason"] = hits[i].reason;
      out.push_back(std::move(j));
    }
    return out;
  });
}

Result<Json> SnippetIndex::detail(const std::string& id) {
  if (auto s = refresh(); !s) return s.error();
  return db_.with([&](sql::Database& d) -> Result<Json> {
    auto q = d.prepare(std::string(kSelect) + " WHERE s.id = ?");
    if (!q) return q.error();
    q.value().bind(1, id);
    int rc = q.value().step();
    if (rc == SQLITE_ROW) return detail_json(read_row(q.value()));
    if (rc != SQLITE_DONE) return internal_error(d.last_error());
    // References saved while ids were made from the file path still open their snippet.
    auto all = d.prepare("SELECT id, file_path, name FROM snippets ORDER BY file_path, ordinal");
    if (!all) return all.error();
    // Replays path_snippet_id in file and ordinal order, counting occurrences of each (path, name)
    // pair, until a generated id equals the requested one.
    std::map<std::pair<std::string, std::string>, int> seen;
    std::string found;
    while ((rc = all.value().step()) == SQLITE_ROW) {
      std::string path = all.value().column_text(1), name = all.value().column_text(2);
      if (path_snippet_id(path, name, seen[{path, name}]++) == id) {
        found = all.value().column_text(0);
        break;
      }
    }
    // Breaking out on a match leaves rc as SQLITE_ROW, which is not an error here.
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return internal_error(d.last_error());
    if (!found.empty()) {
      auto again = d.prepare(std::string(kSelect) + " WHERE s.id = ?");
      if (!again) return again.error();
      again.value().bind(1, found);
      if (again.value().step() == SQLITE_ROW) return detail_json(read_row(again.value()));
    }
    // The id is cut to 64 characters in the message.
    return not_found("Snippet " + id.substr(0, 64) + " does not exist.");
  });
}

}  // namespace dravik::snippets
