#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "store/app_db.h"
#include "util/result.h"

namespace dravik::agent {

using Json = nlohmann::json;

// Points a run can be taken back to: kept in the app database beside the session, so that a run
// cut off by a stop of the server can go on from its last approved plan or confirmation.
class CheckpointStore {
 public:
  struct Checkpoint {
    Json entry;  // what the checkpoints route lists
    Json state;  // what a run needs to go on: plan, checklist, the model conversation, …
  };

  static Result<std::unique_ptr<CheckpointStore>> open(AppDb& db);

  // Saves a checkpoint of the session; answers its entry (with its new id).
  Result<Json> add(const std::string& session_id, Json entry, const Json& state);
  // The session's checkpoints, newest first.
  Result<std::vector<Json>> list(const std::string& session_id) const;
  // The checkpoint when it belongs to this session.
  std::optional<Checkpoint> get(const std::string& session_id, const std::string& id) const;

 private:
  explicit CheckpointStore(AppDb& db) : db_(db) {}
  AppDb& db_;
};

}  // namespace dravik::agent
