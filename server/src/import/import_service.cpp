/*
 * Runs file imports as persistent tasks. Each task is a row of import_tasks with its target, mode,
 * state, progress and an appended log, and its id is queued in memory for worker threads.
 * create_task validates the request and queues it; a worker pops the id and registers a cancel
 * flag in running_. run() then loads rows (run_rows) or whole files (run_blobs) inside one write
 * transaction, committed only when everything was stored. mutex_ guards queue_, running_,
 * stopping_ and last_sweep_; cv_ wakes workers and a waiting delete_task.
 */
#include "import/import_service.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <sstream>

#include "import/table_shape.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/random.h"
#include "warehouse/local_engine.h"
#include "warehouse/names.h"

namespace dravik::imports {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Stops a task's scan once this many values were rejected: enough to fix a file by.
constexpr std::size_t kMaxRejected = 100;

using util::now_ms;

// Formats epoch milliseconds as UTC ISO 8601 with milliseconds. Example: 1500 ms past a minute
// becomes seconds 01 and fraction .500.
std::string iso_time(std::int64_t ms) {
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000));
  return buf;
}

// Local wall-clock time to the second, used as the prefix of every log line.
std::string log_time() {
  std::time_t secs = std::time(nullptr);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string new_task_id() { return "imp_" + std::to_string(now_ms()) + "_" + util::random_hex(8); }

// Ids are checked before any query. An id that is empty, longer than 64 characters or holds
// anything but letters, digits and underscores reads as an unknown task.
bool valid_task_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Keeps the leading identifier of a column type in upper case and drops any arguments:
// "decimal(10,2)" gives "DECIMAL", and "Blob" gives "BLOB".
std::string base_type(std::string_view type) {
  std::string out;
  for (char c : type) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) break;
    out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return out;
}

// Missing or non-string fields read as empty, so the validation below treats them as absent.
std::string str_field(const Json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Case-insensitive, and the first match wins. The pointer points into t.columns, so subtracting
// data() gives the column's index.
const warehouse::ColumnInfo* find_column(const warehouse::TableInfo& t, std::string_view name) {
  for (const auto& c : t.columns)
    if (iequals(c.name, name)) return &c;
  return nullptr;
}

// Binds one converted value; SQLite copies what it needs.
void bind_value(sqlite3_stmt* st, int index, const warehouse::Value& v) {
  // Each alternative maps to the matching SQLite bind; monostate becomes SQL NULL.
  if (std::holds_alternative<std::monostate>(v)) {
    sqlite3_bind_null(st, index);
  } else if (auto* i = std::get_if<std::int64_t>(&v)) {
    sqlite3_bind_int64(st, index, *i);
  } else if (auto* d = std::get_if<double>(&v)) {
    sqlite3_bind_double(st, index, *d);
  } else if (auto* s = std::get_if<std::string>(&v)) {
    sqlite3_bind_text(st, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
  } else if (auto* b = std::get_if<warehouse::Blob>(&v)) {
    sqlite3_bind_blob(st, index, b->bytes.data(), static_cast<int>(b->bytes.size()),
                      SQLITE_TRANSIENT);
  }
}

// The table's write transaction; rolled back unless committed.
class WriteTransaction {
 public:
  explicit WriteTransaction(sql::Database& db) : db_(db) {}
  ~WriteTransaction() {
    if (open_) (void)db_.exec("ROLLBACK");
  }
  // BEGIN IMMEDIATE takes the write lock at once, so a competing writer fails here rather than at
  // the first insert. open_ is set only if this succeeded.
  Status begin() {
    auto s = db_.exec("BEGIN IMMEDIATE");
    open_ = s.ok();
    return s;
  }
  // A failed COMMIT leaves open_ set, so the destructor still rolls back.
  Status commit() {
    auto s = db_.exec("COMMIT");
    if (s) open_ = false;
    return s;
  }

 private:
  sql::Database& db_;
  bool open_ = false;
};

}  // namespace

// The stored form of a task, as create_task checks it and load() reads it back. Row imports use
// file_id and blob imports use file_ids. blob_mapping names the content column and the optional
// name, MIME type and size columns.
struct ImportService::Task {
  std::string id;
  std::string file_id;
  std::vector<std::string> file_ids;
  std::string file_name;
  std::string file_type;
  std::string target_project;
  std::string target_table;
  std::string import_mode;
  std::string ddl;
  std::string connection_id;
  Json blob_mapping;
};

// Uploads are kept in an uploads directory under the configured directory.
ImportService::ImportService(AppDb& db, connections::Registry& connections, ImportSettings settings)
    : db_(db),
      connections_(connections),
      settings_(std::move(settings)),
      uploads_(settings_.dir / "uploads") {}

ImportService::~ImportService() { shutdown(); }

// Marks interrupted tasks failed before any worker starts. The queue lives only in memory, so
// tasks left pending or running by the last stop would never be picked up again.
Status ImportService::start() {
  if (auto s = uploads_.prepare(); !s) return s;
  auto s = db_.with([&](sql::Database& d) -> Status {
    auto st = d.prepare(
        "UPDATE import_tasks SET status = 'failed', completed_at = ?, error = ?, "
        "log = log || ? WHERE status IN ('pending', 'running')");
    if (!st) return st.error();
    const std::string reason =
        "The server stopped before this import finished; nothing was imported. Start the "
        "import again.";
    st.value()
        .bind(1, now_ms())
        .bind(2, reason)
        .bind(3, "[" + log_time() + "] ERROR " + reason + "\n");
    if (st.value().step() != SQLITE_DONE) return internal_error(d.last_error());
    return {};
  });
  // A read-only database still lets the server start and report itself; its tasks stay as the
  // last run left them until the database can be written again.
  if (!s)
    log::error("import tasks interrupted by the last stop could not be marked failed: " +
               s.error().message);
  // Keeps every upload still named by a task row, whatever the task's status.
  uploads_.sweep(settings_.upload_ttl, uploads_in_use());
  last_sweep_ = std::chrono::steady_clock::now();
  // At least one worker runs, even when the setting is zero.
  for (std::size_t i = 0; i < std::max<std::size_t>(1, settings_.workers); ++i)
    threads_.emplace_back([this] { worker(); });
  return {};
}

// A second call returns at once. Otherwise it flags every running task, so its run stops at the
// next check and rolls back, then joins the workers. Tasks still queued stay pending in the
// database, and the next start() marks them failed.
void ImportService::shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
    for (auto& [id, flag] : running_) *flag = true;
  }
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

