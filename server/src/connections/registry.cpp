/*
 * Keeps the saved warehouse connections as rows of the connections table mirrored in entries_,
 * with each connected entry holding a shared engine opened from a local warehouse. load() fills
 * entries_ from the database at start. insert(), reconnect(), disconnect() and remove() change
 * entries_ only after their database write succeeds. Every public method that reads or changes
 * entries_ or warehouses_ takes mutex_, and the private helpers open_engine and
 * local_warehouse_locked expect it to be held already. Endpoints in a published Korvane region are
 * saved but never given an engine, other non-local endpoints are refused, and input_from_json
 * checks request bodies before any of this runs.
 */
#include "connections/registry.h"

#include <sodium.h>

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>

#include "connections/regions.h"
#include "util/log.h"
#include "util/random.h"
#include "warehouse/names.h"

namespace dravik::connections {

namespace {

// Each new connection id is the prefix conn_ followed by the hex text from util::random_hex(8).
std::string new_id() { return "conn_" + util::random_hex(8); }

// The id is echoed back only when it is at most 64 characters of letters, digits, '_' or '-'. For
// example, conn_ab12 gives "Connection conn_ab12 does not exist.", while an id containing a space
// gets the generic sentence.
Error unknown_connection(const std::string& id) {
  bool plain = id.size() <= 64;
  for (char c : id)
    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-');
  return not_found(plain ? "Connection " + id + " does not exist."
                         : "The connection does not exist.");
}

Error remote_refused() {
  return bad_request(
      "This server serves local warehouses only (endpoint local://NAME); a remote Korvane "
      "endpoint is served by the Korvane service itself.");
}

// A published region of the Korvane service: kept and listed, never reachable from this machine.
Error region_unreachable(const Region& region) {
  // Status 503, naming the region's code and its label.
  return Error{503, "The Korvane warehouse service in region " + region.code + " (" + region.label +
                        ") cannot be reached from this machine. The connection can be saved and "
                        "is kept disconnected."};
}

}  // namespace

// With needs_name false, as for a test body, the name field is skipped entirely and the other four
// are still required. Fields are checked in table order and the first failure is returned, so a
// body lacking both endpoint and project reports only the endpoint.
Result<ConnectionInput> input_from_json(const nlohmann::json& body, bool needs_name) {
  if (!body.is_object()) return bad_request("Send the connection as a JSON object.");
  struct Field {
    const char* key;
    const char* label;
    // Pointer to the ConnectionInput member that receives the value, so one loop fills every
    // field.
    std::string ConnectionInput::*member;
    // Upper bound on the value's std::string size, checked before trimming.
    std::size_t max;
    bool trim;
  };
  static const Field fields[] = {
      {"name", "connection name", &ConnectionInput::name, 200, true},
      {"endpoint", "endpoint", &ConnectionInput::endpoint, 2048, true},
      {"project", "project name", &ConnectionInput::project, 128, true},
      {"accessKeyId", "AccessKey ID", &ConnectionInput::access_key_id, 256, true},
      // A secret is kept exactly as typed, but it must not be blank either.
      {"accessKeySecret", "AccessKey Secret", &ConnectionInput::access_key_secret, 1024, false},
  };
  ConnectionInput in;
  for (const auto& f : fields) {
    if (!needs_name && f.member == &ConnectionInput::name) continue;
    auto it = body.find(f.key);
    // A missing key and an explicit JSON null both get the same "is required" message as a blank
    // string.
    if (it == body.end() || it->is_null())
      return bad_request(std::string("The ") + f.label + " is required.");
    if (!it->is_string()) return bad_request(std::string("The ") + f.label + " must be text.");
    std::string value = it->get<std::string>();
    // Blankness is judged on the trimmed value even for the secret, so a secret of only spaces is
    // refused while a secret with surrounding spaces is kept whole.
    if (warehouse::trim(value).empty())
      return bad_request(std::string("The ") + f.label + " is required.");
    // The limit applies to the untrimmed text: a 199-character name padded with two spaces is 201
    // long and refused against the 200 limit.
    if (value.size() > f.max)
      return bad_request(std::string("The ") + f.label + " is longer than " +
                         std::to_string(f.max) + " characters.");
    if (value.find('\0') != std::string::npos)
      return bad_request(std::string("The ") + f.label + " contains a NUL character.");
    // Assigns through the member pointer; with trim set, "  demo  " is stored as "demo".
    in.*f.member = f.trim ? warehouse::trim(value) : value;
  }
  return in;
}

// db and secrets are held by reference, so both must outlive the registry.
Registry::Registry(AppDb& db, const secrets::SecretBox& secrets,
                   std::filesystem::path warehouses_root)
    : db_(db), secrets_(secrets), warehouses_root_(std::move(warehouses_root)) {}

Result<std::shared_ptr<warehouse::LocalWarehouse>> Registry::local_warehouse(
    const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  return local_warehouse_locked(name);
}

// Caller must hold mutex_. An opened warehouse is cached under its name and returned on later
// calls, so connections to the same name share one instance. A failed open is not cached and is
// tried again on the next call.
Result<std::shared_ptr<warehouse::LocalWarehouse>> Registry::local_warehouse_locked(
    const std::string& name) {
  auto it = warehouses_.find(name);
  if (it != warehouses_.end()) return it->second;
  auto wh = warehouse::LocalWarehouse::open(warehouses_root_, name);
  if (!wh) return wh.error();
  warehouses_[name] = wh.value();
  return wh.value();
}

// Caller must hold mutex_ because this reaches warehouses_. The regional check runs before
// parsing, so a published-region endpoint gets the 503 rather than the remote refusal.
// ensure_project runs last, on the shared warehouse, for the record's project.
Result<std::shared_ptr<warehouse::Engine>> Registry::open_engine(const ConnectionRecord& record) {
  if (auto region = regional_endpoint(record.endpoint)) return region_unreachable(*region);
  auto ep = warehouse::parse_endpoint(record.endpoint);
  if (!ep) return ep.error();
  if (ep.value().kind != warehouse::Endpoint::Kind::Local) return remote_refused();
  if (auto s = warehouse::check_project_name(record.project); !s) return s.error();
  auto wh = local_warehouse_locked(ep.value().warehouse);
  if (!wh) return wh.error();
  if (auto s = wh.value()->ensure_project(record.project); !s) return s.error();
  // The cached LocalWarehouse itself is returned as the engine, so every connection to that
  // warehouse shares it.
  return std::shared_ptr<warehouse::Engine>(wh.value());
}

Status Registry::load() {
  struct Row {
    ConnectionRecord record;
    std::int64_t position;
  };
  // The table is read without mutex_; the lock is taken only once the rows are in hand.
  auto rows = db_.with([this](sql::Database& d) -> Result<std::vector<Row>> {
    auto q = d.prepare(
        "SELECT id, name, endpoint, project, connected, position, access_key_secret FROM "
        "connections ORDER BY position");
    if (!q) return q.error();
    std::vector<Row> out;
    for (;;) {
      auto row = q.value().next_row();
      // A failing step aborts the whole load, while an empty row value marks the end of the rows.
      if (!row) return internal_error("table connections is damaged: " + row.error().message);
      if (!row.value()) break;
      auto& s = q.value();
      // Columns by position: 0 id, 1 name, 2 endpoint, 3 project, 4 connected (nonzero means
      // true), 5 position. needs_key stays false unless the secret check below fails.
      out.push_back({{s.column_text(0), s.column_text(1), s.column_text(2), s.column_text(3),
                      s.column_int(4) != 0},
                     s.column_int(5)});
      std::string sealed = s.column_text(6);
      // An empty stored secret, as keyless inserts write, is not checked. Otherwise the secret is
      // opened only to learn whether this data directory's key still opens it: the plaintext is
      // wiped at once and never kept, and a secret that will not open marks the record needs_key.
      if (!sealed.empty()) {
        auto opened = secrets_.open(sealed);
        if (opened) {
          sodium_memzero(opened.value().data(), opened.value().size());
        } else {
          out.back().record.needs_key = true;
        }
        sodium_memzero(sealed.data(), sealed.size());
      }
    }
    return out;
  });
  std::lock_guard<std::mutex> lock(mutex_);
  // Set under the lock so load_status() reports the same outcome. On failure entries_ is left as
  // it was and the error is returned.
  load_status_ = rows ? Status() : Status(rows.error());
  if (!rows) return rows.error();
  // Rebuilt from scratch, so a second load drops entries no longer present in the table.
  entries_.clear();
  for (auto& row : rows.value()) {
    Entry e{row.record, row.position, nullptr};
    if (e.record.connected) {
      auto engine = open_engine(e.record);
      if (engine) {
        e.engine = engine.value();
      } else {
        // Shown disconnected until the user reconnects; the saved state stays as it was so a
        // passing problem (a moved data disk) does not lose the user's choice.
        e.record.connected = false;
        log::error("connection " + e.record.name + " could not reopen: " + engine.error().message);
      }
    }
    entries_[e.record.id] = std::move(e);
  }
  log::info("loaded " + std::to_string(entries_.size()) + " saved connection(s)");
  std::size_t locked = 0;
  // Counted after the whole rebuild so that a single log line reports every locked connection.
  for (const auto& [id, e] : entries_) locked += e.record.needs_key ? 1 : 0;
  if (locked > 0)
    log::error(std::to_string(locked) +
               " saved connection(s) hold an access key secret that this data directory's key "
               "cannot open; enter their access keys again");
  return {};
}

Status Registry::load_status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return load_status_;
}

