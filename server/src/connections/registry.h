#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "secrets/secret_box.h"
#include "store/app_db.h"
#include "util/result.h"
#include "warehouse/engine.h"
#include "warehouse/local_engine.h"

namespace dravik::connections {

// What the API shows of a connection: never its keys.
struct ConnectionRecord {
  std::string id;
  std::string name;
  std::string endpoint;
  std::string project;
  bool connected = false;
  // Its stored secret cannot be opened with this data directory's key (the key was lost):
  // the user must enter the access key again.
  bool needs_key = false;
};

// A connection as the user enters it, keys included.
struct ConnectionInput {
  std::string name;
  std::string endpoint;
  std::string project;
  std::string access_key_id;
  std::string access_key_secret;
};

// A connected connection with the engine that serves it; the engine stays usable for whoever
// holds it even when the connection is disconnected or removed meanwhile.
struct BoundConnection {
  ConnectionRecord record;
  std::shared_ptr<warehouse::Engine> engine;
};

// The saved connections and their live engines. Every method is thread-safe.
class Registry {
 public:
  Registry(AppDb& db, const secrets::SecretBox& secrets, std::filesystem::path warehouses_root);

  // Reads the saved connections and opens the engine of each connected one. A connection
  // whose engine cannot open is kept, shown disconnected, and the reason logged.
  Status load();
  // The outcome of the last load: an error when the saved connections could not be read, in
  // which case list() is empty for that reason and must not be shown as "no connections".
  Status load_status() const;
  std::size_t needing_keys() const;

  std::vector<ConnectionRecord> list() const;
  // Checks the fields and that the warehouse can serve the project; stores nothing. Answers
  // the warehouse's name for the project.
  Result<std::string> test(const ConnectionInput& input) const;
  // Saves the connection (the secret sealed) and connects it.
  Result<ConnectionRecord> create(const ConnectionInput& input);
  Result<ConnectionRecord> reconnect(const std::string& id);
  Result<ConnectionRecord> disconnect(const std::string& id);
  Status remove(const std::string& id);
  // The engine of a connected connection; 404 for an unknown id, 409 for a disconnected one.
  Result<BoundConnection> bound(const std::string& id) const;

  // Registers a connection that needs no keys (the built-in sample warehouse), connected.
  Result<ConnectionRecord> add_keyless(const std::string& name, const std::string& endpoint,
                                       const std::string& project);

  // The local warehouse of that name, opened once and shared by every connection to it.
  Result<std::shared_ptr<warehouse::LocalWarehouse>> local_warehouse(const std::string& name);

 private:
  struct Entry {
    ConnectionRecord record;
    std::int64_t position = 0;
    std::shared_ptr<warehouse::Engine> engine;
  };
  Result<std::shared_ptr<warehouse::Engine>> open_engine(const ConnectionRecord& record);
  Result<std::shared_ptr<warehouse::LocalWarehouse>> local_warehouse_locked(
      const std::string& name);
  Status save_connected(const std::string& id, bool connected);
  Result<ConnectionRecord> insert(const ConnectionInput& input, bool with_keys);

  AppDb& db_;
  const secrets::SecretBox& secrets_;
  std::filesystem::path warehouses_root_;
  mutable std::mutex mutex_;
  Status load_status_;
  std::map<std::string, Entry> entries_;
  std::map<std::string, std::shared_ptr<warehouse::LocalWarehouse>> warehouses_;
};

// Reads and checks the fields of a create or test body: each must be a non-blank string.
Result<ConnectionInput> input_from_json(const nlohmann::json& body, bool needs_name);

}  // namespace dravik::connections