void ImportService::sweep_uploads() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto now = std::chrono::steady_clock::now();
    // Runs at most once per ten minutes; the sweep itself runs outside mutex_ because it queries
    // the database.
    if (now - last_sweep_ < std::chrono::minutes(10)) return;
    last_sweep_ = now;
  }
  uploads_.sweep(settings_.upload_ttl, uploads_in_use());
}

// Collects every file id that a task row names, either as its single file or in a blob task's JSON
// list; lists that do not parse are skipped.
std::set<std::string> ImportService::uploads_in_use() {
  return db_.with([&](sql::Database& d) {
    std::set<std::string> ids;
    auto st = d.prepare("SELECT file_id, file_ids FROM import_tasks");
    if (!st) return ids;
    while (st.value().step() == SQLITE_ROW) {
      ids.insert(st.value().column_text(0));
      auto list = Json::parse(st.value().column_text(1), nullptr, false);
      if (list.is_array())
        for (const auto& v : list)
          if (v.is_string()) ids.insert(v.get<std::string>());
    }
    return ids;
  });
}

// Reads the header plus up to `rows` rows: rows = 5 returns at most six arrays, the first of them
// the header.
Result<Json> ImportService::preview(const std::string& file_id, std::size_t rows) {
  auto up = uploads_.get(file_id);
  if (!up) return up.error();
  auto reader =
      open_reader(up.value().file, format_for_name(up.value().file_name), settings_.limits);
  if (!reader) return reader.error();
  Json sample = Json::array();
  Row row;
  while (sample.size() < rows + 1) {
    auto more = reader.value()->next(row);
    if (!more) return more.error();
    if (!more.value()) break;
    Json cells = Json::array();
    for (const auto& c : row) cells.push_back(c ? Json(*c) : Json(nullptr));
    sample.push_back(std::move(cells));
  }
  if (sample.empty()) return bad_request("The file is empty: it has no header row.");
  return Json{{"fileId", file_id},
              {"fileName", up.value().file_name},
              {"fileSize", up.value().size},
              {"sampleData", std::move(sample)}};
}

