/*
 * Stores and reads query history records in the query_history table; each method runs its single
 * statement through db_.with, which hands it the sql::Database to use. add writes a whole record.
 * list returns the newest records without their result rows, while get returns one record
 * including rows_json. diagnostics_json is written and read separately, by set_diagnostics and
 * diagnostics, under the same id.
 */
#include "history/history_store.h"

namespace dravik::history {

namespace {

// Ten columns that read_row reads at indexes 0 to 9; get appends rows_json as index 10.
constexpr const char* kColumns =
    "id, sql_text, columns_json, row_count, duration_ms, timestamp_ms, status, error, "
    "connection_id, logview_url";

// Pass with_rows only when the query selected rows_json as the eleventh column. A NULL there
// leaves rows_json unset.
HistoryRecord read_row(sql::Statement& q, bool with_rows) {
  HistoryRecord r;
  r.id = q.column_text(0);
  r.sql_text = q.column_text(1);
  r.columns_json = q.column_text(2);
  r.row_count = q.column_int(3);
  r.duration_ms = q.column_int(4);
  r.timestamp_ms = q.column_int(5);
  r.status = q.column_text(6);
  r.error = q.column_text(7);
  r.connection_id = q.column_text(8);
  r.logview_url = q.column_text(9);
  if (with_rows && !q.column_is_null(10)) r.rows_json = q.column_text(10);
  return r;
}

}  // namespace

Status HistoryStore::add(const HistoryRecord& r) {
  return db_.with([&](sql::Database& d) -> Status {
    // With OR REPLACE, a record that collides with an existing row on a unique key replaces that
    // row. Columns not listed here, such as diagnostics_json, take their defaults in the new row.
    auto st = d.prepare(
        "INSERT OR REPLACE INTO query_history(id, sql_text, columns_json, rows_json, row_count, "
        "duration_ms, timestamp_ms, status, error, connection_id, logview_url) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!st) return st.error();
    auto& s = st.value();
    s.bind(1, r.id).bind(2, r.sql_text).bind(3, r.columns_json);
    // An unset rows_json is stored as NULL, which get then reports as unset.
    if (r.rows_json)
      s.bind(4, *r.rows_json);
    else
      s.bind_null(4);
    s.bind(5, r.row_count)
        .bind(6, r.duration_ms)
        .bind(7, r.timestamp_ms)
        .bind(8, r.status)
        .bind(9, r.error)
        .bind(10, r.connection_id)
        .bind(11, r.logview_url);
    if (s.step() != SQLITE_DONE) return internal_error(d.last_error());
    return {};
  });
}

Result<std::vector<HistoryRecord>> HistoryStore::list(std::int64_t limit) {
  return db_.with([&](sql::Database& d) -> Result<std::vector<HistoryRecord>> {
    // Newest first; seq orders records that share a timestamp. SQLite treats a negative limit as
    // no limit.
    auto q = d.prepare(std::string("SELECT ") + kColumns +
                       " FROM query_history ORDER BY timestamp_ms DESC, seq DESC LIMIT ?");
    if (!q) return q.error();
    q.value().bind(1, limit);
    std::vector<HistoryRecord> out;
    int rc;
    while ((rc = q.value().step()) == SQLITE_ROW) out.push_back(read_row(q.value(), false));
    if (rc != SQLITE_DONE) return internal_error(d.last_error());
    return out;
  });
}

Result<HistoryRecord> HistoryStore::get(const std::string& id) {
  return db_.with([&](sql::Database& d) -> Result<HistoryRecord> {
    auto q = d.prepare(std::string("SELECT ") + kColumns +
                       ", rows_json FROM query_history WHERE id = ?");
    if (!q) return q.error();
    q.value().bind(1, id);
    int rc = q.value().step();
    if (rc == SQLITE_ROW) return read_row(q.value(), true);
    if (rc != SQLITE_DONE) return internal_error(d.last_error());
    // The id is cut to 128 characters in the message.
    return not_found("No history record " + id.substr(0, 128) + ".");
  });
}

Status HistoryStore::set_diagnostics(const std::string& id, const std::string& record_json) {
  return db_.with([&](sql::Database& d) -> Status {
    // An id with no row updates nothing and still returns success.
    auto st = d.prepare("UPDATE query_history SET diagnostics_json = ? WHERE id = ?");
    if (!st) return st.error();
    st.value().bind(1, record_json).bind(2, id);
    if (st.value().step() != SQLITE_DONE) return internal_error(d.last_error());
    return {};
  });
}

Result<std::string> HistoryStore::diagnostics(const std::string& id) {
  return db_.with([&](sql::Database& d) -> Result<std::string> {
    auto q = d.prepare("SELECT diagnostics_json FROM query_history WHERE id = ?");
    if (!q) return q.error();
    q.value().bind(1, id);
    int rc = q.value().step();
    // A row whose diagnostics_json is NULL is reported as not found, the same as a missing id; the
    // message cuts the id to 64 characters.
    if (rc == SQLITE_ROW && !q.value().column_is_null(0)) return q.value().column_text(0);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return internal_error(d.last_error());
    return not_found("Query instance " + id.substr(0, 64) + " does not exist.");
  });
}

}  // namespace dravik::history
