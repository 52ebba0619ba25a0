/*
 * Keeps agent and chat sessions in memory, in the records_ and messages_ maps, backed by two
 * tables of the app database; open loads both tables once. Each change takes mutex_, writes to the
 * database first and updates memory only if the write succeeds, so a failed write leaves memory
 * unchanged. Each successful change announces a numbered SessionChange into a bounded queue.
 * changes_after lets readers wait on that queue and pick up from the last sequence number they
 * saw. Callers get records as views, which add the message count, the newest user and assistant
 * messages and, in full detail, the whole message list.
 */
#include "agent/session_store.h"
#include "util/clock.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <random>

namespace dravik::agent {

namespace {

// Only the newest 1024 changes are kept. A reader that falls further behind never sees the older
// ones.
constexpr std::size_t kMaxChanges = 1024;

using util::now_ms;

// The id is "agent-", the local time to the minute as YYYYMMDD-HHMM, a dash and 8 hex digits from
// std::random_device. It contains only characters that valid_session_id accepts.
std::string made_id() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M", &local);
  std::random_device rd;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(rd()));
  return std::string("agent-") + stamp + "-" + hex;
}

bool is_terminal(const Json& record) {
  const std::string state = record.value("runState", "");
  return state == "completed" || state == "failed" || state == "cancelled";
}

// The stored extra fields are written first and the four core fields after them, so an extra field
// can never override id, role, content or timestamp.
Json message_json(const SessionMessage& m) {
  Json j = m.extra.is_object() ? m.extra : Json::object();
  j["id"] = m.id;
  j["role"] = m.role;
  j["content"] = m.content;
  j["timestamp"] = m.timestamp;
  return j;
}

// Searches from the newest message backwards and gives null when no message has that role.
Json latest(const std::vector<SessionMessage>& messages, const std::string& role) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it)
    if (it->role == role)
      return Json{{"role", it->role}, {"content", it->content}, {"timestamp", it->timestamp}};
  return nullptr;
}

const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS agent_sessions (
  id TEXT PRIMARY KEY,
  record TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS agent_messages (
  session_id TEXT NOT NULL REFERENCES agent_sessions(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  message TEXT NOT NULL,
  PRIMARY KEY (session_id, position)
);
)sql";

}  // namespace