// Nothing is written until every check passes. The checks run in this order: format and mode,
// names, connection and project, uploads, then the target table.
Result<Json> ImportService::create_task(const Json& body) {
  if (!body.is_object()) return bad_request("The task must be a JSON object.");
  Task t;
  t.file_type = str_field(body, "fileType");
  t.import_mode = str_field(body, "importMode");
  t.target_project = warehouse::trim(str_field(body, "targetProject"));
  t.target_table = warehouse::trim(str_field(body, "targetTable"));
  t.connection_id = str_field(body, "connectionId");
  t.ddl = str_field(body, "ddl");
  t.file_name = str_field(body, "fileName");
  // fileType only chooses between the blob path and the row path. Row files are read by whichever
  // reader their upload's name selects.
  if (t.file_type != "csv" && t.file_type != "excel" && t.file_type != "parquet" &&
      t.file_type != "blob")
    return bad_request("Unsupported file format");
  if (t.import_mode != "new_table" && t.import_mode != "existing_table")
    return bad_request("importMode must be new_table or existing_table.");
  if (t.target_table.empty()) return bad_request("The task names no target table.");
  if (auto s = warehouse::check_table_name(t.target_table); !s) return s.error();
  if (t.connection_id.empty()) return bad_request("The task names no connection.");
  auto bound = connections_.bound(t.connection_id);
  if (!bound) return bound.error();
  auto& engine = *bound.value().engine;
  // An empty project means the connection's own project.
  if (t.target_project.empty()) t.target_project = bound.value().record.project;
  if (auto s = warehouse::check_project_name(t.target_project); !s) return s.error();
  if (!engine.has_project(t.target_project))
    return not_found("Project " + t.target_project + " does not exist.");

  std::uint64_t total_size = 0;
  if (t.file_type == "blob") {
    auto ids = body.find("fileIds");
    if (ids == body.end() || !ids->is_array() || ids->empty())
      return bad_request("A blob import needs the ids of its uploaded files (fileIds).");
    for (const auto& v : *ids) {
      // Each entry may be a plain id or an object with a fileId field; anything else gives an
      // empty id, which uploads_.get then resolves or refuses.
      std::string id = v.is_string() ? v.get<std::string>() : v.value("fileId", "");
      auto up = uploads_.get(id);
      if (!up) return up.error();
      // The limit applies to each file; total_size is only stored as the task's file size.
      if (up.value().size > settings_.max_blob_file_bytes)
        return bad_request("File " + up.value().file_name + " is larger than " +
                           std::to_string(settings_.max_blob_file_bytes >> 20) + " MiB.");
      total_size += up.value().size;
      t.file_ids.push_back(id);
    }
    t.blob_mapping = body.value("blobMapping", Json::object());
    if (!t.blob_mapping.is_object() || str_field(t.blob_mapping, "contentColumn").empty())
      return bad_request("A blob import needs the content column (blobMapping.contentColumn).");
    if (t.file_name.empty()) t.file_name = "batch-blob-import";
  } else {
    t.file_id = str_field(body, "fileId");
    auto up = uploads_.get(t.file_id);
    if (!up) return up.error();
    total_size = up.value().size;
    const Format f = format_for_name(up.value().file_name);
    // The upload's name picks the reader when the task runs, so an unknown suffix or .xls is
    // refused here instead.
    if (f == Format::Other) return bad_request("Unsupported file format");
    if (f == Format::Xls)
      return bad_request(
          "Excel 97-2003 workbooks (.xls) cannot be read; save the sheet as .xlsx or CSV.");
    if (t.file_name.empty()) t.file_name = up.value().file_name;
  }

  // The target as it is now; the task checks again when it runs.
  auto existing = engine.describe_table(t.target_project, "default", t.target_table);
  // A 404 means the table is absent, which a new-table task needs; any other error ends the
  // request.
  if (!existing && existing.error().status != 404) return existing.error();
  warehouse::TableInfo shape;
  if (t.import_mode == "new_table") {
    if (warehouse::trim(t.ddl).empty())
      return bad_request("A new table needs its CREATE TABLE statement (ddl).");
    // The DDL is checked before the existence test, so a bad statement is reported even when the
    // table exists.
    auto info = check_task_ddl(t.ddl, t.target_table, t.target_project);
    if (!info) return info.error();
    if (existing) return Error{409, "Table " + t.target_table + " already exists."};
    shape = info.value();
  } else {
    if (!existing) return not_found("Table " + t.target_table + " does not exist.");
    // An existing-table task runs no DDL, so any ddl that was sent is dropped.
    t.ddl.clear();
    shape = existing.value();
  }
  if (t.file_type == "blob") {
    // Blob columns are checked against the shape the task will write to: the DDL's shape for a new
    // table, the live table's otherwise.
    auto content = find_column(shape, str_field(t.blob_mapping, "contentColumn"));
    if (!content) return bad_request("The content column is not a column of the table.");
    auto b = base_type(content->data_type);
    // A BLOB column stores a reference to an object written through the engine, while BINARY
    // stores the bytes themselves; run_blobs makes the same split.
    if (b != "BLOB" && b != "BINARY")
      return bad_request("The content column must be of type BLOB or BINARY.");
    for (const char* key : {"fileNameColumn", "mimeTypeColumn", "fileSizeColumn"}) {
      std::string col = str_field(t.blob_mapping, key);
      if (!col.empty() && !find_column(shape, col))
        return bad_request("Column " + col + " of the mapping is not a column of the table.");
    }
  }

  t.id = new_task_id();
  const std::int64_t created = now_ms();
  auto saved = db_.with([&](sql::Database& d) -> Status {
    auto st = d.prepare(
        "INSERT INTO import_tasks(id, file_id, file_ids, file_name, file_type, file_size, "
        "target_project, target_table, import_mode, ddl, connection_id, blob_mapping, status, "
        "progress, log, created_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,'pending',0,?,?)");
    if (!st) return st.error();
    // The id list is stored as JSON text, "[]" for row tasks, which uploads_in_use and load parse
    // back. A null blob_mapping is stored as "{}".
    Json ids = t.file_ids;
    st.value()
        .bind(1, t.id)
        .bind(2, t.file_id)
        .bind(3, ids.dump())
        .bind(4, t.file_name)
        .bind(5, t.file_type)
        .bind(6, static_cast<std::int64_t>(total_size))
        .bind(7, t.target_project)
        .bind(8, t.target_table)
        .bind(9, t.import_mode)
        .bind(10, t.ddl)
        .bind(11, t.connection_id)
        .bind(12, t.blob_mapping.is_null() ? std::string("{}") : t.blob_mapping.dump())
        .bind(13, "[" + log_time() + "] INFO Task created: " + t.file_name + " into " +
                      t.target_project + "." + t.target_table + " (" + t.import_mode + ")\n")
        .bind(14, created);
    if (st.value().step() != SQLITE_DONE) return internal_error(d.last_error());
    return {};
  });
  if (!saved) return saved.error();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The id is queued only after the row is saved, so a worker's load() finds the task.
    queue_.push_back(t.id);
  }
  cv_.notify_one();
  // id and taskId carry the same value.
  return Json{{"id", t.id}, {"taskId", t.id}, {"status", "pending"}};
}

