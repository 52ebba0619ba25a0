/*
 * Black-box tests of a server's connection and catalog HTTP API. Each test launches a
 * ServerProcess over a data directory, sends requests through api_call with JSON bodies and an
 * optional connection id, and checks status codes, answer JSON and the files left on disk. Helpers
 * build request bodies, fill local warehouses through the warehouse engine before a server starts,
 * and scan files for a leaked secret. ConnectionsApi starts a fresh server for each test, while
 * CatalogApi shares one server and a 450-table warehouse across its tests, so those tests only
 * read. Several tests restart a server on the same directory to check that connections, their
 * connected state and the sample-data registration persist.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "api_call.h"
#include "sample/sample_data.h"
#include "server_process.h"
#include "store/sqlite.h"
#include "warehouse/local_engine.h"

namespace dravik::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Lets tests pass a ServerProcess directly. A non-empty connection is forwarded to api_call as the
// connection id; the unknown-id test shows that leaving it empty makes catalog routes answer 400
// naming X-Connection-Id.
Answer call(const ServerProcess& server, const std::string& method, const std::string& path,
            const std::string& body = "", const std::string& connection = "") {
  return api_call(server, method, path, body, connection);
}

// Builds the five-field body that the create and test endpoints take. Validation cases vary one
// field at a time, and secret has a default so the restart test can pass a distinctive one
// instead.
Json connection_body(const std::string& name, const std::string& endpoint,
                     const std::string& project, const std::string& secret = "s3cret-value") {
  return {{"name", name},
          {"endpoint", endpoint},
          {"project", project},
          {"accessKeyId", "LTAI-test-key"},
          {"accessKeySecret", secret}};
}

// Fills <data>/warehouses/<wh>/<project> before a server starts, through the engine and its
// dialect, as queries would.
void build_warehouse(const fs::path& data_dir, const std::string& wh, const std::string& project,
                     int wide_tables) {
  // An ASSERT failing in this void helper returns only from the helper, not from the calling test.
  auto w = warehouse::LocalWarehouse::open(data_dir / "warehouses", wh);
  ASSERT_TRUE(w) << w.error().message;
  ASSERT_TRUE(w.value()->ensure_project(project));
  ASSERT_TRUE(w.value()->create_schema(project, "wide", "many tables"));
  auto s = w.value()->open_session(project, "default");
  ASSERT_TRUE(s);
  // Runs one statement in the session, passing nullptr as the second argument; on failure it
  // reports the SQL and the engine's message. The ASSERT returns only from the lambda, so later
  // statements are still attempted.
  auto run = [&](const std::string& sql) {
    auto r = s.value()->execute(sql, nullptr);
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  };
  // clicks has two plain columns and two partition columns. ColumnsOfAPartitionedTable expects id
  // and url, then a partition-group holding ds and hh. The default schema therefore holds exactly
  // two tables, clicks and plain.
  run("CREATE TABLE clicks (id BIGINT COMMENT 'click id', url STRING) COMMENT 'Clicks' "
      "PARTITIONED BY (ds STRING COMMENT 'day', hh STRING) LIFECYCLE 7");
  run("CREATE TABLE plain (x DOUBLE)");
  // Names are zero-padded to four digits, for example i = 7 gives t_0007. Name order therefore
  // matches creation order, and t_0000 comes first in the tree.
  for (int i = 0; i < wide_tables; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "t_%04d", i);
    run(std::string("CREATE TABLE wide.") + name + " (a BIGINT, b STRING)");
  }
}

// Starts a fresh server with a default Launch for each test, so every test begins with an empty
// connection list. The helpers route through call on that server.
class ConnectionsApi : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ServerProcess>(ServerProcess::Launch{});
    ASSERT_TRUE(server_->wait_started()) << server_->stderr_text();
  }
  Answer get(const std::string& path, const std::string& conn = "") {
    return call(*server_, "GET", path, "", conn);
  }
  Answer post(const std::string& path, const Json& body, const std::string& conn = "") {
    return call(*server_, "POST", path, body.dump(), conn);
  }
  Answer del(const std::string& path) { return call(*server_, "DELETE", path); }
  std::unique_ptr<ServerProcess> server_;
};

// Follows one connection through create, list, disconnect, reconnect and delete, checking the
// answer and the on-disk project at each step.
TEST_F(ConnectionsApi, CreateListDisconnectReconnectRemove) {
  auto list = get("/api/v1/connections");
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list.body["data"], Json::array());

  // The endpoint is sent with surrounding spaces and comes back trimmed. Neither secret field
  // appears in the answer.
  auto created = post("/api/v1/connections", connection_body("Lab", " local://lab ", "p1"));
  ASSERT_TRUE(created.ok()) << created.raw;
  const Json& rec = created.body["data"];
  std::string id = rec["id"];
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(rec["name"], "Lab");
  EXPECT_EQ(rec["endpoint"], "local://lab");
  EXPECT_EQ(rec["project"], "p1");
  EXPECT_EQ(rec["connected"], true);
  EXPECT_FALSE(rec.contains("accessKeyId"));
  EXPECT_FALSE(rec.contains("accessKeySecret"));
  // A project that did not exist is created empty.
  EXPECT_TRUE(fs::is_regular_file(server_->data_dir() / "warehouses/lab/p1/default.db"));
  // Catalog reads need the connection id. The freshly created, empty project shows default as its
  // first schema.
  auto tree = get("/api/v1/catalog", id);
  ASSERT_TRUE(tree.ok()) << tree.raw;
  EXPECT_EQ(tree.body["data"]["children"][0]["name"], "default");

  auto second = post("/api/v1/connections", connection_body("Lab 2", "local://lab", "p2"));
  ASSERT_TRUE(second.ok());
  list = get("/api/v1/connections");
  ASSERT_EQ(list.body["data"].size(), 2u);
  EXPECT_EQ(list.body["data"][0]["id"], id);  // in creation order
  EXPECT_EQ(list.body["data"][1]["name"], "Lab 2");

  // Disconnect keeps the record, but catalog reads answer 409 mentioning "disconnected". Reconnect
  // restores the same record, with its name intact.
  auto off = post("/api/v1/connections/" + id + "/disconnect", Json::object());
  ASSERT_TRUE(off.ok());
  EXPECT_EQ(off.body["data"]["connected"], false);
  auto refused = get("/api/v1/catalog", id);
  EXPECT_EQ(refused.status, 409);
  EXPECT_NE(refused.message().find("disconnected"), std::string::npos);
  auto on = post("/api/v1/connections/" + id + "/reconnect", Json::object());
  ASSERT_TRUE(on.ok());
  EXPECT_EQ(on.body["data"]["connected"], true);
  EXPECT_EQ(on.body["data"]["name"], "Lab");
  EXPECT_TRUE(get("/api/v1/catalog", id).ok());

  // A second delete answers 404. Catalog reads with the removed id answer 404 too, not the 409
  // given for a disconnected one.
  ASSERT_TRUE(del("/api/v1/connections/" + id).ok());
  auto again = del("/api/v1/connections/" + id);
  EXPECT_EQ(again.status, 404);
  EXPECT_NE(again.message().find("does not exist"), std::string::npos);
  EXPECT_EQ(get("/api/v1/catalog", id).status, 404);
  list = get("/api/v1/connections");
  ASSERT_EQ(list.body["data"].size(), 1u);
  // Removing a connection never removes the warehouse's data.
  EXPECT_TRUE(fs::is_regular_file(server_->data_dir() / "warehouses/lab/p1/default.db"));
}

// Each mutating route given an unknown id answers 404 with the exact message. Each catalog route
// answers 400 naming the header when no id is sent, and 404 for an unknown one.
TEST_F(ConnectionsApi, UnknownIdsAreClearErrors) {
  struct Case {
    const char* method;
    std::string path;
  } cases[] = {
      {"POST", "/api/v1/connections/conn_missing/reconnect"},
      {"POST", "/api/v1/connections/conn_missing/disconnect"},
      {"DELETE", "/api/v1/connections/conn_missing"},
  };
  for (const auto& c : cases) {
    auto a = call(*server_, c.method, c.path, "{}");
    EXPECT_EQ(a.status, 404) << c.path;
    EXPECT_EQ(a.message(), "Connection conn_missing does not exist.") << c.path;
  }
  for (const char* path : {"/api/v1/catalog", "/api/v1/catalog/tables?project=p&offset=0",
                           "/api/v1/tables/t/columns", "/api/v1/catalog/schemas"}) {
    auto none = get(path);
    EXPECT_EQ(none.status, 400) << path;
    EXPECT_NE(none.message().find("X-Connection-Id"), std::string::npos) << path;
    auto unknown = get(path, "conn_missing");
    EXPECT_EQ(unknown.status, 404) << path;
  }
}

// Each bad body is posted to both the create and the test endpoint, and must get a 400, success
// false and a message containing the fragment. std::string("a\0b", 3) keeps the embedded NUL
// because the length is given, and 201 repeated characters is one more than the 200-character
// limit.
TEST_F(ConnectionsApi, BadInputIsRefusedAndNothingIsStored) {
  struct Case {
    Json body;
    const char* message;      // fragment
    bool about_name = false;  // the test endpoint takes no name
  } cases[] = {
      {Json::object(), "connection name is required", true},
      {Json::array(), "JSON object"},
      {connection_body("   ", "local://x", "p"), "connection name is required", true},
      {connection_body("n", "", "p"), "endpoint is required"},
      {connection_body("n", "local://x", "  "), "project name is required"},
      {connection_body("n", "local://x", "p", " "), "AccessKey Secret is required"},
      {{{"name", "n"}, {"endpoint", "local://x"}, {"project", "p"}, {"accessKeySecret", "s"}},
       "AccessKey ID is required"},
      {{{"name", 5},
        {"endpoint", "local://x"},
        {"project", "p"},
        {"accessKeyId", "k"},
        {"accessKeySecret", "s"}},
       "must be text",
       true},
      {connection_body("n", "abc", "p"), "is not a URL"},
      {connection_body("n", "service.korvane.cloud", "p"), "is not a URL"},
      {connection_body("n", "ftp://host/x", "p"), "not a warehouse URL"},
      // A published region is kept (see the regional tests); any other remote host is refused.
      {connection_body("n", "https://warehouse.example.com/api", "p"), "local warehouses only"},
      {connection_body("n", "https://service.xx-nowhere-9.korvane.cloud/api", "p"),
       "local warehouses only"},
      {connection_body("n", "local://", "p"), "names no warehouse"},
      {connection_body("n", "local://../up", "p"), "warehouse name may contain only"},
      {connection_body("n", "local://a/b", "p"), "warehouse name may contain only"},
      {connection_body("n", "local://x", "../x"), "project name may contain only"},
      {connection_body("n", "local://x", "a/b"), "project name may contain only"},
      {connection_body("n", "local://x", "a\\b"), "project name may contain only"},
      {connection_body("n", "local://x", "/etc"), "project name may contain only"},
      {connection_body("n", "local://x", std::string("a\0b", 3)), "NUL"},
      {connection_body(std::string(201, 'n'), "local://x", "p"), "longer than 200", true},
  };
  for (const auto& c : cases) {
    for (const char* path : {"/api/v1/connections", "/api/v1/connections/test"}) {
      auto a = post(path, c.body);
      // The request has already been sent before this skip. Only the test endpoint skips
      // name-related cases, because it takes no name.
      if (c.about_name && std::string(path).ends_with("test")) continue;
      EXPECT_EQ(a.status, 400) << path << " " << c.body.dump();
      EXPECT_FALSE(a.body.value("success", true));
      EXPECT_NE(a.message().find(c.message), std::string::npos)
          << path << " " << c.body.dump() << " -> " << a.message();
    }
  }
  // Truncated JSON that cannot be parsed.
  auto bad_json = call(*server_, "POST", "/api/v1/connections", "{\"name\":");
  EXPECT_EQ(bad_json.status, 400);
  // After all the refusals, the list is still empty. No directory exists for warehouse x, and none
  // for "up", the name that the ../up endpoint would reach.
  EXPECT_EQ(get("/api/v1/connections").body["data"], Json::array());
  // Nothing was created, inside the data directory or beside it.
  EXPECT_FALSE(fs::exists(server_->data_dir() / "warehouses/x"));
  EXPECT_FALSE(fs::exists(server_->data_dir() / "up"));
  EXPECT_FALSE(fs::exists(server_->data_dir() / "warehouses/up"));
}

// The test endpoint opens the project and answers with its name as data.name, yet stores no
// connection. Unlike create (see the first test), it also makes no project directory.
TEST_F(ConnectionsApi, TestAnswersTheProjectWithoutStoringAnything) {
  auto ok = post("/api/v1/connections/test", {{"endpoint", "local://probe"},
                                              {"project", "sales"},
                                              {"accessKeyId", "k"},
                                              {"accessKeySecret", "s"}});
  ASSERT_TRUE(ok.ok()) << ok.raw;
  EXPECT_EQ(ok.body["data"]["name"], "sales");
  EXPECT_EQ(get("/api/v1/connections").body["data"], Json::array());
  EXPECT_FALSE(fs::exists(server_->data_dir() / "warehouses/probe/sales"));
}

// Walks every file under dir and answers the ones whose bytes contain needle.
std::vector<std::string> files_containing(const fs::path& dir, const std::string& needle) {
  std::vector<std::string> hits;
  // Only regular files are searched. Iteration still descends into directories.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && read_file(e.path()).find(needle) != std::string::npos)
      hits.push_back(e.path().string());
  return hits;
}

// Creates two connections that share a distinctive secret and disconnects one. It collects every
// raw answer, including the test endpoint and two refused creates, then restarts on the same
// directory and checks order and connected state. Finally it searches answers, both servers' logs
// and every file for the secret.
TEST(ConnectionsRestart, KeepsConnectionsAndStateAndNeverRevealsTheSecret) {
  // A distinctive value, so any occurrence found can only come from the submitted secret.
  const std::string canary = "CANARY-8f3a2c-SECRET";
  TempDir dir;
  std::vector<std::string> answers, logs;
  std::string a_id, b_id;
  {
    ServerProcess server(ServerProcess::Launch{.data_dir = dir.path()});
    ASSERT_TRUE(server.wait_started());
    auto a = call(server, "POST", "/api/v1/connections",
                  connection_body("Alpha", "local://alpha", "pa", canary).dump());
    auto b = call(server, "POST", "/api/v1/connections",
                  connection_body("Beta", "local://beta", "pb", canary).dump());
    ASSERT_TRUE(a.ok() && b.ok());
    a_id = a.body["data"]["id"];
    b_id = b.body["data"]["id"];
    answers = {a.raw, b.raw};
    answers.push_back(
        call(server, "POST", "/api/v1/connections/" + b_id + "/disconnect", "{}").raw);
    answers.push_back(call(server, "GET", "/api/v1/connections").raw);
    // Even with an empty name, this body still carries the secret.
    answers.push_back(call(server, "POST", "/api/v1/connections/test",
                           connection_body("", "local://alpha", "pa", canary).dump())
                          .raw);
    // Failures must not echo the secret either.
    answers.push_back(call(server, "POST", "/api/v1/connections",
                           connection_body("R", "https://remote.example/api", "p", canary).dump())
                          .raw);
    answers.push_back(call(server, "POST", "/api/v1/connections",
                           connection_body("R", "local://x", "../p", canary).dump())
                          .raw);
    // Logs are captured after stop, so they include shutdown output.
    EXPECT_EQ(server.stop(), 0);
    logs = {server.stdout_text(), server.stderr_text()};
  }
  ServerProcess again(ServerProcess::Launch{.data_dir = dir.path()});
  ASSERT_TRUE(again.wait_started());
  // Checked without polling. Nothing is generated on this start, so readiness must already hold.
  EXPECT_EQ(call(again, "GET", "/api/v1/connections/ready").body["data"]["ready"], true);
  auto list = call(again, "GET", "/api/v1/connections");
  ASSERT_EQ(list.body["data"].size(), 2u);
  EXPECT_EQ(list.body["data"][0]["id"], a_id);
  EXPECT_EQ(list.body["data"][0]["connected"], true);
  EXPECT_EQ(list.body["data"][1]["id"], b_id);
  EXPECT_EQ(list.body["data"][1]["connected"], false);
  // The connected one is usable at once; the other after a reconnect.
  EXPECT_TRUE(call(again, "GET", "/api/v1/catalog", "", a_id).ok());
  EXPECT_EQ(call(again, "GET", "/api/v1/catalog", "", b_id).status, 409);
  auto re = call(again, "POST", "/api/v1/connections/" + b_id + "/reconnect", "{}");
  ASSERT_TRUE(re.ok());
  // The reconnect answer and the listing after restart are scanned for the secret as well.
  answers.push_back(re.raw);
  answers.push_back(list.raw);
  EXPECT_EQ(again.stop(), 0);
  logs.push_back(again.stdout_text());
  logs.push_back(again.stderr_text());

  for (const auto& a : answers) EXPECT_EQ(a.find(canary), std::string::npos) << a;
  for (const auto& l : logs) EXPECT_EQ(l.find(canary), std::string::npos);
  EXPECT_EQ(files_containing(dir.path(), canary), std::vector<std::string>{});
  // The secret is stored, sealed, and the key is private.
  EXPECT_EQ(files_containing(dir.path(), "sb1:").size(), 1u);
  // Masked to the permission bits. The key file must have exactly owner read and write, with no
  // group or other bits.
  EXPECT_EQ(fs::status(dir.path() / "secret.key").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// Builds suite-wide state once: the warehouse "big" with 450 wide tables is created before the
// server starts, and one connection to it is registered. The raw pointers are created in
// SetUpTestSuite and deleted in TearDownTestSuite, server first, so it stops before its directory
// goes. Tests must only read, because they share this state.
class CatalogApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    build_warehouse(dir_->path() / "data", "big", "p", 450);
    server_ = new ServerProcess(ServerProcess::Launch{.data_dir = dir_->path() / "data"});
    ASSERT_TRUE(server_->wait_started());
    auto c = call(*server_, "POST", "/api/v1/connections",
                  connection_body("Big", "local://big", "p").dump());
    ASSERT_TRUE(c.ok()) << c.raw;
    id_ = c.body["data"]["id"];
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }
  // Every request carries the suite's connection id.
  static Answer get(const std::string& path) { return call(*server_, "GET", path, "", id_); }
  static TempDir* dir_;
  static ServerProcess* server_;
  static std::string id_;
};
TempDir* CatalogApi::dir_ = nullptr;
ServerProcess* CatalogApi::server_ = nullptr;
std::string CatalogApi::id_;

// Pre-order, depth-first walk that collects every node id, including load-more nodes. It recurses
// only into nodes that have children, so table nodes from pages add one id each.
void collect_ids(const Json& node, std::vector<std::string>& ids) {
  ids.push_back(node["id"]);
  if (node.contains("children"))
    for (const auto& c : node["children"]) collect_ids(c, ids);
}

// The tree shows only the first 200 of the 450 tables, and the later pages supply the rest with no
// id repeated.
TEST_F(CatalogApi, TreePagesThroughAGroupOf450Tables) {
  auto tree = get("/api/v1/catalog");
  ASSERT_TRUE(tree.ok()) << tree.raw;
  const Json& root = tree.body["data"];
  EXPECT_EQ(root["type"], "project");
  ASSERT_EQ(root["children"].size(), 2u);
  EXPECT_EQ(root["children"][0]["name"], "default");
  const Json& wide = root["children"][1];
  EXPECT_EQ(wide["type"], "schema");
  EXPECT_EQ(wide["name"], "wide");
  const Json& group = wide["children"][0];
  EXPECT_EQ(group["type"], "table-group");
  // 201 is 200 tables plus one load-more node.
  ASSERT_EQ(group["children"].size(), 201u);
  const Json& more = group["children"][200];
  EXPECT_EQ(more["type"], "load-more");
  EXPECT_EQ(more["id"], group["id"].get<std::string>() + ":load-more");
  EXPECT_EQ(more["id"], "p:wide:tables:load-more");
  EXPECT_EQ(more["metadata"], (Json{{"project", "p"}, {"schema", "wide"}, {"offset", 200}}));
  EXPECT_EQ(group["metadata"]["hasMore"], true);
  EXPECT_EQ(group["metadata"]["loadedCount"], 200);
  EXPECT_EQ(group["children"][0]["name"], "t_0000");
  EXPECT_EQ(group["children"][0]["metadata"]["schema"], "wide");
  EXPECT_FALSE(group["children"][0].contains("children"));  // columns load lazily
  // The default schema has no more than a page: no load-more.
  const Json& small = root["children"][0]["children"][0];
  EXPECT_EQ(small["children"].size(), 2u);
  EXPECT_EQ(small["metadata"]["hasMore"], false);

  // Page offset 200 returns 200 tables and nextOffset 400. Page offset 400 returns the remaining
  // 50, with hasMore false and nextOffset 450, the total.
  std::vector<std::string> ids;
  collect_ids(root, ids);
  struct Page {
    int offset;
    std::size_t count;
    bool has_more;
    int next;
  } pages[] = {{200, 200, true, 400}, {400, 50, false, 450}};
  for (const auto& p : pages) {
    auto page = get("/api/v1/catalog/tables?project=p&schema=wide&pageSize=200&offset=" +
                    std::to_string(p.offset));
    ASSERT_TRUE(page.ok()) << page.raw;
    const Json& d = page.body["data"];
    EXPECT_EQ(d["tables"].size(), p.count) << p.offset;
    EXPECT_EQ(d["hasMore"], p.has_more) << p.offset;
    EXPECT_EQ(d["nextOffset"], p.next) << p.offset;
    for (const auto& t : d["tables"]) collect_ids(t, ids);
  }
  std::set<std::string> unique(ids.begin(), ids.end());
  EXPECT_EQ(unique.size(), ids.size());
  // 1 project root + 2 schemas + 2 table-groups + 2 default tables (clicks, plain) + 450 wide
  // tables + 1 load-more = 458, all of which must be distinct.
  EXPECT_EQ(ids.size(), 1u + 2 + 2 + 2 + 450 + 1);  // root, schemas, groups, tables, load-more
}

// Regular columns come first in table order, each with its type and comment. Partition columns
// follow, grouped in one trailing partition-group node.
TEST_F(CatalogApi, ColumnsOfAPartitionedTable) {
  auto cols = get("/api/v1/tables/clicks/columns?project=p&schema=default");
  ASSERT_TRUE(cols.ok()) << cols.raw;
  const Json& d = cols.body["data"];
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0]["type"], "column");
  EXPECT_EQ(d[0]["name"], "id");
  EXPECT_EQ(d[0]["metadata"]["dataType"], "BIGINT");
  EXPECT_EQ(d[0]["metadata"]["comment"], "click id");
  EXPECT_EQ(d[1]["metadata"]["dataType"], "STRING");
  EXPECT_EQ(d[2]["type"], "partition-group");
  ASSERT_EQ(d[2]["children"].size(), 2u);
  EXPECT_EQ(d[2]["children"][0]["type"], "partition-column");
  EXPECT_EQ(d[2]["children"][0]["name"], "ds");
  EXPECT_EQ(d[2]["children"][0]["metadata"]["dataType"], "STRING");
  EXPECT_EQ(d[2]["children"][1]["name"], "hh");

  auto plain = get("/api/v1/tables/plain/columns");  // project and schema default
  ASSERT_TRUE(plain.ok());
  ASSERT_EQ(plain.body["data"].size(), 1u);
  EXPECT_EQ(plain.body["data"][0]["metadata"]["dataType"], "DOUBLE");

  // Sent with no header id; the connection is named by the connectionId query parameter instead.
  // Index 1 is the schema wide, with the comment given at creation.
  auto schemas =
      call(*server_, "GET", "/api/v1/catalog/schemas?connectionId=" + id_ + "&project=p");
  ASSERT_TRUE(schemas.ok());
  EXPECT_EQ(schemas.body["data"][1], (Json{{"name", "wide"}, {"comment", "many tables"}}));
}

// A negative or non-numeric offset, a pageSize of 0 or 100000, and names that decode to slash or
// backslash (%2F, %5C) answer 400. Well-formed names that do not exist answer 404. Every failure
// must carry a message.
TEST_F(CatalogApi, BadParametersAreClearErrors) {
  struct Case {
    std::string path;
    int status;
  } cases[] = {
      {"/api/v1/catalog/tables?project=p&schema=wide&offset=-1", 400},
      {"/api/v1/catalog/tables?project=p&schema=wide&offset=abc", 400},
      {"/api/v1/catalog/tables?project=p&schema=wide&pageSize=0", 400},
      {"/api/v1/catalog/tables?project=p&schema=wide&pageSize=100000", 400},
      {"/api/v1/catalog/tables?project=p&schema=..%2Fx", 400},
      {"/api/v1/catalog/tables?project=p&schema=nope", 404},
      {"/api/v1/catalog?project=..%2F..%2Fetc", 400},
      {"/api/v1/catalog?project=other", 404},
      {"/api/v1/tables/nope/columns?project=p", 404},
      {"/api/v1/tables/..%2Fx/columns?project=p", 404},  // matches no route at all
      {"/api/v1/tables/clicks/columns?project=p&schema=a%5Cb", 400},
  };
  for (const auto& c : cases) {
    auto a = get(c.path);
    EXPECT_EQ(a.status, c.status) << c.path << " " << a.raw;
    EXPECT_FALSE(a.message().empty()) << c.path;
  }
  // Reading an unknown project must not create it, unlike creating a connection, which does create
  // a missing project.
  EXPECT_FALSE(fs::exists(dir_->path() / "data/warehouses/other"));
}

// A connection removed while its catalog is being read: the reads in flight finish or fail
// cleanly, later ones are refused, and the warehouse's files are untouched.
TEST(CatalogRemoval, RemovingAConnectionWhileItsCatalogLoads) {
  TempDir dir;
  build_warehouse(dir.path() / "data", "busy", "p", 300);
  ServerProcess server(ServerProcess::Launch{.data_dir = dir.path() / "data"});
  ASSERT_TRUE(server.wait_started());
  auto c = call(server, "POST", "/api/v1/connections",
                connection_body("Busy", "local://busy", "p").dump());
  ASSERT_TRUE(c.ok());
  std::string id = c.body["data"]["id"];

  // Four readers loop until stop. Each answer counts as ok (a full tree with both schemas), gone
  // (the exact 404 message) or other, and other must stay 0, so no partial tree or different error
  // may appear.
  std::atomic<bool> stop{false};
  std::atomic<int> ok{0}, gone{0}, other{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!stop) {
        auto a = call(server, "GET", "/api/v1/catalog", "", id);
        if (a.ok() && a.body["data"]["children"].size() == 2)
          ++ok;
        else if (a.status == 404 && a.message() == "Connection " + id + " does not exist.")
          ++gone;
        else
          ++other;
      }
    });
  // The 300 ms before the delete lets successful reads pile up, and the 300 ms after lets refused
  // ones pile up; both counts must end up positive.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto removed = call(server, "DELETE", "/api/v1/connections/" + id);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop = true;
  for (auto& t : readers) t.join();
  // Checked only after the readers are joined, so a failed ASSERT never returns while threads
  // still use the counters.
  ASSERT_TRUE(removed.ok());
  EXPECT_GT(ok.load(), 0);
  EXPECT_GT(gone.load(), 0);
  EXPECT_EQ(other.load(), 0);
  // The server still answers health checks after the race.
  EXPECT_EQ(call(server, "GET", "/api/v1/health").status, 200);
  EXPECT_EQ(server.stop(), 0);

  // Opened directly after the server stops: all 300 wide tables are still listed.
  auto wh = warehouse::LocalWarehouse::open(dir.path() / "data/warehouses", "busy");
  ASSERT_TRUE(wh);
  auto page = wh.value()->list_tables("p", "wide", 0, 1000);
  ASSERT_TRUE(page);
  EXPECT_EQ(page.value().total, 300);
}

// Classifies bytes by fixed leading bytes, plus an end marker for png and pdf, and by a type tag
// at offset 4 together with a media box for mp4. Anything else returns "?", which the sample test
// asserts never occurs.
std::string file_signature(const std::string& bytes) {
  if (bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0 && bytes.find("IEND") != std::string::npos)
    return "png";
  if (bytes.rfind("%PDF-", 0) == 0 && bytes.find("%%EOF") != std::string::npos) return "pdf";
  if (bytes.rfind("RIFF", 0) == 0 && bytes.substr(8, 4) == "WAVE") return "wav";
  if (bytes.size() > 8 && bytes.substr(4, 4) == "ftyp" && bytes.find("mdat") != std::string::npos)
    return "mp4";
  return "?";
}

// A first start generates and registers the demo warehouse, and its content is checked. The stored
// state is then reset to 'pending' to mimic an interrupted start, and the next start must reuse
// the same registration. After the user deletes it, a third start must leave it deleted.
TEST(SampleData, ANewDataDirectoryGetsTheConnectedDemoWarehouse) {
  TempDir dir;
  std::string sample_id;
  {
    ServerProcess server(ServerProcess::Launch{.data_dir = dir.path(), .sample_data = true});
    ASSERT_TRUE(server.wait_started());
    EXPECT_EQ(call(server, "GET", "/api/v1/health").status, 200);
    bool ready = false;
    // Polls at most 600 times, 50 ms apart, about 30 s in all, while the sample is generated.
    for (int i = 0; i < 600 && !ready; ++i) {
      ready = call(server, "GET", "/api/v1/connections/ready").body["data"]["ready"] == true;
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(ready) << server.stdout_text() << server.stderr_text();
    auto list = call(server, "GET", "/api/v1/connections");
    ASSERT_EQ(list.body["data"].size(), 1u);
    const Json& demo = list.body["data"][0];
    EXPECT_EQ(demo["endpoint"], "local://demo");
    EXPECT_EQ(demo["project"], "demo");
    EXPECT_EQ(demo["connected"], true);
    std::string id = demo["id"];

    auto tree = call(server, "GET", "/api/v1/catalog", "", id);
    ASSERT_TRUE(tree.ok());
    const Json& schemas = tree.body["data"]["children"];
    ASSERT_EQ(schemas.size(), 2u);
    std::set<std::string> tables;
    // schemas[0] is default; its first child is the table-group whose children are the table
    // nodes.
    for (const auto& t : schemas[0]["children"][0]["children"]) tables.insert(t["name"]);
    EXPECT_EQ(tables,
              (std::set<std::string>{"customers", "events", "media_assets", "orders", "products"}));
    // The second schema holds over 200 tables, so its group ends with a load-more node.
    EXPECT_GT(schemas[1]["children"][0]["metadata"]["totalCount"].get<int>(), 200);
    EXPECT_EQ(schemas[1]["children"][0]["children"].back()["type"], "load-more");
    auto events = call(server, "GET", "/api/v1/tables/events/columns?project=demo", "", id);
    ASSERT_TRUE(events.ok());
    EXPECT_EQ(events.body["data"].back()["type"], "partition-group");
    EXPECT_EQ(events.body["data"].back()["children"][0]["name"], "ds");

    auto db = sql::Database::open(dir.path() / "warehouses/demo/demo/default.db");
    ASSERT_TRUE(db);
    // Returns the first column of the first row, or -1 when prepare fails or no row comes back; -1
    // then fails every comparison below.
    auto count = [&](const std::string& sql) {
      auto q = db.value().prepare(sql);
      EXPECT_TRUE(q) << sql;
      return q && q.value().step() == SQLITE_ROW ? q.value().column_int(0) : -1;
    };
    EXPECT_GE(count("SELECT count(*) FROM orders"), 500000);
    EXPECT_GT(count("SELECT count(*) FROM customers"), 0);
    // Counts orders with no matching customer, which must be 0: every order's customer_id exists
    // in customers.
    EXPECT_EQ(count("SELECT count(*) FROM orders o LEFT JOIN customers c USING (customer_id) "
                    "WHERE c.customer_id IS NULL"),
              0);
    EXPECT_GE(count("SELECT count(DISTINCT ds) FROM events"), 28);
    std::map<std::string, int> kinds;
    auto media = db.value().prepare("SELECT content, mime_type, file_size FROM media_assets");
    ASSERT_TRUE(media);
    while (media.value().step() == SQLITE_ROW) {
      // Read through the raw statement handle. The length comes from sqlite3_column_bytes, so
      // embedded zero bytes are kept, and it must equal the stored file_size.
      auto* p = static_cast<const char*>(sqlite3_column_blob(media.value().raw(), 0));
      std::string bytes(p, static_cast<std::size_t>(sqlite3_column_bytes(media.value().raw(), 0)));
      EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), media.value().column_int(2));
      std::string kind = file_signature(bytes);
      // The row's mime_type text must contain the kind that file_signature returned.
      EXPECT_NE(media.value().column_text(1).find(kind), std::string::npos) << kind;
      ++kinds[kind];
    }
    EXPECT_GT(kinds["png"], 0);
    EXPECT_GT(kinds["pdf"], 0);
    EXPECT_GT(kinds["wav"], 0);
    EXPECT_EQ(kinds.count("?"), 0u);

    EXPECT_EQ(server.stop(), 0);
    sample_id = id;
  }
  {
    // As if the last start had stopped right after registering the sample: it is not
    // registered twice.
    auto app = sql::Database::open(dir.path() / "dravik.db");
    ASSERT_TRUE(app);
    // Rewinds the sample_data state to 'pending', as if the previous start had stopped right after
    // registering.
    ASSERT_TRUE(
        app.value().exec("UPDATE server_state SET value = 'pending' WHERE key = 'sample_data'"));
  }
  {
    ServerProcess server(ServerProcess::Launch{.data_dir = dir.path(), .sample_data = true});
    ASSERT_TRUE(server.wait_started());
    bool ready = false;
    for (int i = 0; i < 600 && !ready; ++i) {
      ready = call(server, "GET", "/api/v1/connections/ready").body["data"]["ready"] == true;
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(ready);
    auto list = call(server, "GET", "/api/v1/connections");
    ASSERT_EQ(list.body["data"].size(), 1u);
    // Same id as before, so no second sample connection was added.
    EXPECT_EQ(list.body["data"][0]["id"], sample_id);
    EXPECT_EQ(list.body["data"][0]["connected"], true);
    // Removed by the user, it stays removed.
    ASSERT_TRUE(call(server, "DELETE", "/api/v1/connections/" + sample_id).ok());
    EXPECT_EQ(server.stop(), 0);
  }
  // Third start with sample data still on: the deleted sample is neither generated nor registered
  // again.
  ServerProcess again(ServerProcess::Launch{.data_dir = dir.path(), .sample_data = true});
  ASSERT_TRUE(again.wait_started());
  EXPECT_EQ(call(again, "GET", "/api/v1/connections/ready").body["data"]["ready"], true);
  EXPECT_EQ(call(again, "GET", "/api/v1/connections").body["data"], Json::array());
}

// Generates the demo project twice into separate directories and compares digests built from sums
// and concatenations over four tables. Any difference in rows, amounts, timestamps, names or media
// bytes changes a digest.
TEST(SampleData, GenerationIsDeterministic) {
  TempDir dir;
  std::vector<std::vector<std::string>> digests;
  for (const char* name : {"one", "two"}) {
    auto sum = sample::generate_demo_project(dir.path() / name);
    ASSERT_TRUE(sum) << sum.error().message;
    auto db = sql::Database::open(dir.path() / name / "default.db");
    ASSERT_TRUE(db);
    std::vector<std::string> digest;
    for (const char* sql :
         {"SELECT sum(customer_id * quantity) || ':' || sum(amount) || ':' || max(order_time) "
          "FROM orders",
          "SELECT group_concat(customer_name || city, ',') FROM (SELECT * FROM customers LIMIT 50)",
          "SELECT sum(length(content)) || ':' || group_concat(hex(substr(content, 20, 16))) FROM "
          "media_assets",
          "SELECT count(*) || ':' || sum(duration_ms) FROM events"}) {
      auto q = db.value().prepare(sql);
      ASSERT_TRUE(q) << sql;
      ASSERT_EQ(q.value().step(), SQLITE_ROW);
      digest.push_back(q.value().column_text(0));
    }
    digests.push_back(digest);
  }
  EXPECT_EQ(digests[0], digests[1]);
  // Generating into a directory that already holds a project fails rather than writing over it.
  EXPECT_FALSE(sample::generate_demo_project(dir.path() / "one"));  // never over existing data
}

}  // namespace
}  // namespace dravik::test
