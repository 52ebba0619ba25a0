/*
 * Keeps user preferences in the preferences table, each value stored as JSON text, and shows them
 * as one JSON object of key to value. A GET reads every row back. A PUT upserts only the keys it
 * sends, in one transaction, then answers with the whole object read again, so the client sees the
 * merged set.
 */
#include <ctime>

#include "controllers/controllers.h"

namespace dravik {

namespace {

// Rows come back in key order. A stored value that does not parse as JSON is left out instead of
// failing the read. A failing step ends the read with a 500 naming the database error.
Result<http::Json> read_preferences(AppDb& db) {
  return db.with([](sql::Database& d) -> Result<http::Json> {
    auto q = d.prepare("SELECT key, value FROM preferences ORDER BY key");
    if (!q) return q.error();
    http::Json out = http::Json::object();
    for (;;) {
      auto row = q.value().next_row();
      if (!row) return internal_error("cannot read the stored preferences: " + row.error().message);
      if (!row.value()) break;
      auto value = http::Json::parse(q.value().column_text(1), nullptr, false);
      if (!value.is_discarded()) out[q.value().column_text(0)] = std::move(value);
    }
    return out;
  });
}

}  // namespace

void register_preference_routes(http::Router& router, AppContext& ctx) {
  router.get("/api/v1/storage/preferences",
             [&ctx](const http::ApiRequest&) { return read_preferences(*ctx.db); });

  // A PUT names only the keys that change; the others keep their values.
  router.put(
      "/api/v1/storage/preferences", [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
        if (!req.body.is_object())
          return bad_request("Preferences must be sent as a JSON object of keys and values.");
        // Every key is checked before anything is written, so one empty key or one over 200
        // characters rejects the whole request and nothing is saved.
        for (const auto& [key, value] : req.body.items())
          if (key.empty() || key.size() > 200)
            return bad_request("A preference key must have 1 to 200 characters.");
        auto saved = ctx.db->with([&](sql::Database& d) -> Status {
          return sql::in_transaction(d, [&]() -> Status {
            auto st = d.prepare(
                "INSERT INTO preferences(key, value, updated_at) VALUES (?, ?, ?) "
                "ON CONFLICT(key) DO UPDATE SET value = excluded.value, "
                "updated_at = excluded.updated_at");
            if (!st) return st.error();
            for (const auto& [key, value] : req.body.items()) {
              // The one prepared statement is reset and rebound for each key. Values are stored as
              // dump() text so read_preferences can parse them back, with updated_at in whole
              // seconds.
              sqlite3_reset(st.value().raw());
              st.value()
                  .bind(1, key)
                  .bind(2, value.dump())
                  .bind(3, static_cast<std::int64_t>(std::time(nullptr)));
              // A failed step ends the loop and returns the database's last error out of the
              // transaction callback.
              if (st.value().step() != SQLITE_DONE) return internal_error(d.last_error());
            }
            return {};
          });
        });
        if (!saved) return saved.error();
        // The answer holds every stored preference, not only the keys this request changed.
        return read_preferences(*ctx.db);
      });
}

}  // namespace dravik