Result<Json> ImportService::list_tasks() {
  return db_.with([&](sql::Database& d) -> Result<Json> {
    // Newest first; id breaks ties between tasks created in the same millisecond.
    auto st = d.prepare(
        "SELECT id, file_name, file_type, file_size, target_project, target_table, import_mode, "
        "status, progress, error, rows_imported, created_at, completed_at, connection_id "
        "FROM import_tasks ORDER BY created_at DESC, id DESC");
    if (!st) return st.error();
    Json out = Json::array();
    int rc;
    auto& q = st.value();
    while ((rc = q.step()) == SQLITE_ROW) {
      Json t = {{"id", q.column_text(0)},
                {"fileName", q.column_text(1)},
                {"fileType", q.column_text(2)},
                {"fileSize", q.column_int(3)},
                {"targetProject", q.column_text(4)},
                {"targetTable", q.column_text(5)},
                {"importMode", q.column_text(6)},
                {"status", q.column_text(7)},
                {"progress", q.column_int(8)},
                {"rowsImported", q.column_int(10)},
                {"createdAt", iso_time(q.column_int(11))},
                {"connectionId", q.column_text(13)}};
      // error and completedAt appear only when set: error after a failure, completedAt once the
      // task reached a final state.
      if (!q.column_is_null(9)) t["error"] = q.column_text(9);
      if (!q.column_is_null(12)) t["completedAt"] = iso_time(q.column_int(12));
      out.push_back(std::move(t));
    }
    if (rc != SQLITE_DONE) return internal_error(d.last_error());
    return out;
  });
}

Result<std::string> ImportService::task_log(const std::string& id) {
  if (!valid_task_id(id)) return not_found("No import task has that id.");
  return db_.with([&](sql::Database& d) -> Result<std::string> {
    auto st = d.prepare("SELECT log FROM import_tasks WHERE id = ?");
    if (!st) return st.error();
    st.value().bind(1, id);
    int rc = st.value().step();
    if (rc == SQLITE_DONE) return not_found("No import task has that id.");
    if (rc != SQLITE_ROW) return internal_error(d.last_error());
    // The whole appended log, one "[time] LEVEL text" line per entry.
    return st.value().column_text(0);
  });
}

Result<UploadInfo> ImportService::task_file(const std::string& id) {
  auto t = load(id);
  if (!t) return t.error();
  std::string file = t.value().file_id;
  // Blob tasks have no file_id, so their first file stands for the task.
  if (file.empty() && !t.value().file_ids.empty()) file = t.value().file_ids.front();
  return uploads_.get(file);
}

Status ImportService::delete_task(const std::string& id) {
  auto t = load(id);
  if (!t) return t.error();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // A queued task is removed, so no worker starts it.
    queue_.erase(std::remove(queue_.begin(), queue_.end(), id), queue_.end());
    // A worker pops an id and enters it in running_ under the same lock, so a task being started
    // is found in one or the other. The worker erases the id and notifies cv_ after run() returns.
    if (auto it = running_.find(id); it != running_.end()) {
      *it->second = true;
      // The worker rolls the task back and then lets go of it.
      cv_.wait(lock, [&] { return running_.count(id) == 0; });
    }
  }
  auto s = db_.with([&](sql::Database& d) -> Status {
    auto st = d.prepare("DELETE FROM import_tasks WHERE id = ?");
    if (!st) return st.error();
    st.value().bind(1, id);
    if (st.value().step() != SQLITE_DONE) return internal_error(d.last_error());
    return {};
  });
  if (!s) return s;
  // In-use ids are gathered after the row is deleted. Files that only this task named are removed,
  // while files shared with other tasks stay.
  auto in_use = uploads_in_use();
  std::vector<std::string> files = t.value().file_ids;
  // file_id is empty for blob tasks; the empty check below skips it.
  files.push_back(t.value().file_id);
  for (const auto& f : files)
    if (!f.empty() && !in_use.count(f)) uploads_.remove(f);
  return {};
}

