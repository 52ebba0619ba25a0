/*
 * Drives the query API of one shared server process over HTTP: submitting statements, polling
 * status and stage progress, fetching results, cancelling, streaming job logs and reading stored
 * history. It ends with direct unit checks of statement splitting and JSON cell encoding.
 * SetUpTestSuite starts the server and creates two connections once for the whole suite. Every
 * helper goes through call, which sends to whatever server_ points at. A test can therefore swap
 * in its own server, but it must restore server_ and conn_a_ before anything can leave the test.
 * Tests share the server's tables, history and preferences, so a test that changes a preference
 * sets it back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "api_call.h"
#include "jobs/jobs.h"
#include "server_process.h"

namespace dravik::test {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A statement that keeps SQLite busy for minutes unless it is interrupted.
const char* const kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5000000000) "
    "SELECT count(*) AS n FROM c";

class Queries : public ::testing::Test {
 protected:
  // Runs once for the suite. It creates two connections on different projects, which the
  // concurrency test uses to spread statements. A connection id stays empty if the server refused
  // it.
  static void SetUpTestSuite() {
    server_ = new ServerProcess();
    ASSERT_TRUE(server_->wait_started());
    conn_a_ = create_connection("qa", "local://qa", "alpha");
    conn_b_ = create_connection("qb", "local://qb", "beta");
    ASSERT_FALSE(conn_a_.empty());
    ASSERT_FALSE(conn_b_.empty());
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // A null body sends an empty body; any other JSON is serialized with dump. The connection id is
  // passed straight to api_call.
  static Answer call(const std::string& method, const std::string& path, const Json& body = nullptr,
                     const std::string& connection = "") {
    return api_call(*server_, method, path, body.is_null() ? "" : body.dump(), connection);
  }

  // Returns the new connection's id, or an empty string when the server refuses, so callers check
  // for empty.
  static std::string create_connection(const std::string& name, const std::string& endpoint,
                                       const std::string& project) {
    auto a = call("POST", "/api/v1/connections",
                  {{"name", name},
                   {"endpoint", endpoint},
                   {"project", project},
                   {"accessKeyId", "key-id"},
                   {"accessKeySecret", "key-secret"}});
    return a.ok() ? a.body["data"]["id"].get<std::string>() : std::string();
  }

  // An empty conn falls back to conn_a_, so an empty connection can never be sent through submit.
  // The project field is added only when it is non-empty.
  static Answer submit(const std::string& sql, const std::string& conn = "",
                       const std::string& project = "") {
    Json body = {{"sql", sql}};
    if (!project.empty()) body["project"] = project;
    return call("POST", "/api/v1/queries/execute", body, conn.empty() ? conn_a_ : conn);
  }

  // Polls every 10 ms until the status is TERMINATED or the limit passes. An error answer returns
  // its whole body. On timeout it returns the last status seen, so a caller's terminationStatus
  // check fails instead of hanging.
  static Json wait_end(const std::string& id, std::chrono::milliseconds limit = 20s) {
    auto until = Clock::now() + limit;
    Json status;
    while (Clock::now() < until) {
      auto a = call("GET", "/api/v1/queries/" + id + "/status");
      if (!a.ok()) return a.body;
      status = a.body["data"];
      if (status["status"] == "TERMINATED") return status;
      std::this_thread::sleep_for(10ms);
    }
    return status;
  }

  // Returns once the status is anything but WAITING, or after 500 polls of 10 ms (about five
  // seconds), without reporting which.
  static void wait_running(const std::string& id) {
    for (int i = 0; i < 500; ++i) {
      auto s = call("GET", "/api/v1/queries/" + id + "/status").body["data"];
      if (s["status"] != "WAITING") return;
      std::this_thread::sleep_for(10ms);
    }
  }

  // Runs a statement to its end and answers its result request.
  static Answer run(const std::string& sql, const std::string& conn = "") {
    // The answer of wait_end is dropped; the caller learns the outcome from the result request
    // that follows.
    auto s = submit(sql, conn);
    EXPECT_TRUE(s.ok()) << s.raw;
    std::string id = s.body["data"]["instanceId"];
    wait_end(id);
    return call("GET", "/api/v1/queries/" + id + "/result");
  }

  // server_ is created in SetUpTestSuite and deleted in TearDownTestSuite. Between those, a test
  // may point it at a server of its own for a while.
  static inline ServerProcess* server_ = nullptr;
  static inline std::string conn_a_, conn_b_;
};

TEST_F(Queries, WholeLifeOfAQueryWithHistory) {
  ASSERT_TRUE(run("CREATE TABLE people (id BIGINT, name STRING, score DOUBLE)").ok());
  // The second name contains double quotes and its score is NULL, so escaping and null cells are
  // checked in both the result and the history.
  ASSERT_TRUE(run("INSERT INTO people VALUES (1, 'Ada', 9.5), (2, 'Lin \"L\"', NULL)").ok());

  auto s = submit("SELECT id, name, score, id * 2 AS twice FROM people ORDER BY id");
  ASSERT_TRUE(s.ok()) << s.raw;
  std::string id = s.body["data"]["instanceId"];
  // The logview URL embeds the instance id it was made for.
  EXPECT_NE(s.body["data"]["logviewUrl"].get<std::string>().find(id), std::string::npos);
  auto status = wait_end(id);
  EXPECT_EQ(status["terminationStatus"], "Success");

  auto progress = call("GET", "/api/v1/queries/" + id + "/progress");
  ASSERT_TRUE(progress.ok());
  // The ORDER BY puts a sorting stage behind the scan of the table.
  ASSERT_EQ(progress.body["data"].size(), 2u) << progress.raw;
  EXPECT_EQ(progress.body["data"][0]["name"], "M1_Stg1");
  EXPECT_EQ(progress.body["data"][0]["inputRecords"], 2);
  EXPECT_EQ(progress.body["data"][1]["name"], "R2_Stg1");
  EXPECT_EQ(progress.body["data"][1]["outputRecords"], 2);
  for (const auto& stage : progress.body["data"]) EXPECT_EQ(stage["finishedPercentage"], 100);

  auto result = call("GET", "/api/v1/queries/" + id + "/result");
  ASSERT_TRUE(result.ok()) << result.raw;
  const Json& data = result.body["data"];
  // rowCount counts the rows sent back, and truncated is false because the result is below the row
  // cap.
  EXPECT_EQ(data["rowCount"], 2);
  EXPECT_EQ(data["truncated"], false);
  ASSERT_EQ(data["columns"].size(), 4u);
  EXPECT_EQ(data["columns"][0], (Json{{"name", "id"}, {"type", "BIGINT"}}));
  EXPECT_EQ(data["columns"][1]["type"], "STRING");
  EXPECT_EQ(data["columns"][3]["name"], "twice");
  EXPECT_EQ(data["rows"][0], (Json{{"id", 1}, {"name", "Ada"}, {"score", 9.5}, {"twice", 2}}));
  EXPECT_EQ(data["rows"][1]["name"], "Lin \"L\"");
  EXPECT_TRUE(data["rows"][1]["score"].is_null());
  // Once read out, the fetch is over.
  EXPECT_TRUE(call("GET", "/api/v1/queries/" + id + "/fetch-status").body["data"].is_null());

  auto logview = call("GET", "/api/v1/queries/" + id + "/logview");
  ASSERT_TRUE(logview.ok());
  EXPECT_EQ(logview.body["data"]["logviewUrl"], s.body["data"]["logviewUrl"]);
  EXPECT_EQ(logview.body["data"]["project"], "alpha");

  auto list = call("GET", "/api/v1/storage/history?limit=3");
  ASSERT_TRUE(list.ok());
  // This test alone recorded at least three statements (create, insert, select), so a limit of 3
  // gives a full list with the newest first.
  ASSERT_EQ(list.body["data"].size(), 3u);
  const Json& newest = list.body["data"][0];
  EXPECT_EQ(newest["id"], id);
  EXPECT_EQ(newest["status"], "success");
  EXPECT_EQ(newest["rowCount"], 2);
  EXPECT_EQ(newest["connectionId"], conn_a_);
  EXPECT_TRUE(newest["rowsJson"].is_null());  // the list leaves the rows out
  auto one = call("GET", "/api/v1/storage/history/" + id);
  ASSERT_TRUE(one.ok());
  // History stores rows and columns as JSON text, which must parse back to exactly what the result
  // request answered.
  EXPECT_EQ(Json::parse(one.body["data"]["rowsJson"].get<std::string>()), data["rows"]);
  EXPECT_EQ(Json::parse(one.body["data"]["columnsJson"].get<std::string>()), data["columns"]);
  EXPECT_EQ(one.body["data"]["sqlText"],
            "SELECT id, name, score, id * 2 AS twice FROM people ORDER BY id");
  // An id that was never issued answers 404.
  EXPECT_EQ(call("GET", "/api/v1/storage/history/nope").status, 404);
}

TEST_F(Queries, FailingStatementAnswersItsErrorAndIsRecorded) {
  auto s = submit("SELECT * FROM missing_table");
  ASSERT_TRUE(s.ok()) << s.raw;
  std::string id = s.body["data"]["instanceId"];
  auto status = wait_end(id);
  EXPECT_EQ(status["terminationStatus"], "Failed");
  EXPECT_NE(status["error"].get<std::string>().find("missing_table"), std::string::npos);
  auto result = call("GET", "/api/v1/queries/" + id + "/result");
  // The result request fails with the engine's message, yet its data still carries the job status.
  EXPECT_FALSE(result.ok());
  EXPECT_NE(result.message().find("missing_table"), std::string::npos);
  EXPECT_EQ(result.body["data"]["status"], "Failed");
  auto hist = call("GET", "/api/v1/storage/history/" + id);
  // History uses lower-case status names, unlike the job's terminationStatus.
  EXPECT_EQ(hist.body["data"]["status"], "failed");
  EXPECT_NE(hist.body["data"]["error"].get<std::string>().find("missing_table"), std::string::npos);
}

TEST_F(Queries, CancelStopsALongStatementAndFreesItsWorker) {
  auto s = submit(kEndless);
  ASSERT_TRUE(s.ok()) << s.raw;
  EXPECT_EQ(s.body["data"]["type"], "job");
  std::string id = s.body["data"]["instanceId"];
  wait_running(id);
  // wait_running only shows that the job left WAITING, so a further pause gives the statement time
  // to be executing.
  std::this_thread::sleep_for(200ms);
  // A result request already waiting is cut short by the cancel.
  Answer waiting;
  // The result request starts on its own thread so it is already waiting when the cancel arrives.
  // The 100 ms pause lets it reach the server first.
  std::thread reader([&] { waiting = call("GET", "/api/v1/queries/" + id + "/result"); });
  std::this_thread::sleep_for(100ms);

  auto c = call("POST", "/api/v1/queries/" + id + "/cancel", Json::object());
  ASSERT_TRUE(c.ok()) << c.raw;
  auto status = wait_end(id, 5s);
  EXPECT_EQ(status["terminationStatus"], "Cancelled");
  reader.join();
  EXPECT_FALSE(waiting.ok());
  // rfind at position 0 succeeds only if the message begins with CANCELLED:.
  EXPECT_EQ(waiting.message().rfind("CANCELLED:", 0), 0u) << waiting.raw;
  EXPECT_EQ(call("GET", "/api/v1/storage/history/" + id).body["data"]["status"], "cancelled");

  // The worker is free again: the eight workers all serve quick statements.
  for (int i = 0; i < 8; ++i) {
    // Each of eight quick statements gets 2 s to succeed. All eight succeed only if the cancelled
    // job no longer holds one of the eight workers.
    auto q = submit("SELECT 1");
    std::string qid = q.body["data"]["instanceId"];
    EXPECT_EQ(wait_end(qid, 2s)["terminationStatus"], "Success");
  }
  // Cancelling it again, or any finished job, is harmless.
  auto again = call("POST", "/api/v1/queries/" + id + "/cancel", Json::object());
  EXPECT_TRUE(again.ok());
  // A repeated cancel still answers ok, but cancelled false reports that nothing was stopped.
  EXPECT_EQ(again.body["data"]["cancelled"], false);
}

TEST_F(Queries, ProgressFollowsTheScanOfThePlannedTables) {
  // Builds 400000 rows with ids 1 to 400000 and bucket id % 97, so the grouped query below yields
  // 97 groups.
  ASSERT_TRUE(run("CREATE TABLE wide_scan AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
                  "SELECT x + 1 FROM c WHERE x < 400000) SELECT x AS id, x % 97 AS bucket FROM c")
                  .ok());
  // Slow per scanned row, so the scan is seen part way through even after the execute answer's
  // wait.
  auto s = submit(
      "SELECT bucket, count(*) AS n FROM wide_scan w WHERE length(printf('%.40f', id * "
      "1.000001)) + length(printf('%.40f', id * 1.000003)) + length(printf('%.40f', id * "
      "1.000007)) > 0 GROUP BY bucket");
  ASSERT_TRUE(s.ok()) << s.raw;
  std::string id = s.body["data"]["instanceId"];
  std::vector<Json> seen;
  // Reads progress, then status, every 5 ms and keeps each non-empty progress array until the job
  // ends. One more progress read follows, so the final counts are always among the snapshots.
  for (;;) {
    auto p = call("GET", "/api/v1/queries/" + id + "/progress").body["data"];
    auto st = call("GET", "/api/v1/queries/" + id + "/status").body["data"];
    if (p.is_array() && !p.empty()) seen.push_back(p);
    if (st["status"] == "TERMINATED") break;
    std::this_thread::sleep_for(5ms);
  }
  seen.push_back(call("GET", "/api/v1/queries/" + id + "/progress").body["data"]);
  // The plan names a scan and a grouping stage; the scan counts the table's rows as it reads.
  const Json& last = seen.back();
  ASSERT_EQ(last.size(), 2u) << last.dump();
  EXPECT_EQ(last[0]["name"], "M1_Stg1");
  EXPECT_EQ(last[0]["inputRecords"], 400000);
  EXPECT_EQ(last[1]["name"], "R2_Stg1");
  EXPECT_EQ(last[1]["outputRecords"], 97);
  // Across snapshots the scan's inputRecords may never drop. part_way needs one snapshot with both
  // the percentage and the row count strictly between start and end, for example 37% and 150000
  // rows.
  std::int64_t before = -1;
  bool part_way = false;
  for (const auto& p : seen) {
    std::int64_t read = p[0]["inputRecords"];
    EXPECT_GE(read, before);
    before = read;
    int pct = p[0]["finishedPercentage"];
    if (pct > 0 && pct < 100 && read > 0 && read < 400000) part_way = true;
  }
  EXPECT_TRUE(part_way) << "no snapshot caught the scan part way through";

  // The job has ended, so its log stream answers every line and closes.
  std::string text = call("GET", "/api/v1/queries/" + id + "/logs/stream").raw;
  // The log names the scan stage, the table and its planned row count.
  EXPECT_NE(text.find("M1_Stg1 reads wide_scan (about 400000 rows)"), std::string::npos) << text;
  EXPECT_NE(text.find("USE TEMP B-TREE FOR GROUP BY"), std::string::npos);
}

TEST_F(Queries, LogStreamSendsSnapshotThenLinesThenEnds) {
  // Counting six million recursive rows keeps the job running, so live line events can follow the
  // snapshot.
  auto s = submit(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 6000000) "
      "SELECT count(*) AS n FROM c");
  std::string id = s.body["data"]["instanceId"];
  auto client = server_->client();
  // The stream stays open until the job ends, so the read timeout is raised to 30 s.
  client.set_read_timeout(30, 0);
  std::string text;
  // The receiver appends each chunk and returns true so the download continues.
  auto r = client.Get("/api/v1/queries/" + id + "/logs/stream", [&](const char* d, std::size_t n) {
    text.append(d, n);
    return true;
  });
  ASSERT_TRUE(r);  // the stream ended by itself
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/event-stream");
  // The stream must open with the snapshot event.
  ASSERT_EQ(text.rfind("event: snapshot\ndata: ", 0), 0u) << text;
  std::vector<Json> lines;
  std::size_t pos = 0;
  bool first = true;
  // The first data payload is the snapshot object, whose lines array is unpacked; each later
  // payload is a single line object. For example, "data: {"lines":[a,b]}" followed by "data: c"
  // yields a, b, c. The offset 6 skips "data: ".
  while ((pos = text.find("data: ", pos)) != std::string::npos) {
    auto end = text.find('\n', pos);
    Json j = Json::parse(text.substr(pos + 6, end - pos - 6));
    if (first) {
      for (auto& l : j["lines"]) lines.push_back(l);
      first = false;
    } else {
      lines.push_back(j);
    }
    // The search continues from the newline that ended this payload.
    pos = end;
  }
  EXPECT_NE(text.find("event: line\n"), std::string::npos) << text;
  ASSERT_GE(lines.size(), 4u);
  for (const auto& l : lines) {
    EXPECT_TRUE(l["tsMs"].is_number_integer());
    EXPECT_TRUE(l["level"].is_string());
    EXPECT_TRUE(l["logger"].is_string());
  }
  // The first line reports the submit and the last reports success.
  EXPECT_NE(lines.front()["message"].get<std::string>().find("submitted"), std::string::npos);
  EXPECT_NE(lines.back()["message"].get<std::string>().find("succeeded"), std::string::npos);
  // A finished job's stream is its snapshot alone.
  std::string again;
  // The job has ended by now, so this second request on the same client receives the snapshot
  // alone.
  client.Get("/api/v1/queries/" + id + "/logs/stream", [&](const char* d, std::size_t n) {
    again.append(d, n);
    return true;
  });
  EXPECT_EQ(again.find("event: line"), std::string::npos);
  // A stream for an unknown id answers 404 instead of opening.
  EXPECT_EQ(call("GET", "/api/v1/queries/none/logs/stream").status, 404);
}

TEST_F(Queries, FastPathAnswersDescForQuickStatementsOnly) {
  auto quick = submit("SELECT 1 AS one");
  ASSERT_TRUE(quick.ok());
  // "desc" marks a statement answered on the quick path. The endless statement below is answered
  // as "job" instead.
  EXPECT_EQ(quick.body["data"]["type"], "desc");
  // Fetched at once, without waiting for a status poll.
  auto r = call(
      "GET", "/api/v1/queries/" + quick.body["data"]["instanceId"].get<std::string>() + "/result");
  EXPECT_EQ(r.body["data"]["rows"], Json::parse(R"([{"one":1}])"));

  auto slow = submit(kEndless);
  EXPECT_EQ(slow.body["data"]["type"], "job");
  std::string id = slow.body["data"]["instanceId"];
  // The cancel frees the endless statement's worker before other tests run.
  call("POST", "/api/v1/queries/" + id + "/cancel", Json::object());
  EXPECT_EQ(wait_end(id)["terminationStatus"], "Cancelled");
}

TEST_F(Queries, ResultsAreCappedBySettingAndSaySo) {
  // Caps results at 1000 rows for the next statement only. The 5000-row query must come back
  // truncated.
  ASSERT_TRUE(call("PUT", "/api/v1/storage/preferences", {{"query.maxResultRows", 1000}}).ok());
  auto s = submit(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5000) "
      "SELECT x FROM c");
  std::string id = s.body["data"]["instanceId"];
  wait_end(id);
  auto r = call("GET", "/api/v1/queries/" + id + "/result");
  // The old cap is restored right after the fetch, before any ASSERT can leave the test, so later
  // tests keep the larger limit.
  ASSERT_TRUE(call("PUT", "/api/v1/storage/preferences", {{"query.maxResultRows", 1000000}}).ok());
  ASSERT_TRUE(r.ok()) << r.raw.substr(0, 300);
  EXPECT_EQ(r.body["data"]["rowCount"], 1000);
  EXPECT_EQ(r.body["data"]["rows"].size(), 1000u);
  // Row 999 holds x = 1000, so the cap keeps the first 1000 rows of 1 to 5000, in order.
  EXPECT_EQ(r.body["data"]["rows"][999]["x"], 1000);
  EXPECT_EQ(r.body["data"]["truncated"], true);
  EXPECT_NE(r.body["data"]["truncatedMessage"].get<std::string>().find("1000"), std::string::npos);
  std::string text;
  server_->client().Get("/api/v1/queries/" + id + "/logs/stream",
                        [&](const char* d, std::size_t n) {
                          text.append(d, n);
                          return true;
                        });
  EXPECT_NE(text.find("Result capped at 1000 rows"), std::string::npos);
}

TEST_F(Queries, LargeResultSpansSeveralChunks) {
  // Rows of ~100 bytes: several one-megabyte chunks, joined back into one valid document.
  auto r =
      run("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 40000) "
          "SELECT x, printf('%080d', x) AS pad FROM c");
  ASSERT_TRUE(r.ok()) << r.raw.substr(0, 200);
  ASSERT_EQ(r.body["data"]["rows"].size(), 40000u);
  // Row i holds x = i + 1. With rows of about 100 bytes, indexes near each multiple of 10000 fall
  // close to the one-megabyte chunk joins.
  for (int i : {0, 9999, 10000, 20001, 39999}) EXPECT_EQ(r.body["data"]["rows"][i]["x"], i + 1);
}

TEST_F(Queries, FinishedResultsBeyondTheMemoryBudgetAreLetGoOldestFirst) {
  // A server of its own whose finished results may hold one megabyte.
  ServerProcess small(ServerProcess::Launch{{"--job-results-budget-mb=1"}});
  ASSERT_TRUE(small.wait_started());
  // The shared server and connection are put aside so that every helper talks to the small server.
  // Both are restored before the EXPECTs below, so no failure can leave the suite pointing at a
  // destroyed server.
  ServerProcess* shared = server_;
  std::string shared_conn = conn_a_;
  server_ = &small;
  conn_a_ = create_connection("budget", "local://budget", "alpha");
  // Each result is about 0.6 MB: two of them pass the budget.
  const char* big =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 6000) "
      "SELECT x, printf('%080d', x) AS pad FROM c";
  std::vector<std::string> ids;
  // Three results of about 0.6 MB each against a 1 MB budget. After the third, the oldest must
  // have been let go while the newest is still held.
  for (int i = 0; i < 3; ++i) {
    auto s = submit(big);
    ids.push_back(s.body["data"]["instanceId"]);
    EXPECT_EQ(wait_end(ids.back())["terminationStatus"], "Success");
  }
  auto oldest = call("GET", "/api/v1/queries/" + ids[0] + "/result");
  auto newest = call("GET", "/api/v1/queries/" + ids[2] + "/result");
  // The history keeps the execution of the job let go.
  auto record = call("GET", "/api/v1/storage/history/" + ids[0]);
  server_ = shared;
  conn_a_ = shared_conn;
  // The result that was let go answers 404, while the history still records its success.
  EXPECT_EQ(oldest.status, 404) << oldest.raw.substr(0, 200);
  ASSERT_TRUE(newest.ok());
  EXPECT_EQ(newest.body["data"]["rowCount"], 6000);
  EXPECT_EQ(record.body["data"]["status"], "success");
}

TEST_F(Queries, SetFlagsRunWithTheirStatementAsOneJob) {
  // The SET line and the SELECT run as one job. The semicolon inside 'a;b' and the trailing
  // comment do not split the statement.
  auto r = run("SET vexa.sql.allow.fullscan=true;\nSELECT 'a;b' AS v; -- done");
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.body["data"]["rows"], Json::parse(R"([{"v":"a;b"}])"));
}

TEST_F(Queries, RemovedConnectionRefusesNewQueries) {
  std::string id = create_connection("gone", "local://gone", "gamma");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(call("DELETE", "/api/v1/connections/" + id).ok());
  // A connection id that was deleted answers 404 when a query is submitted through it.
  auto s = submit("SELECT 1", id);
  EXPECT_EQ(s.status, 404);
  EXPECT_FALSE(s.ok());
}

TEST_F(Queries, BadInputGetsClearAnswers) {
  struct Case {
    const char* what;
    std::string method, path;
    Json body;
    std::string conn;
    int status;
  };
  // Each case expects a status and a non-empty message. The "no connection" case passes an empty
  // id through call directly, because submit would replace an empty id with conn_a_.
  std::vector<Case> cases = {
      {"empty SQL", "POST", "/api/v1/queries/execute", {{"sql", "  ;  "}}, conn_a_, 400},
      {"no SQL", "POST", "/api/v1/queries/execute", Json::object(), conn_a_, 400},
      {"no connection", "POST", "/api/v1/queries/execute", {{"sql", "SELECT 1"}}, "", 400},
      {"unknown connection", "POST", "/api/v1/queries/execute", {{"sql", "SELECT 1"}}, "zzz", 404},
      {"foreign project",
       "POST",
       "/api/v1/queries/execute",
       {{"sql", "SELECT 1"}, {"project", "nowhere"}},
       conn_a_,
       404},
      {"bad project name",
       "POST",
       "/api/v1/queries/execute",
       {{"sql", "SELECT 1"}, {"project", "../x"}},
       conn_a_,
       400},
      {"unknown status", "GET", "/api/v1/queries/123/status", nullptr, "", 404},
      {"unknown progress", "GET", "/api/v1/queries/123/progress", nullptr, "", 404},
      {"unknown result", "GET", "/api/v1/queries/123/result", nullptr, "", 404},
      {"unknown cancel", "POST", "/api/v1/queries/123/cancel", Json::object(), "", 404},
      {"bad history limit", "GET", "/api/v1/storage/history?limit=0", nullptr, "", 400},
  };
  for (const auto& c : cases) {
    auto a = call(c.method, c.path, c.body, c.conn);
    EXPECT_EQ(a.status, c.status) << c.what << ": " << a.raw;
    EXPECT_FALSE(a.message().empty()) << c.what;
  }
  // A statement the engine cannot parse is a failed job with the engine's text.
  auto s = submit("SELEC nonsense FROM");
  // Text that does not parse is still accepted as a job, which then fails with the engine's error.
  std::string id = s.body["data"]["instanceId"];
  auto status = wait_end(id);
  EXPECT_EQ(status["terminationStatus"], "Failed");
  EXPECT_FALSE(status["error"].get<std::string>().empty());
}

TEST_F(Queries, TwentyQueriesAtOnceOnTwoConnections) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 20; ++i) {
    // Odd i use conn_b_ and even i use conn_a_. Each statement counts its own 20000 + i rows and
    // tags itself with k = i, so a result delivered to the wrong request fails the match.
    threads.emplace_back([i, &good] {
      const std::string& conn = i % 2 ? conn_b_ : conn_a_;
      std::string sql =
          "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
          std::to_string(20000 + i) + ") SELECT count(*) AS n, " + std::to_string(i) +
          " AS k FROM c";
      auto r = run(sql, conn);
      if (r.ok() && r.body["data"]["rows"][0]["k"] == i &&
          r.body["data"]["rows"][0]["n"] == 20000 + i)
        ++good;
    });
  }
  for (auto& t : threads) t.join();
  // Every one of the 20 threads must have seen its own row count and tag.
  EXPECT_EQ(good.load(), 20);
}

TEST(QueryScripts, SplitsAtStatementEnds) {
  struct Case {
    std::string script;
    std::vector<std::string> statements;
  };
  // Scripts split at semicolons outside quotes and comments, and the pieces are trimmed. A script
  // holding only blanks and semicolons gives no statements.
  std::vector<Case> cases = {
      {"SELECT 1", {"SELECT 1"}},
      {"SET vexa.a=1;\nSELECT 2;", {"SET vexa.a=1", "SELECT 2"}},
      {"SELECT ';' AS s; SELECT 'it''s;'", {"SELECT ';' AS s", "SELECT 'it''s;'"}},
      {"SELECT \"a;b\" FROM t", {"SELECT \"a;b\" FROM t"}},
      {"SELECT 1 -- no; split\n; /* x; */ SELECT 2", {"SELECT 1", "SELECT 2"}},
      {" ;; \n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(jobs::split_statements(c.script), c.statements) << c.script;
}

TEST(QueryScripts, EncodesCellsAsValidJson) {
  struct Case {
    warehouse::Value value;
    std::string json;
  };
  std::vector<Case> cases = {
      {std::monostate{}, "null"},
      {std::int64_t{-42}, "-42"},
      {1.5, "1.5"},
      {std::string("tab\tquote\"\x01"), R"("tab\tquote\"\u0001")"},
      {std::string("bad \xff utf8 \xe4\xb8\xad"), "\"bad \xEF\xBF\xBD utf8 \xe4\xb8\xad\""},
      {warehouse::Blob{}, "\"X'000102'\""},
  };
  // The blob is set after the list with an explicit length of 3, so the string keeps its embedded
  // zero byte. It encodes as upper-case hex inside X'...'.
  cases[5].value = warehouse::Blob{std::string("\x00\x01\xfe", 3)};
  cases[5].json = "\"X'0001FE'\"";
  for (const auto& c : cases) {
    std::string out;
    jobs::append_json_value(out, c.value);
    EXPECT_EQ(out, c.json);
    // The non-throwing parse also confirms that every output is valid JSON.
    EXPECT_FALSE(Json::parse(out, nullptr, false).is_discarded());
  }
}

}  // namespace
}  // namespace dravik::test