std::size_t Registry::needing_keys() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t n = 0;
  for (const auto& [id, e] : entries_) n += e.record.needs_key ? 1 : 0;
  return n;
}

// entries_ is keyed by id, so the saved order is restored by sorting on position. Records are
// copied out, so the returned list does not change with later calls.
std::vector<ConnectionRecord> Registry::list() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<const Entry*> sorted;
  for (const auto& [id, e] : entries_) sorted.push_back(&e);
  std::sort(sorted.begin(), sorted.end(),
            [](const Entry* a, const Entry* b) { return a->position < b->position; });
  std::vector<ConnectionRecord> out;
  for (const auto* e : sorted) out.push_back(e->record);
  return out;
}

// Takes no lock because it reads only its input. It repeats open_engine's checks without opening
// the warehouse or creating the project, and answers the input's project name exactly as given.
Result<std::string> Registry::test(const ConnectionInput& input) const {
  if (auto region = regional_endpoint(input.endpoint)) return region_unreachable(*region);
  auto ep = warehouse::parse_endpoint(input.endpoint);
  if (!ep) return ep.error();
  if (ep.value().kind != warehouse::Endpoint::Kind::Local) return remote_refused();
  if (auto s = warehouse::check_project_name(input.project); !s) return s.error();
  return input.project;
}