Result<ImportService::Task> ImportService::load(const std::string& id) {
  if (!valid_task_id(id)) return not_found("No import task has that id.");
  return db_.with([&](sql::Database& d) -> Result<Task> {
    auto st = d.prepare(
        "SELECT id, file_id, file_ids, file_name, file_type, target_project, target_table, "
        "import_mode, ddl, connection_id, blob_mapping FROM import_tasks WHERE id = ?");
    if (!st) return st.error();
    st.value().bind(1, id);
    int rc = st.value().step();
    if (rc == SQLITE_DONE) return not_found("No import task has that id.");
    if (rc != SQLITE_ROW) return internal_error(d.last_error());
    auto& q = st.value();
    Task t;
    t.id = q.column_text(0);
    t.file_id = q.column_text(1);
    // Stored JSON that does not parse becomes no file ids and an empty mapping, not an error.
    auto ids = Json::parse(q.column_text(2), nullptr, false);
    if (ids.is_array())
      for (const auto& v : ids)
        if (v.is_string()) t.file_ids.push_back(v.get<std::string>());
    t.file_name = q.column_text(3);
    t.file_type = q.column_text(4);
    t.target_project = q.column_text(5);
    t.target_table = q.column_text(6);
    t.import_mode = q.column_text(7);
    t.ddl = q.column_text(8);
    t.connection_id = q.column_text(9);
    t.blob_mapping = Json::parse(q.column_text(10), nullptr, false);
    if (!t.blob_mapping.is_object()) t.blob_mapping = Json::object();
    return t;
  });
}

void ImportService::set_state(const std::string& id, const std::string& status, int progress,
                              const std::string& error, std::int64_t rows) {
  auto s = db_.with([&](sql::Database& d) -> Status {
    // Final states stamp completed_at and other states clear it; an empty error is stored as NULL.
    const bool final = status == "completed" || status == "failed" || status == "cancelled";
    auto st = d.prepare(
        "UPDATE import_tasks SET status = ?, progress = ?, error = ?, rows_imported = ?, "
        "completed_at = ? WHERE id = ?");
    if (!st) return st.error();
    st.value().bind(1, status).bind(2, std::int64_t{progress});
    if (error.empty())
      st.value().bind_null(3);
    else
      st.value().bind(3, error);
    st.value().bind(4, rows);
    if (final)
      st.value().bind(5, now_ms());
    else
      st.value().bind_null(5);
    st.value().bind(6, id);
    if (st.value().step() != SQLITE_DONE) return internal_error(d.last_error());
    return {};
  });
  // A failed state write is only logged; the task's outcome stays as it is.
  if (!s) log::error("import task " + id + ": cannot record its state: " + s.error().message);
}

void ImportService::set_progress(const std::string& id, int progress, std::int64_t rows) {
  // Failures here are ignored, and the import goes on either way; append_log does the same.
  db_.with([&](sql::Database& d) {
    auto st = d.prepare("UPDATE import_tasks SET progress = ?, rows_imported = ? WHERE id = ?");
    if (!st) return;
    st.value().bind(1, std::int64_t{progress}).bind(2, rows).bind(3, id);
    (void)st.value().step();
  });
}

void ImportService::append_log(const std::string& id, const std::string& level,
                               const std::string& line) {
  db_.with([&](sql::Database& d) {
    auto st = d.prepare("UPDATE import_tasks SET log = log || ? WHERE id = ?");
    if (!st) return;
    st.value().bind(1, "[" + log_time() + "] " + level + " " + line + "\n").bind(2, id);
    (void)st.value().step();
  });
}

void ImportService::worker() {
  for (;;) {
    std::string id;
    std::shared_ptr<std::atomic<bool>> cancel;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Stopping wins over waiting work. Ids still queued are left for the next start() to mark
      // failed.
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      id = queue_.front();
      queue_.pop_front();
      // Each task gets a fresh flag, shared with running_, so shutdown and delete_task can set it
      // while run() reads it.
      cancel = std::make_shared<std::atomic<bool>>(false);
      running_[id] = cancel;
    }
    run(id, *cancel);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running_.erase(id);
    }
    // notify_all, because delete_task may be waiting on cv_ for this id to leave running_.
    cv_.notify_all();
  }
}

void ImportService::run(const std::string& id, const std::atomic<bool>& cancel) {
  auto t = load(id);
  // A task deleted between queueing and now has no row, and is dropped silently.
  if (!t) return;  // deleted meanwhile
  set_state(id, "running", 0, "", 0);
  append_log(id, "INFO", "Import started");
  Status s =
      t.value().file_type == "blob" ? run_blobs(t.value(), cancel) : run_rows(t.value(), cancel);
  if (s) return;
  // Any failure while the flag is set is reported as a stop or a cancellation, not as the error
  // itself. The transaction was rolled back in either case.
  if (cancel) {
    const bool stopping = [&] {
      std::lock_guard<std::mutex> lock(mutex_);
      return stopping_;
    }();
    const std::string reason =
        stopping ? "The server stopped before this import finished; nothing was imported."
                 : "The import was cancelled; nothing was imported.";
    append_log(id, "ERROR", reason);
    // A server stop counts as failed and a deletion as cancelled; progress and rows go back to 0
    // in both cases.
    set_state(id, stopping ? "failed" : "cancelled", 0, reason, 0);
    return;
  }
  append_log(id, "ERROR", "Import failed: " + s.error().message);
  set_state(id, "failed", 0, s.error().message, 0);
}