// An id is 1 to 128 characters long, starts with a letter or digit, and otherwise contains only
// letters, digits, '-' and '_'.
bool valid_session_id(const std::string& id) {
  if (id.empty() || id.size() > 128) return false;
  if (!std::isalnum(static_cast<unsigned char>(id[0]))) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

// The tables are created before anything is loaded, so opening a fresh database succeeds with an
// empty store. A failure at either step returns no store.
Result<std::unique_ptr<SessionStore>> SessionStore::open(AppDb& db) {
  auto created = db.with([](sql::Database& d) { return d.exec(kSchema); });
  if (!created) return created.error();
  std::unique_ptr<SessionStore> store(new SessionStore(db));
  if (auto s = store->load(); !s) return s.error();
  return store;
}

Status SessionStore::load() {
  return db_.with([this](sql::Database& d) -> Status {
    auto sessions = d.prepare("SELECT record FROM agent_sessions");
    if (!sessions) return sessions.error();
    while (sessions.value().step() == SQLITE_ROW) {
      // A row that does not parse, or has no string id, is skipped and does not stop the load.
      Json record = Json::parse(sessions.value().column_text(0), nullptr, false);
      if (!record.is_object() || !record.contains("id") || !record["id"].is_string()) continue;
      const std::string id = record["id"].get<std::string>();
      records_[id] = std::move(record);
    }
    auto messages =
        d.prepare("SELECT session_id, message FROM agent_messages ORDER BY session_id, position");
    if (!messages) return messages.error();
    while (messages.value().step() == SQLITE_ROW) {
      // A message's four core fields go into SessionMessage and are removed from the JSON, and
      // whatever remains becomes `extra`.
      Json j = Json::parse(messages.value().column_text(1), nullptr, false);
      if (!j.is_object()) continue;
      SessionMessage m;
      m.id = j.value("id", "");
      m.role = j.value("role", "");
      m.content = j.value("content", "");
      m.timestamp = j.value("timestamp", std::int64_t{0});
      j.erase("id");
      j.erase("role");
      j.erase("content");
      j.erase("timestamp");
      m.extra = std::move(j);
      messages_[messages.value().column_text(0)].push_back(std::move(m));
    }
    return {};
  });
}

// This is an upsert. created_at is written only on the first insert, and later calls replace only
// the record JSON. Invalid UTF-8 is replaced when the record is dumped rather than making the
// write fail.
Status SessionStore::persist(const Json& record) {
  return db_.with([&](sql::Database& d) -> Status {
    auto st = d.prepare(
        "INSERT INTO agent_sessions (id, record, created_at) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(id) DO UPDATE SET record = excluded.record");
    if (!st) return st.error();
    st.value()
        .bind(1, record["id"].get<std::string>())
        .bind(2, record.dump(-1, ' ', false, Json::error_handler_t::replace))
        .bind(3, record.value("createdAt", std::int64_t{0}));
    if (st.value().step() != SQLITE_DONE) return internal_error(d.last_error());
    return {};
  });
}

Json SessionStore::view(const Json& record, const std::vector<SessionMessage>& messages,
                        bool full) const {
  Json j = record;
  j["messageCount"] = messages.size();
  j["latestUserMessage"] = latest(messages, "user");
  j["latestAssistantMessage"] = latest(messages, "assistant");
  j["detailStatus"] = full ? "full" : "index";
  if (full) {
    Json list = Json::array();
    for (const auto& m : messages) list.push_back(message_json(m));
    j["messages"] = std::move(list);
  }
  return j;
}

// Callers hold mutex_ when calling this, so seq_ and changes_ change only under the lock that
// changes_after waits on.
void SessionStore::announce(const std::string& type, const std::string& id) {
  changes_.push_back(SessionChange{++seq_, type, id});
  while (changes_.size() > kMaxChanges) changes_.pop_front();
  changed_.notify_all();
}

Result<Json> SessionStore::create(const CreateRequest& req) {
  if (req.type != "agent" && req.type != "chat")
    return bad_request("A session's type is agent or chat.");
  // A caller-given id is checked like a generated one. A duplicate is refused with 409 below,
  // under the lock.
  std::string id = req.id.empty() ? made_id() : req.id;
  if (!valid_session_id(id))
    return bad_request("A session id has letters, digits, '-' and '_' only (at most 128).");
  const auto now = now_ms();
  Json record = {
      {"id", id},
      {"type", req.type},
      {"title", req.title.empty() ? (req.goal.empty() ? "新对话" : req.goal) : req.title},
      {"goal", req.goal},
      {"mode", "clarify"},
      {"runState", "idle"},
      {"status", "idle"},
      {"planApprovalStatus", "not_required"},
      {"plan", nullptr},
      {"checklist", Json::array()},
      {"pendingClarification", nullptr},
      {"pendingConfirmationIds", Json::array()},
      {"pendingConfirmations", Json::array()},
      {"latestProgressSnapshot", nullptr},
      {"executionView", nullptr},
      {"bridgeMetadata", {{"source", "korvane"}, {"normalizedState", "idle"}}},
      {"selectedDomains", Json::array()},
      {"connectionId", req.connection_id},
      {"projectName", req.project_name},
      {"createdAt", now},
      {"updatedAt", now},
      {"stateVersion", 1},
      {"lastEventAt", now},
      {"terminalAt", nullptr},
      {"currentResponseAnchorId", nullptr},
      {"error", nullptr},
      {"result", nullptr},
  };
  std::lock_guard<std::mutex> lock(mutex_);
  if (records_.count(id)) return Error{409, "Session " + id + " already exists."};
  // The record is persisted before it goes into memory. messages_[id] then creates the session's
  // empty message list.
  if (auto s = persist(record); !s) return s.error();
  records_[id] = record;
  messages_[id];
  announce("session_created", id);
  return view(record, {}, true);
}

std::optional<Json> SessionStore::get(const std::string& id, bool full) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = records_.find(id);
  if (it == records_.end()) return std::nullopt;
  auto m = messages_.find(id);
  return view(it->second, m == messages_.end() ? std::vector<SessionMessage>{} : m->second, full);
}

std::vector<Json> SessionStore::list() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Json> out;
  for (const auto& [id, record] : records_) {
    auto m = messages_.find(id);
    out.push_back(
        view(record, m == messages_.end() ? std::vector<SessionMessage>{} : m->second, false));
  }
  // Sessions are listed newest first by createdAt; a missing createdAt counts as 0 and sorts last.
  std::sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
    return a.value("createdAt", std::int64_t{0}) > b.value("createdAt", std::int64_t{0});
  });
  return out;
}