Result<ConnectionRecord> Registry::insert(const ConnectionInput& input, bool with_keys) {
  // A regional connection is saved without an engine: it cannot be reached, but it is the
  // user's record of where their warehouses are.
  const bool regional = regional_endpoint(input.endpoint).has_value();
  // A regional record starts disconnected and any other starts connected; needs_key stays false.
  ConnectionRecord record{new_id(), input.name, input.endpoint, input.project, !regional};
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<warehouse::Engine> engine;
  if (!regional) {
    // The engine opens before anything is written, so an endpoint or project that fails here
    // leaves no row behind.
    auto opened = open_engine(record);
    if (!opened) return opened.error();
    engine = opened.value();
  }
  std::int64_t position = 0;
  // One past the largest position held, or 0 when there are none: positions 0, 1 and 4 give 5.
  for (const auto& [id, e] : entries_) position = std::max(position, e.position + 1);
  // Keyless inserts store an empty access key id and an empty secret, and load() skips empty
  // secrets when checking them.
  std::string sealed = with_keys ? secrets_.seal(input.access_key_secret) : std::string();
  auto saved = db_.with([&](sql::Database& d) -> Status {
    auto st = d.prepare(
        "INSERT INTO connections(id, name, endpoint, project, access_key_id, access_key_secret, "
        "connected, created_at, position) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!st) return st.error();
    st.value()
        .bind(1, record.id)
        .bind(2, record.name)
        .bind(3, record.endpoint)
        .bind(4, record.project)
        .bind(5, with_keys ? input.access_key_id : std::string())
        .bind(6, sealed)
        .bind(7, static_cast<std::int64_t>(record.connected ? 1 : 0))
        .bind(8, static_cast<std::int64_t>(std::time(nullptr)))
        .bind(9, position);
    if (st.value().step() != SQLITE_DONE) return internal_error(d.last_error());
    return {};
  });
  // The sealed copy is wiped whether or not the row was saved.
  sodium_memzero(sealed.data(), sealed.size());
  if (!saved) return saved.error();
  // entries_ changes only after the row is stored. On a failed save the engine opened above is
  // dropped, though its warehouse stays cached in warehouses_.
  entries_[record.id] = Entry{record, position, engine};
  log::info("connection " + record.name + " (" + record.id + ") created");
  return record;
}

Result<ConnectionRecord> Registry::create(const ConnectionInput& input) {
  // A regional endpoint skips test(), which would refuse it with the 503; insert() then saves it
  // disconnected.
  if (!regional_endpoint(input.endpoint))
    if (auto t = test(input); !t) return t.error();
  return insert(input, true);
}

Result<ConnectionRecord> Registry::add_keyless(const std::string& name, const std::string& endpoint,
                                               const std::string& project) {
  // Both key fields are empty; the connection starts connected unless its endpoint is regional.
  return insert(ConnectionInput{name, endpoint, project, "", ""}, false);
}

Status Registry::save_connected(const std::string& id, bool connected) {
  // Writes only the table, not entries_; the callers hold mutex_ and update the entry themselves
  // afterwards.
  return db_.with([&](sql::Database& d) -> Status {
    auto st = d.prepare("UPDATE connections SET connected = ? WHERE id = ?");
    if (!st) return st.error();
    st.value().bind(1, static_cast<std::int64_t>(connected ? 1 : 0)).bind(2, id);
    if (st.value().step() != SQLITE_DONE) return internal_error(d.last_error());
    return {};
  });
}

Result<ConnectionRecord> Registry::reconnect(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return unknown_connection(id);
  // Order is engine first, then the saved flag, then memory, so if either of the first two fails
  // the entry keeps its old state. A regional connection fails here with its 503.
  auto engine = open_engine(it->second.record);
  if (!engine) return engine.error();
  if (auto s = save_connected(id, true); !s) return s.error();
  it->second.engine = engine.value();
  it->second.record.connected = true;
  log::info("connection " + it->second.record.name + " connected");
  return it->second.record;
}

Result<ConnectionRecord> Registry::disconnect(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return unknown_connection(id);
  // Database first: a failed write leaves the entry connected and holding its engine.
  if (auto s = save_connected(id, false); !s) return s.error();
  // Dropping the registry's reference leaves the engine usable for callers still holding a
  // BoundConnection.
  it->second.engine.reset();
  it->second.record.connected = false;
  log::info("connection " + it->second.record.name + " disconnected");
  return it->second.record;
}

Status Registry::remove(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return unknown_connection(id);
  auto removed = db_.with([&](sql::Database& d) -> Status {
    auto st = d.prepare("DELETE FROM connections WHERE id = ?");
    if (!st) return st.error();
    st.value().bind(1, id);
    if (st.value().step() != SQLITE_DONE) return internal_error(d.last_error());
    return {};
  });
  // On a failed delete the entry also stays in memory.
  if (!removed) return removed;
  // Logged before erase, which invalidates the iterator the name is read through.
  log::info("connection " + it->second.record.name + " removed");
  entries_.erase(it);
  return {};
}

Result<BoundConnection> Registry::bound(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return unknown_connection(id);
  // Both the flag and the engine are checked; a regional entry has connected false and no engine,
  // so it always answers 409.
  if (!it->second.record.connected || !it->second.engine)
    return Error{409,
                 "Connection " + it->second.record.name + " is disconnected; connect it first."};
  // The record is copied and the engine shared, so the result stays valid after a later disconnect
  // or remove.
  return BoundConnection{it->second.record, it->second.engine};
}

}  // namespace dravik::connections