namespace {

// What a task writes to: the schema database of the target project, opened for this task.
struct Target {
  // Keeps the connection's engine alive for the task's use of it, for example put_object in
  // run_blobs.
  std::shared_ptr<warehouse::Engine> engine;
  sql::Database db;
};

// Only local warehouses can be loaded. The task opens the file of the project's default schema
// through a database connection of its own.
Result<Target> open_target(connections::Registry& connections, const std::string& connection_id,
                           const std::string& project) {
  auto bound = connections.bound(connection_id);
  if (!bound) return bound.error();
  auto local = std::dynamic_pointer_cast<warehouse::LocalWarehouse>(bound.value().engine);
  if (!local) return bad_request("This connection's warehouse cannot be loaded from here.");
  auto file = local->schema_file(project, warehouse::LocalWarehouse::kDefaultSchema);
  if (!file) return file.error();
  std::error_code ec;
  // The schema file must already exist; a missing file means the project is absent.
  if (!fs::is_regular_file(file.value(), ec))
    return not_found("Project " + project + " does not exist.");
  auto db = sql::Database::open(file.value());
  if (!db) return db.error();
  return Target{bound.value().engine, std::move(db.value())};
}

// Creates the table of a new-table task, or reads the existing one, inside the transaction.
Result<warehouse::TableInfo> prepare_table(sql::Database& db, const std::string& mode,
                                           const std::string& ddl, const std::string& table,
                                           const std::string& project) {
  // Runs inside the task's transaction, so a table created here disappears again on rollback.
  if (auto s = warehouse::local::init_schema_db(db); !s) return s.error();
  auto current = warehouse::local::read_table(db, "main", table);
  if (!current) return current.error();
  // Existence is checked again because the table may have appeared or gone since create_task
  // looked.
  if (mode == "new_table") {
    if (current.value()) return Error{409, "Table " + table + " already exists."};
    auto info = check_task_ddl(ddl, table, project);
    if (!info) return info.error();
    if (auto s = warehouse::local::create_table(db, "main", info.value()); !s) return s.error();
    return info.value();
  }
  if (!current.value()) return not_found("Table " + table + " does not exist.");
  if (!current.value()->partition_columns.empty())
    return bad_request("Table " + table + " is partitioned; imports load unpartitioned tables.");
  return *current.value();
}

// columns holds indexes into info.columns, in parameter order, and table columns not listed get
// their defaults. Example: {2, 0} names the third and then the first column, with two
// placeholders.
Result<sql::Statement> insert_statement(sql::Database& db, const warehouse::TableInfo& info,
                                        const std::vector<std::size_t>& columns) {
  std::string names, marks;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    names += (i ? ", " : "") + warehouse::quote_ident(info.columns[columns[i]].name);
    marks += i ? ", ?" : "?";
  }
  return db.prepare("INSERT INTO main." + warehouse::quote_ident(info.name) + " (" + names +
                    ") VALUES (" + marks + ")");
}

}  // namespace

// One task's write into its table: the target database, the transaction over it and the table,
// made or checked as the task's mode says. Dropped before commit(), it rolls the transaction back.
class ImportService::TableLoad {
 public:
  static Result<std::unique_ptr<TableLoad>> begin(connections::Registry& connections,
                                                  const Task& task);
  // target_ is declared before tx_. tx_ is therefore built on an initialized database and
  // destroyed, rolling back, before that database closes.
  explicit TableLoad(Target target) : target_(std::move(target)), tx_(target_.db) {}
  sql::Database& db() { return target_.db; }
  warehouse::Engine& engine() { return *target_.engine; }
  const warehouse::TableInfo& table() const { return table_; }
  Status commit() { return tx_.commit(); }

 private:
  Target target_;
  WriteTransaction tx_;
  warehouse::TableInfo table_;
};

// TableLoad lives behind a unique_ptr, so tx_'s reference to target_.db keeps pointing at the same
// object.
Result<std::unique_ptr<ImportService::TableLoad>> ImportService::TableLoad::begin(
    connections::Registry& connections, const Task& task) {
  auto target = open_target(connections, task.connection_id, task.target_project);
  if (!target) return target.error();
  auto load = std::make_unique<TableLoad>(std::move(target.value()));
  // The transaction starts before the table is read or created, so the check and the writes see
  // one consistent state.
  if (auto s = load->tx_.begin(); !s) return s.error();
  auto table = prepare_table(load->target_.db, task.import_mode, task.ddl, task.target_table,
                             task.target_project);
  if (!table) return table.error();
  load->table_ = std::move(table.value());
  return load;
}

// The end of a task that loaded every row: the table's change time, the commit, the log's last
// line and the completed state.
Status ImportService::complete(Task& task, TableLoad& load, const std::atomic<bool>& cancel,
                               std::int64_t rows, const char* what) {
  // The change time is written in the same transaction, so it is recorded only if the load
  // commits.
  if (auto s = warehouse::local::touch_table(load.db(), "main", load.table().name); !s) return s;
  // The last cancel check comes before the commit; once past it, the import completes.
  if (cancel) return Error{499, "cancelled"};
  // On a failed commit, the TableLoad's destructor rolls the transaction back.
  if (auto s = load.commit(); !s) return s;
  append_log(task.id, "INFO",
             "Import completed: " + std::to_string(rows) + " " + what + " loaded into " +
                 task.target_project + "." + load.table().name);
  set_state(task.id, "completed", 100, "", rows);
  return {};
}

