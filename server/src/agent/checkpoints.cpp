/*
 * Stores agent checkpoints as rows of one SQLite table in the app database, each row holding a
 * listing entry and a run state as compact JSON text. The constructor is private, so a store
 * exists only after open has created the table and its index. add stamps the entry and inserts it;
 * list and get read rows back. Every statement runs inside AppDb::with, which hands the lambda an
 * sql::Database. Rows whose stored text no longer parses to an object are skipped on reading
 * instead of failing the call.
 */
#include "agent/checkpoints.h"

#include <sodium.h>

#include "util/clock.h"
#include "util/random.h"

namespace dravik::agent {

namespace {

// Rows go with their session: deleting the session deletes its checkpoints.
const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS agent_checkpoints (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES agent_sessions(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  entry TEXT NOT NULL,
  state TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS agent_checkpoints_session ON agent_checkpoints(session_id, created_at);
)sql";

std::string new_id() { return "ckpt-" + util::random_hex(12); }

// Compact JSON; the replace handler writes U+FFFD for invalid UTF-8 inside strings instead of
// letting dump throw, so such text can still be saved.
std::string text(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

Result<std::unique_ptr<CheckpointStore>> CheckpointStore::open(AppDb& db) {
  auto created = db.with([](sql::Database& d) { return d.exec(kSchema); });
  if (!created) return created.error();
  return std::unique_ptr<CheckpointStore>(new CheckpointStore(db));
}

Result<Json> CheckpointStore::add(const std::string& session_id, Json entry, const Json& state) {
  const std::string id = new_id();
  const auto now = util::now_ms();
  // These stamped fields overwrite any fields of the same name the caller put in the entry, and
  // the stamped copy is what the call returns.
  entry["id"] = id;
  entry["sessionId"] = session_id;
  entry["timestamp"] = now;
  auto saved = db_.with([&](sql::Database& d) -> Status {
    auto st = d.prepare(
        "INSERT INTO agent_checkpoints (id, session_id, created_at, entry, state) "
        "VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!st) return st.error();
    st.value()
        .bind(1, id)
        .bind(2, session_id)
        .bind(3, now)
        .bind(4, text(entry))
        .bind(5, text(state));
    // An insert ends with SQLITE_DONE; any other step result, such as a second row with the same
    // id under the primary key, is answered as an internal error.
    if (st.value().step() != SQLITE_DONE) return internal_error(d.last_error());
    return {};
  });
  if (!saved) return saved.error();
  return entry;
}

Result<std::vector<Json>> CheckpointStore::list(const std::string& session_id) const {
  std::vector<Json> out;
  auto read = db_.with([&](sql::Database& d) -> Status {
    // rowid DESC breaks ties when two checkpoints share a millisecond, so the later insert still
    // comes first.
    auto st = d.prepare(
        "SELECT entry FROM agent_checkpoints WHERE session_id = ?1 "
        "ORDER BY created_at DESC, rowid DESC");
    if (!st) return st.error();
    st.value().bind(1, session_id);
    for (;;) {
      auto row = st.value().next_row();
      if (!row) return row.error();
      if (!row.value()) break;
      // Parsing with exceptions off gives a discarded value on bad text, which fails is_object, so
      // a damaged row is dropped from the list instead of ending it.
      Json e = Json::parse(st.value().column_text(0), nullptr, false);
      if (e.is_object()) out.push_back(std::move(e));
    }
    return {};
  });
  if (!read) return read.error();
  return out;
}

std::optional<CheckpointStore::Checkpoint> CheckpointStore::get(const std::string& session_id,
                                                                const std::string& id) const {
  // Database errors are dropped, so a failed prepare reads the same as no such checkpoint.
  std::optional<Checkpoint> out;
  (void)db_.with([&](sql::Database& d) -> Status {
    // Matching on both id and session means a checkpoint id from another session gives nothing
    // here.
    auto st =
        d.prepare("SELECT entry, state FROM agent_checkpoints WHERE id = ?1 AND session_id = ?2");
    if (!st) return st.error();
    st.value().bind(1, id).bind(2, session_id);
    if (st.value().step() == SQLITE_ROW) {
      Checkpoint c{Json::parse(st.value().column_text(0), nullptr, false),
                   Json::parse(st.value().column_text(1), nullptr, false)};
      if (c.entry.is_object() && c.state.is_object()) out = std::move(c);
    }
    return {};
  });
  return out;
}

}  // namespace dravik::agent
