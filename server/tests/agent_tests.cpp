/*
 * Drives the agent session API of a started server process over HTTP, and the session store
 * directly on a database in a temporary directory. The HTTP tests create, read, list and delete
 * sessions, refuse ids that could act as paths, check that sessions outlast a server restart, and
 * watch the index and per-session event streams. The store tests check that each change raises
 * stateVersion, that fields the store owns are set by the store itself, and that a thousand
 * sessions come back newest first after the database is reopened. Each HTTP test starts its own
 * ServerProcess, and the final empty list in the path test shows that a fresh server holds no
 * sessions.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "agent/session_store.h"
#include "agent_run_support.h"
#include "api_call.h"
#include "server_process.h"
#include "store/app_db.h"
#include "temp_dir.h"

namespace dravik::test {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Posts body as JSON to the session collection and returns the Answer; the tests read its status,
// its parsed body and its raw text.
Answer create(const ServerProcess& server, const Json& body) {
  return api_call(server, "POST", "/api/agent/sessions", body.dump());
}

// Walks one session through its life. A create with an explicit id echoes that id back in the full
// record. A create without an id gets one that valid_session_id accepts. Repeating an id is a 409.
// The list carries both sessions in index form. After a delete, both the read and a second delete
// give 404.
TEST(AgentSessions, CreateReadListAndDeleteOverHttp) {
  ServerProcess server;
  ASSERT_TRUE(server.wait_started()) << server.stderr_text();

  auto made = create(
      server, {{"type", "agent"}, {"title", "订单分析"}, {"id", "agent-20261214-1300-0a1b2c3d"}});
  ASSERT_EQ(made.status, 200) << made.raw;
  const Json& s = made.body;
  // A new session's full record carries each of these keys from creation on, whatever their
  // values.
  for (const char* field : {"id",
                            "type",
                            "title",
                            "goal",
                            "mode",
                            "runState",
                            "status",
                            "planApprovalStatus",
                            "plan",
                            "checklist",
                            "pendingClarification",
                            "pendingConfirmationIds",
                            "pendingConfirmations",
                            "latestProgressSnapshot",
                            "executionView",
                            "bridgeMetadata",
                            "messages",
                            "messageCount",
                            "latestUserMessage",
                            "latestAssistantMessage",
                            "selectedDomains",
                            "createdAt",
                            "updatedAt",
                            "stateVersion",
                            "lastEventAt",
                            "terminalAt",
                            "currentResponseAnchorId",
                            "detailStatus",
                            "error",
                            "result"})
    EXPECT_TRUE(s.contains(field)) << field;
  EXPECT_EQ(s["id"], "agent-20261214-1300-0a1b2c3d");
  EXPECT_EQ(s["runState"], "idle");
  EXPECT_EQ(s["detailStatus"], "full");

  auto generated = create(server, {{"type", "agent"}, {"title", "t"}});
  ASSERT_EQ(generated.status, 200);
  EXPECT_TRUE(agent::valid_session_id(generated.body["id"].get<std::string>()));

  auto again = create(server, {{"type", "agent"}, {"id", "agent-20261214-1300-0a1b2c3d"}});
  EXPECT_EQ(again.status, 409);

  auto list = api_call(server, "GET", "/api/agent/sessions");
  ASSERT_EQ(list.status, 200);
  // Two sessions exist now, the explicit one and the generated one; the refused 409 create added
  // none.
  ASSERT_EQ(list.body["sessions"].size(), 2u);
  // The list uses the index form: detailStatus is index and messages are left out, unlike the full
  // form that create returned.
  EXPECT_EQ(list.body["sessions"][0]["detailStatus"], "index");
  EXPECT_FALSE(list.body["sessions"][0].contains("messages"));

  auto one = api_call(server, "GET", "/api/agent/sessions/agent-20261214-1300-0a1b2c3d");
  EXPECT_EQ(one.status, 200);
  EXPECT_EQ(one.body["title"], "订单分析");

  // The first delete answers 200; the repeat answers 404 because the session is already gone.
  EXPECT_EQ(api_call(server, "DELETE", "/api/agent/sessions/agent-20261214-1300-0a1b2c3d").status,
            200);
  EXPECT_EQ(api_call(server, "GET", "/api/agent/sessions/agent-20261214-1300-0a1b2c3d").status,
            404);
  EXPECT_EQ(api_call(server, "DELETE", "/api/agent/sessions/agent-20261214-1300-0a1b2c3d").status,
            404);
}

// Ids with separators, parent-directory parts, spaces or a leading dot are refused with 400 at
// create, as is any type other than agent. The closing empty list shows that none of the refused
// creates left a session behind.
TEST(AgentSessions, SessionIdsWithPathCharactersAreRefused) {
  ServerProcess server;
  ASSERT_TRUE(server.wait_started()) << server.stderr_text();
  for (const char* id : {"../dravik", "a/b", "a\\b", "..", "a b", ".hidden"})
    EXPECT_EQ(create(server, {{"type", "agent"}, {"id", id}}).status, 400) << id;
  EXPECT_EQ(create(server, {{"type", "workflow"}}).status, 400);
  // Percent-encoded dots and backslashes in a request path count as refused when they get either
  // 400 or 404.
  for (const char* path : {"/api/agent/sessions/..", "/api/agent/sessions/%2E%2E",
                           "/api/agent/sessions/a%5Cb", "/api/agent/sessions/..%2Fx/events"}) {
    auto r = api_call(server, "GET", path);
    EXPECT_TRUE(r.status == 400 || r.status == 404) << path << " " << r.status;
  }
  EXPECT_EQ(api_call(server, "GET", "/api/agent/sessions").body["sessions"].size(), 0u);
}

// One server creates the session and is destroyed at the end of the block. A second server on the
// same data directory must then read the session back by id, with its title.
TEST(AgentSessions, SessionsSurviveARestart) {
  TempDir data;
  std::string id;
  {
    ServerProcess server(ServerProcess::Launch{.data_dir = data.path()});
    ASSERT_TRUE(server.wait_started()) << server.stderr_text();
    auto made = create(server, {{"type", "agent"}, {"title", "留下"}});
    ASSERT_EQ(made.status, 200);
    // The id is copied out because made does not outlive the block.
    id = made.body["id"];
  }
  ServerProcess again(ServerProcess::Launch{.data_dir = data.path()});
  ASSERT_TRUE(again.wait_started()) << again.stderr_text();
  auto read = api_call(again, "GET", "/api/agent/sessions/" + id);
  ASSERT_EQ(read.status, 200) << read.raw;
  EXPECT_EQ(read.body["title"], "留下");
}

// Opens the index stream and one session's detail stream. Each must send its snapshot first and
// stay open through a quiet period. The index must then relay a create and a delete in order. The
// deleted session's stream ends with session_deleted, and that stream can no longer be opened.
TEST(AgentSessions, StreamsSendTheirSnapshotFirstAndStayOpen) {
  ServerProcess server;
  ASSERT_TRUE(server.wait_started()) << server.stderr_text();
  auto first = create(server, {{"type", "agent"}, {"id", "agent-a"}});
  ASSERT_EQ(first.status, 200);

  RunStream index(server, "GET", "/api/agent/sessions/events");
  RunStream detail(server, "GET", "/api/agent/sessions/agent-a/events");
  // The index stream's first event is a session_snapshot that lists the sessions already there.
  auto seen = index.wait_for_count(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["type"], "session_snapshot");
  EXPECT_EQ(seen[0]["data"]["sessions"][0]["id"], "agent-a");
  auto state = detail.wait_for_count(1);
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state[0]["type"], "session_state");
  EXPECT_EQ(state[0]["data"]["session"]["detailStatus"], "full");

  // Both streams are still open after a quiet second and report what happens next.
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(index.finished());
  EXPECT_FALSE(detail.finished());
  // The create of agent-b reaches only the index; the delete of agent-a reaches both streams, so
  // the detail stream holds two events afterwards.
  ASSERT_EQ(create(server, {{"type", "agent"}, {"id", "agent-b"}}).status, 200);
  ASSERT_EQ(api_call(server, "DELETE", "/api/agent/sessions/agent-a").status, 200);

  // The index stream now holds three events in order: the snapshot, agent-b created, and agent-a
  // deleted.
  seen = index.wait_for_count(3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1]["type"], "session_created");
  EXPECT_EQ(seen[1]["data"]["session"]["id"], "agent-b");
  EXPECT_EQ(seen[2]["type"], "session_deleted");
  EXPECT_EQ(seen[2]["data"]["sessionId"], "agent-a");
  state = detail.wait_for_count(2);
  ASSERT_EQ(state.size(), 2u);
  EXPECT_EQ(state[1]["type"], "session_deleted");

  // Once the session is deleted, its event stream path answers 404.
  EXPECT_EQ(api_call(server, "GET", "/api/agent/sessions/agent-a/events").status, 404);

  // Open streams do not hold the server up when it stops.
  auto stopped_at = std::chrono::steady_clock::now();
  // stop() returns the exit code; a 0 reached within ten seconds shows that the open streams did
  // not block shutdown.
  EXPECT_EQ(server.stop(), 0) << server.stderr_text();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 10s);
  // Asks for a count that never comes, only to wait up to five seconds for the stream to see its
  // connection end.
  index.wait_for_count(100, 5s);
  EXPECT_TRUE(index.finished());
}

// Works on the store with no server. stateVersion rises by one for each add_message and each
// update, and update ignores a stateVersion set by the mutator. Moving to completed sets
// terminalAt and bridgeMetadata.normalizedState. A system-role message and an update of a missing
// id are both refused. After the database is reopened, the run state and the single message are
// still there.
TEST(AgentSessionStore, ChangesRaiseTheStateVersionAndMessagesPersist) {
  TempDir dir;
  {
    auto db = AppDb::open(dir.path());
    ASSERT_TRUE(db) << db.error().message;
    auto store = agent::SessionStore::open(*db.value());
    ASSERT_TRUE(store) << store.error().message;
    auto& s = *store.value();
    ASSERT_TRUE(s.create({.id = "agent-x", .title = "x"}));
    // get with true returns the full record; v1 is the version right after create.
    auto v1 = s.get("agent-x", true)->at("stateVersion").get<int>();
    auto msg = s.add_message("agent-x", {.role = "user", .content = "查 orders"});
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg.value()["stateVersion"], v1 + 1);
    // The mutator also writes stateVersion 0, but the store's own increment wins, which gives v1 +
    // 2.
    auto done = s.update("agent-x", [](agent::Json& r) {
      r["runState"] = "completed";
      r["stateVersion"] = 0;  // not the caller's to set
    });
    ASSERT_TRUE(done);
    EXPECT_EQ(done.value()["stateVersion"], v1 + 2);
    EXPECT_FALSE(done.value()["terminalAt"].is_null());
    EXPECT_EQ(done.value()["bridgeMetadata"]["normalizedState"], "completed");
    EXPECT_FALSE(s.add_message("agent-x", {.role = "system", .content = "x"}));
    EXPECT_FALSE(s.update("missing", [](agent::Json&) {}));
  }
  // Reopening AppDb and SessionStore on the same directory reads what the closed block wrote.
  auto db = AppDb::open(dir.path());
  ASSERT_TRUE(db);
  auto store = agent::SessionStore::open(*db.value());
  ASSERT_TRUE(store);
  auto back = store.value()->get("agent-x", true);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["runState"], "completed");
  // messageCount is 1 because the refused system message was not stored.
  EXPECT_EQ((*back)["messageCount"], 1);
  EXPECT_EQ((*back)["messages"][0]["content"], "查 orders");
  EXPECT_EQ((*back)["latestUserMessage"]["content"], "查 orders");
}

// Creates a thousand sessions, closes the store, reopens it, and checks that list returns all of
// them with createdAt never rising from one entry to the next. EXPECT_GE lets sessions with equal
// createdAt sit in either order.
TEST(AgentSessionStore, AThousandSessionsListNewestFirstAndComeBack) {
  TempDir dir;
  {
    auto db = AppDb::open(dir.path());
    ASSERT_TRUE(db);
    auto store = agent::SessionStore::open(*db.value());
    ASSERT_TRUE(store);
    for (int i = 0; i < 1000; ++i)
      ASSERT_TRUE(store.value()->create({.id = "agent-" + std::to_string(i), .title = "t"}));
  }
  auto db = AppDb::open(dir.path());
  ASSERT_TRUE(db);
  auto store = agent::SessionStore::open(*db.value());
  ASSERT_TRUE(store);
  auto list = store.value()->list();
  ASSERT_EQ(list.size(), 1000u);
  for (std::size_t i = 1; i < list.size(); ++i)
    EXPECT_GE(list[i - 1]["createdAt"].get<std::int64_t>(),
              list[i]["createdAt"].get<std::int64_t>());
}

}  // namespace
}  // namespace dravik::test