Status ImportService::run_rows(Task& task, const std::atomic<bool>& cancel) {
  auto up = uploads_.get(task.file_id);
  if (!up) return up.error();
  auto reader =
      open_reader(up.value().file, format_for_name(up.value().file_name), settings_.limits);
  if (!reader) return reader.error();
  auto& rd = *reader.value();
  // The header is read before the transaction opens, so an empty or unreadable file never takes
  // the write lock.
  Row header;
  auto first = rd.next(header);
  if (!first) return first.error();
  if (!first.value()) return bad_request("The file is empty: it has no header row.");

  auto load = TableLoad::begin(connections_, task);
  if (!load) return load.error();
  auto& db = load.value()->db();
  const auto& info = load.value()->table();

  // File columns go to the table's columns of the same names when the header names them all,
  // otherwise in order.
  std::vector<std::size_t> file_to_table;
  // Matching by name needs every trimmed header cell to match a distinct column; a blank, unknown
  // or repeated name switches to position. Example: header "Name","ID" on columns id, name, age
  // maps to {1, 0}, while header "x","y" maps to {0, 1}.
  bool by_name = true;
  for (const auto& h : header) {
    const warehouse::ColumnInfo* col = h ? find_column(info, warehouse::trim(*h)) : nullptr;
    if (!col) {
      by_name = false;
      break;
    }
    auto index = static_cast<std::size_t>(col - info.columns.data());
    if (std::find(file_to_table.begin(), file_to_table.end(), index) != file_to_table.end()) {
      by_name = false;
      break;
    }
    file_to_table.push_back(index);
  }
  if (!by_name) {
    // By position, the file may have fewer columns than the table but not more; the remaining
    // columns get their defaults.
    if (header.size() > info.columns.size())
      return bad_request("The file has " + std::to_string(header.size()) + " columns but table " +
                         info.name + " has " + std::to_string(info.columns.size()) + ".");
    file_to_table.clear();
    for (std::size_t i = 0; i < header.size(); ++i) file_to_table.push_back(i);
  }
  append_log(task.id, "INFO",
             "Reading " + std::to_string(header.size()) + " columns, matched to the table " +
                 (by_name ? "by name" : "by position"));
  auto insert = insert_statement(db, info, file_to_table);
  if (!insert) return insert.error();
  sqlite3_stmt* st = insert.value().raw();

  std::size_t rejected = 0;
  std::string first_rejection;
  std::int64_t rows = 0;
  Row row;
  auto last_report = std::chrono::steady_clock::now();
  for (;;) {
    // Cancellation is checked once per record.
    if (cancel) return Error{499, "cancelled"};
    auto more = rd.next(row);
    if (!more) {
      // Reader errors carry the number of rows read so far.
      return bad_request(more.error().message + " (after row " + std::to_string(rows) + ")");
    }
    if (!more.value()) break;
    // rows counts every record read, rejected ones included, and numbers rows in messages.
    ++rows;
    auto reject = [&](const std::string& text) {
      std::string line = "Row " + std::to_string(rows) + " (" + rd.position() + "), " + text;
      append_log(task.id, "ERROR", line);
      if (first_rejection.empty()) first_rejection = line;
      ++rejected;
    };
    // Extra trailing cells are accepted when blank, as after a trailing delimiter; any non-blank
    // extra rejects the row.
    if (row.size() > header.size()) {
      bool extra = false;
      for (std::size_t i = header.size(); i < row.size(); ++i)
        if (row[i] && !warehouse::trim(*row[i]).empty()) extra = true;
      if (extra) {
        reject("has " + std::to_string(row.size()) + " values but the header has " +
               std::to_string(header.size()));
        if (rejected >= kMaxRejected) break;
        continue;
      }
    }
    bool row_ok = true;
    for (std::size_t i = 0; i < file_to_table.size(); ++i) {
      const auto& col = info.columns[file_to_table[i]];
      static const Cell kMissing;
      // Rows shorter than the header fill their missing cells with an empty Cell, which
      // convert_cell judges by the column's type.
      const Cell& cell = i < row.size() ? row[i] : kMissing;
      auto v = convert_cell(cell, col.data_type);
      if (!v) {
        // Each bad value counts separately, so one row can add several rejections.
        reject("column '" + col.name + "': " + v.error().message + " (" + col.data_type + ")");
        row_ok = false;
        if (rejected >= kMaxRejected) break;
        continue;
      }
      // After the first rejection nothing more is bound or inserted, but the scan goes on to
      // collect up to kMaxRejected messages. The task then fails, and the transaction rolls back.
      if (rejected == 0) bind_value(st, static_cast<int>(i + 1), v.value());
    }
    if (rejected >= kMaxRejected) break;
    if (!row_ok || rejected > 0) continue;
    // Every parameter was rebound for this row, so resetting without clearing the bindings is
    // enough to reuse the statement.
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE)
      return bad_request("Row " + std::to_string(rows) + " (" + rd.position() +
                         ") cannot be stored: " + db.last_error());
    // Progress is written at most every 1024 rows and 300 ms, by bytes read: 512 KiB of 2 MiB
    // gives 25. It stays at or below 99 until complete() sets 100, and total is at least 1, so a
    // zero size cannot divide by zero.
    if ((rows & 1023) == 0) {
      auto now = std::chrono::steady_clock::now();
      if (now - last_report > std::chrono::milliseconds(300)) {
        last_report = now;
        auto total = std::max<std::uint64_t>(1, rd.bytes_total());
        set_progress(task.id,
                     static_cast<int>(std::min<std::uint64_t>(99, rd.bytes_done() * 100 / total)),
                     rows);
      }
    }
  }
  if (rejected > 0) {
    std::string more = rejected >= kMaxRejected ? " (the scan stopped there)" : "";
    return bad_request(std::to_string(rejected) + " value(s) rejected" + more +
                       "; nothing was imported. First: " + first_rejection);
  }
  return complete(task, *load.value(), cancel, rows, "rows");
}