Status SessionStore::remove(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!records_.count(id)) return not_found("Session " + id + " does not exist.");
  // Messages are deleted before the session row. Memory is cleared only after both deletes
  // succeed.
  auto deleted = db_.with([&](sql::Database& d) -> Status {
    for (const char* q : {"DELETE FROM agent_messages WHERE session_id = ?1",
                          "DELETE FROM agent_sessions WHERE id = ?1"}) {
      auto st = d.prepare(q);
      if (!st) return st.error();
      st.value().bind(1, id);
      if (st.value().step() != SQLITE_DONE) return internal_error(d.last_error());
    }
    return {};
  });
  if (!deleted) return deleted;
  records_.erase(id);
  messages_.erase(id);
  announce("session_deleted", id);
  return {};
}

// `change` edits a copy, so a failed persist leaves the stored record unchanged. The callback runs
// while mutex_ is held.
Result<Json> SessionStore::update(const std::string& id, const std::function<void(Json&)>& change) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = records_.find(id);
  if (it == records_.end()) return not_found("Session " + id + " does not exist.");
  Json record = it->second;
  change(record);
  // The store's own bookkeeping is not the caller's to change.
  record["id"] = id;
  record["createdAt"] = it->second["createdAt"];
  const auto now = now_ms();
  record["stateVersion"] = it->second.value("stateVersion", std::int64_t{0}) + 1;
  record["updatedAt"] = now;
  record["lastEventAt"] = now;
  // terminalAt is set on the move into a terminal state, kept while the run stays terminal, and
  // cleared on leaving it. For example, running to completed sets it to now, completed to
  // completed keeps the old value, and completed to running makes it null.
  if (is_terminal(record) && !is_terminal(it->second)) record["terminalAt"] = now;
  if (!is_terminal(record)) record["terminalAt"] = nullptr;
  if (record["bridgeMetadata"].is_object())
    record["bridgeMetadata"]["normalizedState"] = record.value("runState", "idle");
  if (auto s = persist(record); !s) return s.error();
  it->second = record;
  announce("session_updated", id);
  return view(record, messages_[id], true);
}

Result<Json> SessionStore::add_message(const std::string& id, SessionMessage message) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = records_.find(id);
  if (it == records_.end()) return not_found("Session " + id + " does not exist.");
  if (message.role != "user" && message.role != "assistant")
    return bad_request("A message's role is user or assistant.");
  auto& list = messages_[id];
  if (message.timestamp == 0) message.timestamp = now_ms();
  // Positions count from 0 while generated ids count from 1. The third message of session s is
  // stored at position 2 with id "server-msg-s-3".
  if (message.id.empty()) message.id = "server-msg-" + id + "-" + std::to_string(list.size() + 1);
  Json record = it->second;
  record["stateVersion"] = record.value("stateVersion", std::int64_t{0}) + 1;
  record["updatedAt"] = message.timestamp;
  record["lastEventAt"] = message.timestamp;
  auto saved = db_.with([&](sql::Database& d) -> Status {
    auto st =
        d.prepare("INSERT INTO agent_messages (session_id, position, message) VALUES (?1, ?2, ?3)");
    if (!st) return st.error();
    st.value()
        .bind(1, id)
        .bind(2, static_cast<std::int64_t>(list.size()))
        .bind(3, message_json(message).dump(-1, ' ', false, Json::error_handler_t::replace));
    if (st.value().step() != SQLITE_DONE) return internal_error(d.last_error());
    return {};
  });
  if (!saved) return saved.error();
  if (auto s = persist(record); !s) return s.error();
  list.push_back(std::move(message));
  it->second = record;
  announce("session_updated", id);
  return view(record, list, true);
}

std::vector<SessionChange> SessionStore::changes_after(std::uint64_t after,
                                                       std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns at once if changes newer than `after` already exist; otherwise it waits up to `wait`.
  // On timeout the result is empty.
  changed_.wait_for(lock, wait, [&] { return seq_ > after; });
  std::vector<SessionChange> out;
  for (const auto& c : changes_)
    if (c.seq > after) out.push_back(c);
  return out;
}

std::uint64_t SessionStore::current_seq() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return seq_;
}

}  // namespace dravik::agent
