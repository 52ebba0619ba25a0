#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/app_db.h"
#include "util/result.h"

namespace dravik::history {

// One executed query as the history list and the history-result tab read it. The JSON texts
// are stored as they were encoded for the result answer, so reading a record never re-encodes.
struct HistoryRecord {
  std::string id;  // the job instance id
  std::string sql_text;
  std::string columns_json = "[]";
  std::optional<std::string> rows_json;  // absent when the rows were not kept or not asked for
  std::int64_t row_count = 0;
  std::int64_t duration_ms = 0;
  std::int64_t timestamp_ms = 0;  // when the job ended
  std::string status;             // "success", "failed" or "cancelled"
  std::string error;
  std::string connection_id;
  std::string logview_url;
};

// The server's record of every execution, newest first. Thread-safe (the app database is).
class HistoryStore {
 public:
  explicit HistoryStore(AppDb& db) : db_(db) {}

  Status add(const HistoryRecord& record);
  // The newest `limit` records without their rows (the list never shows them).
  Result<std::vector<HistoryRecord>> list(std::int64_t limit);
  // One record with its rows; 404 when there is none.
  Result<HistoryRecord> get(const std::string& id);

  // The job diagnostics record (JSON text) kept beside an execution's record.
  Status set_diagnostics(const std::string& id, const std::string& record_json);
  // 404 when the execution is unknown or has no diagnostics record.
  Result<std::string> diagnostics(const std::string& id);

 private:
  AppDb& db_;
};

}  // namespace dravik::history