Status ImportService::run_blobs(Task& task, const std::atomic<bool>& cancel) {
  auto load = TableLoad::begin(connections_, task);
  if (!load) return load.error();
  auto& db = load.value()->db();
  const auto& info = load.value()->table();

  // what records which mapping key the column came from, which decides the value bound to it.
  struct Mapped {
    std::size_t column;
    int what;  // 0 content, 1 name, 2 MIME type, 3 size
  };
  std::vector<Mapped> mapped;
  // Keys are read in this order, so a mapped content column is always mapped[0].
  const char* keys[] = {"contentColumn", "fileNameColumn", "mimeTypeColumn", "fileSizeColumn"};
  for (int k = 0; k < 4; ++k) {
    std::string name = str_field(task.blob_mapping, keys[k]);
    if (name.empty()) continue;
    auto* col = find_column(info, name);
    if (!col) return bad_request("Column " + name + " of the mapping is not in the table.");
    mapped.push_back({static_cast<std::size_t>(col - info.columns.data()), k});
  }
  if (mapped.empty() || mapped[0].what != 0) return bad_request("No content column is mapped.");
  // A BLOB column holds a reference to an object stored through the engine; a BINARY column holds
  // the bytes.
  const bool as_reference = base_type(info.columns[mapped[0].column].data_type) == "BLOB";
  std::vector<std::size_t> cols;
  for (const auto& m : mapped) cols.push_back(m.column);
  auto insert = insert_statement(db, info, cols);
  if (!insert) return insert.error();
  sqlite3_stmt* st = insert.value().raw();

  std::uint64_t total = 0, done = 0;
  std::vector<UploadInfo> files;
  // Every upload is looked up before anything is stored, so a missing file fails the task early,
  // and total is known for progress.
  for (const auto& id : task.file_ids) {
    auto up = uploads_.get(id);
    if (!up) return up.error();
    total += up.value().size;
    files.push_back(up.value());
  }
  std::int64_t rows = 0;
  for (const auto& f : files) {
    if (cancel) return Error{499, "cancelled"};
    std::ifstream in(f.file, std::ios::binary);
    // Each file is read whole into memory.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // End of file is the expected stop; failing to open the file, or failing before its end, is an
    // error.
    if (!in.good() && !in.eof()) return internal_error("File " + f.file_name + " cannot be read.");
    warehouse::Value content;
    if (as_reference) {
      // Objects are named by their content, name and type: the same file is stored once.
      auto ref =
          load.value()->engine().put_object(task.target_project, bytes, f.mime_type, f.file_name);
      if (!ref) return ref.error();
      content = ref.value();
    } else {
      content = warehouse::Blob{std::move(bytes)};
    }
    for (std::size_t i = 0; i < mapped.size(); ++i) {
      const auto& type = info.columns[mapped[i].column].data_type;
      warehouse::Value v;
      switch (mapped[i].what) {
        case 0:
          v = content;
          break;
        case 1:
          v = f.file_name;
          break;
        case 2:
          v = f.mime_type;
          break;
        default: {
          // The size goes to convert_cell as decimal text, so the column's type decides how it is
          // stored, and a type that cannot hold it fails the task.
          auto conv = convert_cell(std::to_string(f.size), type);
          if (!conv) return bad_request("File " + f.file_name + ": " + conv.error().message);
          v = conv.value();
        }
      }
      bind_value(st, static_cast<int>(i + 1), v);
    }
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE)
      return bad_request("File " + f.file_name + " cannot be stored: " + db.last_error());
    ++rows;
    done += f.size;
    append_log(task.id, "INFO",
               "Stored " + f.file_name + " (" + std::to_string(f.size) + " bytes)");
    // Progress advances by bytes after every file and stays at or below 99 until complete() sets
    // 100.
    set_progress(task.id,
                 static_cast<int>(
                     std::min<std::uint64_t>(99, done * 100 / std::max<std::uint64_t>(1, total))),
                 rows);
  }
  return complete(task, *load.value(), cancel, rows, "files");
}

}  // namespace dravik::imports
