#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "store/app_db.h"
#include "util/result.h"

namespace dravik::agent {

using Json = nlohmann::json;

// Session ids travel in URLs and file names: letters, digits, '-' and '_' only.
bool valid_session_id(const std::string& id);

struct SessionMessage {
  std::string id;
  std::string role;  // user or assistant
  std::string content;
  std::int64_t timestamp = 0;
  Json extra = Json::object();  // executionTrace, taskType, … kept as the run wrote them
};

// One change as the streams report it.
struct SessionChange {
  std::uint64_t seq = 0;
  std::string type;  // session_created, session_updated, session_deleted
  std::string session_id;
};

// The agent sessions, persisted in the app database: the session's fields as one JSON record,
// its messages as rows. Every change raises the session's stateVersion and is announced to the
// streams through a change sequence.
class SessionStore {
 public:
  struct CreateRequest {
    std::string id;  // empty: one is made
    std::string type = "agent";
    std::string title;
    std::string goal;
    std::string connection_id;
    std::string project_name;
  };

  static Result<std::unique_ptr<SessionStore>> open(AppDb& db);

  Result<Json> create(const CreateRequest& req);
  // The session at index level (no messages) or in full.
  std::optional<Json> get(const std::string& id, bool full) const;
  std::vector<Json> list() const;
  Status remove(const std::string& id);
  // Changes fields of a session (the record without its messages); stateVersion, updatedAt and
  // the terminal time are kept by the store.
  Result<Json> update(const std::string& id, const std::function<void(Json&)>& change);
  Result<Json> add_message(const std::string& id, SessionMessage message);

  // Blocks until a change after `after` exists or the timeout passes.
  std::vector<SessionChange> changes_after(std::uint64_t after, std::chrono::milliseconds wait);
  std::uint64_t current_seq() const;

 private:
  explicit SessionStore(AppDb& db) : db_(db) {}
  Status load();
  Status persist(const Json& record);
  Json view(const Json& record, const std::vector<SessionMessage>& messages, bool full) const;
  void announce(const std::string& type, const std::string& id);  // caller holds mutex_

  AppDb& db_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Json> records_;
  std::map<std::string, std::vector<SessionMessage>> messages_;
  std::deque<SessionChange> changes_;
  std::uint64_t seq_ = 0;
};

}  // namespace dravik::agent
