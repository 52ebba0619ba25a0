/*
 * Exercises the server's logview record for finished queries through its HTTP API, plus the helper
 * that finds which table a statement writes. Session pairs a running ServerProcess with a
 * connection id; each call goes through api_call with that id, and run executes a statement and
 * polls until it terminates. The restart test fetches a record from one process, lets it go out of
 * scope, and checks that a second process on the same directory serves an identical record.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "api_call.h"
#include "jobs/diagnostics.h"
#include "server_process.h"

namespace dravik::test {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

struct Session {
  ServerProcess& server;
  std::string connection;

  // A null body is sent as an empty string, not as the JSON text "null".
  Answer call(const std::string& method, const std::string& path, const Json& body = nullptr) {
    return api_call(server, method, path, body.is_null() ? "" : body.dump(), connection);
  }

  // Runs a statement to its end; answers its instance id.
  std::string run(const std::string& sql) {
    auto s = call("POST", "/api/v1/queries/execute", {{"sql", sql}});
    EXPECT_TRUE(s.ok()) << s.raw;
    std::string id = s.data()["instanceId"];
    // Polls at most 2000 times at 10ms, about 20 seconds. A failed status call ends the wait
    // early, and the id is returned even if the job never reached TERMINATED.
    for (int i = 0; i < 2000; ++i) {
      auto st = call("GET", "/api/v1/queries/" + id + "/status");
      if (!st.ok() || st.data()["status"] == "TERMINATED") break;
      std::this_thread::sleep_for(10ms);
    }
    return id;
  }
};

std::string connect(ServerProcess& server) {
  auto a = api_call(server, "POST", "/api/v1/connections",
                    Json{{"name", "lv"},
                         {"endpoint", "local://lv"},
                         {"project", "diag"},
                         {"accessKeyId", "id"},
                         {"accessKeySecret", "secret"}}
                        .dump());
  // An empty string means the connection was refused; callers assert on it before running
  // statements.
  return a.ok() ? a.data()["id"].get<std::string>() : std::string();
}

TEST(LogviewRecord, WrittenTableOfAStatement) {
  const std::pair<const char*, const char*> cases[] = {
      {"INSERT INTO sales SELECT * FROM t", "sales"},
      {"insert overwrite table `d`.`sales` partition (ds='1') select 1", "d.sales"},
      {"UPDATE t SET a = 1", "t"},
      {"DELETE FROM t WHERE a = 1", "t"},
      {"CREATE TABLE IF NOT EXISTS s AS SELECT 1", "s"},
      {"CREATE TABLE s (a BIGINT)", ""},
      {"SELECT * FROM t", ""},
  };
  // Backticks are dropped and database and table are joined with a dot. A plain CREATE TABLE or a
  // SELECT writes no table and yields "".
  for (const auto& [sql, table] : cases) EXPECT_EQ(jobs::written_table(sql), table) << sql;
}

// A GROUP BY job: a reading stage over the table's rows, then a grouping stage after it; the
// record outlives the job in memory because it is kept with the history.
TEST(LogviewRecord, GroupByJobAndItsRecordAfterARestart) {
  TempDir dir;
  std::string group_id, insert_id;
  Json first;
  {
    // The enclosing block destroys this server before the second one starts on the same directory.
    ServerProcess server(ServerProcess::Launch{{}, dir.path(), false, false});
    ASSERT_TRUE(server.wait_started());
    Session s{server, connect(server)};
    ASSERT_FALSE(s.connection.empty());
    s.run("CREATE TABLE sales (region STRING, amount BIGINT)");
    // The recursive CTE yields i = 1..1000, and i % 3 spreads those rows over three regions. That
    // gives the 1000 input records and 3 grouped output records checked below.
    s.run(
        "INSERT INTO sales WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i "
        "< 1000) SELECT CASE i % 3 WHEN 0 THEN 'east' WHEN 1 THEN 'west' ELSE 'north' END, i "
        "FROM n");
    group_id = s.run("SELECT region, sum(amount) AS total FROM sales GROUP BY region");

    auto a = s.call("GET", "/api/v1/queries/" + group_id + "/logview");
    ASSERT_TRUE(a.ok()) << a.raw;
    first = a.data();
    EXPECT_EQ(first["instanceId"], group_id);
    EXPECT_EQ(first["status"], "Success");
    EXPECT_GE(first["duration"].get<std::int64_t>(), 0);
    ASSERT_EQ(first["stages"].size(), 2u);
    const Json& map = first["stages"][0];
    const Json& reduce = first["stages"][1];
    EXPECT_EQ(map["name"].get<std::string>().substr(0, 1), "M");
    EXPECT_EQ(reduce["name"].get<std::string>().substr(0, 1), "R");
    EXPECT_EQ(map["inputRecords"], 1000);
    EXPECT_EQ(reduce["outputRecords"], 3);
    EXPECT_EQ(map["terminatedWorkers"], 1);
    EXPECT_EQ(map["totalWorkers"], 1);

    // taskSummary is a JSON document carried as a string, so it is parsed a second time. The
    // Inputs key carries the connection's project "diag" as a prefix.
    Json summary = Json::parse(first["taskSummary"].get<std::string>());
    ASSERT_TRUE(summary["Inputs"].contains("diag.sales")) << summary.dump();
    EXPECT_EQ(summary["Inputs"]["diag.sales"][0], 1000);
    EXPECT_GT(summary["Inputs"]["diag.sales"][1].get<std::int64_t>(), 0);
    EXPECT_TRUE(summary["Outputs"].empty());
    EXPECT_EQ(summary["Stages"][map["name"].get<std::string>()]["WorkerCount"], 1);
    EXPECT_GE(summary["Cost"]["CPU"].get<double>(), 0.0);
    EXPECT_GT(summary["Cost"]["Memory"].get<double>(), 0.0);
    // The cost's Input equals the second element of the table's input entry, the rows being the
    // first.
    EXPECT_EQ(summary["Cost"]["Input"], summary["Inputs"]["diag.sales"][1]);

    Json detail = Json::parse(first["taskDetailJson"].get<std::string>());
    const Json& nodes = detail["TarvoJobDag"]["nodes"];
    ASSERT_EQ(nodes.size(), 2u);
    // The grouping stage's only dependency is the reading stage, by name.
    EXPECT_EQ(nodes[1]["dependencies"], Json::array({map["name"]}));

    // A write names its table among the outputs, with the rows it wrote.
    s.run("CREATE TABLE totals (region STRING, total BIGINT)");
    insert_id = s.run("INSERT INTO totals SELECT region, sum(amount) FROM sales GROUP BY region");
    auto w = s.call("GET", "/api/v1/queries/" + insert_id + "/logview");
    ASSERT_TRUE(w.ok()) << w.raw;
    Json ws = Json::parse(w.data()["taskSummary"].get<std::string>());
    ASSERT_TRUE(ws["Outputs"].contains("diag.totals")) << ws.dump();
    EXPECT_EQ(ws["Outputs"]["diag.totals"][0], 3);

    // An unknown id is answered with 404 while the first process is still running.
    EXPECT_EQ(s.call("GET", "/api/v1/queries/nope/logview").status, 404);
  }

  // A new process knows none of the jobs; the record comes from the history.
  ServerProcess again(ServerProcess::Launch{{}, dir.path(), false, false});
  ASSERT_TRUE(again.wait_started());
  // No connection id is passed, yet the record is still found.
  auto a = api_call(again, "GET", "/api/v1/queries/" + group_id + "/logview");
  ASSERT_TRUE(a.ok()) << a.raw;
  // The whole record must match exactly, including duration and the embedded summary strings.
  EXPECT_EQ(a.data(), first);
  auto unknown = api_call(again, "GET", "/api/v1/queries/4242/logview");
  EXPECT_EQ(unknown.status, 404);
  // The 404 message must say the query does not exist.
  EXPECT_NE(unknown.message().find("does not exist"), std::string::npos);
}

}  // namespace
}  // namespace dravik::test
