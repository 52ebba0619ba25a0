/*
 * Runs end-to-end tests of the table endpoints (metadata, schema, DDL, ACL, preview and errors)
 * against one live server started with sample data. The suite fixture starts that server once,
 * waits until the connections report ready, and takes the single sample connection's id as demo_.
 * It then creates a second local connection, copy_, where the tests run their statements. run()
 * submits SQL through the query endpoint and polls until the status reads TERMINATED. The copy
 * warehouse is shared by every test in the suite, so each test creates tables under names of its
 * own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "api_call.h"
#include "server_process.h"

namespace dravik::test {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// One server with the sample warehouse for the whole suite, and a second, empty local
// warehouse for statements that must not change the sample.
class Tables : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ServerProcess(ServerProcess::Launch{.sample_data = true});
    ASSERT_TRUE(server_->wait_started());
    // Polls up to 1200 times at 50 ms intervals, about a minute. If readiness never comes, the
    // loop just ends and the assertions below report the state.
    for (int i = 0; i < 1200; ++i) {
      if (call("GET", "/api/v1/connections/ready").data()["ready"] == true) break;
      std::this_thread::sleep_for(50ms);
    }
    auto list = call("GET", "/api/v1/connections");
    // Exactly one connection is expected here, the sample one, because the copy connection is only
    // added below.
    ASSERT_EQ(list.data().size(), 1u) << list.raw;
    demo_ = list.data()[0]["id"];
    auto created = call("POST", "/api/v1/connections",
                        Json{{"name", "copy"},
                             {"endpoint", "local://copies"},
                             {"project", "copy"},
                             {"accessKeyId", "id"},
                             {"accessKeySecret", "secret"}});
    ASSERT_TRUE(created.ok()) << created.raw;
    copy_ = created.data()["id"];
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // A null body dumps to the text "null", which api_call ignores for GET and DELETE.
  static Answer call(const std::string& method, const std::string& path, const Json& body = nullptr,
                     const std::string& connection = "") {
    return api_call(*server_, method, path, body.dump(), connection);
  }

  // Builds /api/v1/tables/<name>/<what>?<query> and sends it on demo_ unless another connection is
  // named.
  static Answer table(const std::string& name, const std::string& what,
                      const std::string& query = "project=demo",
                      const std::string& connection = "") {
    return call("GET", "/api/v1/tables/" + name + "/" + what + "?" + query, nullptr,
                connection.empty() ? demo_ : connection);
  }

  // Runs one statement through the query endpoints and answers its final status.
  static Json run(const std::string& sql, const std::string& connection) {
    // The status requests below carry no connection id; the instance id alone addresses the
    // statement.
    auto s = call("POST", "/api/v1/queries/execute", Json{{"sql", sql}}, connection);
    EXPECT_TRUE(s.ok()) << sql << ": " << s.raw;
    // Returning null makes a caller's ["terminationStatus"] yield null, so its comparison with
    // "Success" fails rather than throwing.
    if (!s.ok()) return Json();
    std::string id = s.data()["instanceId"];
    Json status;
    // Polls up to 2000 times at 10 ms intervals, about 20 seconds. The last status seen is
    // returned even if it never reached TERMINATED.
    for (int i = 0; i < 2000; ++i) {
      status = call("GET", "/api/v1/queries/" + id + "/status").data();
      if (status["status"] == "TERMINATED") break;
      std::this_thread::sleep_for(10ms);
    }
    return status;
  }

  static inline ServerProcess* server_ = nullptr;
  static inline std::string demo_, copy_;
};

TEST_F(Tables, MetadataComesFromTheWarehouse) {
  struct Case {
    const char* table;
    const char* query;
    std::int64_t rows;
    std::int64_t lifecycle;
    const char* comment;
  };
  // The ods table is found only with schema=ods in the query.
  const Case cases[] = {
      {"orders", "project=demo", 500000, 365, "One row per order line"},
      {"events", "project=demo", 90000, 90, "Clickstream, one partition per day"},
      {"customers", "project=demo", 20000, 0, "Registered customers"},
      {"ods_crm_users_di", "project=demo&schema=ods", 8, 30, "Daily increment of users from crm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    auto a = table(c.table, "metadata", c.query);
    ASSERT_TRUE(a.ok()) << a.raw;
    const Json& m = a.data();
    EXPECT_EQ(m["name"], c.table);
    EXPECT_EQ(m["tableType"], "MANAGED_TABLE");
    EXPECT_FALSE(m["owner"].get<std::string>().empty());
    EXPECT_EQ(m["recordNum"], c.rows);
    EXPECT_GT(m["size"].get<std::int64_t>(), 0);
    EXPECT_EQ(m["lifecycle"], c.lifecycle);
    EXPECT_EQ(m["createdTime"], "2024-01-01T00:00:00Z");
    EXPECT_EQ(m["lastModifiedTime"], "2024-01-01T00:00:00Z");
    EXPECT_EQ(m["comment"], c.comment);
  }
  // A bigger table takes more room.
  EXPECT_GT(table("orders", "metadata").data()["size"].get<std::int64_t>(),
            table("customers", "metadata").data()["size"].get<std::int64_t>());
}

// A fresh table starts with 0 rows, lifecycle 0 and an empty comment. Inserting rows must raise
// the row count and lastModifiedTime while createdTime stays the same.
TEST_F(Tables, MetadataFollowsChanges) {
  ASSERT_EQ(run("CREATE TABLE changing (id BIGINT)", copy_)["terminationStatus"], "Success");
  auto before = table("changing", "metadata", "project=copy", copy_);
  ASSERT_TRUE(before.ok()) << before.raw;
  EXPECT_EQ(before.data()["recordNum"], 0);
  EXPECT_EQ(before.data()["lifecycle"], 0);
  EXPECT_EQ(before.data()["comment"], "");
  // Times are compared as strings. Their fixed "YYYY-MM-DDThh:mm:ssZ" shape makes text order equal
  // time order, so the wait must pass a whole second.
  std::this_thread::sleep_for(1100ms);  // the times have whole seconds
  ASSERT_EQ(run("INSERT INTO changing (id) VALUES (1), (2), (3)", copy_)["terminationStatus"],
            "Success");
  auto after = table("changing", "metadata", "project=copy", copy_);
  EXPECT_EQ(after.data()["recordNum"], 3);
  EXPECT_EQ(after.data()["createdTime"], before.data()["createdTime"]);
  EXPECT_GT(after.data()["lastModifiedTime"].get<std::string>(),
            before.data()["lastModifiedTime"].get<std::string>());
}

TEST_F(Tables, SchemaMarksPartitionColumns) {
  // events has 8 columns: seven plain ones, then the partition column ds last.
  auto events = table("events", "schema");
  ASSERT_TRUE(events.ok()) << events.raw;
  ASSERT_EQ(events.data().size(), 8u);
  EXPECT_EQ(events.data()[0], (Json{{"name", "event_id"},
                                    {"type", "BIGINT"},
                                    {"comment", "Event id"},
                                    {"isPartition", false}}));
  EXPECT_EQ(events.data()[7], (Json{{"name", "ds"},
                                    {"type", "STRING"},
                                    {"comment", "Day, yyyymmdd"},
                                    {"isPartition", true}}));
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(events.data()[i]["isPartition"], false);

  // Columns 5 and 6 of media_assets check that the BINARY and BLOB types come back under their own
  // names.
  auto media = table("media_assets", "schema");
  ASSERT_TRUE(media.ok());
  EXPECT_EQ(media.data()[5]["type"], "BINARY");
  EXPECT_EQ(media.data()[6]["name"], "content_blob");
  EXPECT_EQ(media.data()[6]["type"], "BLOB");
}

// The DDL of every sample table, run in another warehouse, makes a table that describes the
// same way and gives the same DDL back.
TEST_F(Tables, DdlRecreatesEachSampleTable) {
  // The schema is created first so that the two ods tables can be recreated in the copy warehouse.
  ASSERT_EQ(run("CREATE SCHEMA ods", copy_)["terminationStatus"], "Success");
  const std::pair<const char*, const char*> tables[] = {{"orders", ""},
                                                        {"customers", ""},
                                                        {"products", ""},
                                                        {"events", ""},
                                                        {"media_assets", ""},
                                                        {"ods_crm_users_di", "ods"},
                                                        {"ods_web_clicks_di", "ods"}};
  for (const auto& [name, schema] : tables) {
    SCOPED_TRACE(name);
    // For example, ods_crm_users_di gives "project=demo&schema=ods", while orders gives just
    // "project=demo".
    std::string q = std::string("project=demo") + (*schema ? std::string("&schema=") + schema : "");
    std::string copy_q =
        std::string("project=copy") + (*schema ? std::string("&schema=") + schema : "");
    auto ddl = table(name, "ddl", q);
    ASSERT_TRUE(ddl.ok()) << ddl.raw;
    std::string text = ddl.data()["ddl"];
    EXPECT_NE(text.find("CREATE TABLE"), std::string::npos) << text;
    auto status = run(text, copy_);
    ASSERT_EQ(status["terminationStatus"], "Success") << text << "\n" << status.dump();
    // After recreation, the copy must describe the table exactly as the sample does.
    EXPECT_EQ(table(name, "schema", copy_q, copy_).data(), table(name, "schema", q).data());
    auto original = table(name, "metadata", q).data();
    auto copied = table(name, "metadata", copy_q, copy_).data();
    EXPECT_EQ(copied["comment"], original["comment"]);
    EXPECT_EQ(copied["lifecycle"], original["lifecycle"]);
    // The DDL generated from the copy must equal the text it was built from, so the round trip is
    // stable.
    EXPECT_EQ(table(name, "ddl", copy_q, copy_).data()["ddl"], text);
  }
  auto events = table("events", "ddl").data()["ddl"].get<std::string>();
  // The exact layout of the partition clause is fixed: the clause opens its own parenthesis, then
  // puts each column on its own indented line.
  EXPECT_NE(events.find("PARTITIONED BY (\n  `ds` STRING COMMENT 'Day, yyyymmdd'\n)"),
            std::string::npos)
      << events;
  EXPECT_NE(events.find("LIFECYCLE 90"), std::string::npos);
}

// Comments with quotes, backslashes and line breaks survive the round trip.
TEST_F(Tables, DdlQuotesAwkwardComments) {
  ASSERT_EQ(run("CREATE TABLE awkward (a STRING COMMENT 'it''s a \\\\ path\\nnext') "
                "COMMENT '表 \"quoted\" \\'single\\'' LIFECYCLE 7",
                copy_)["terminationStatus"],
            "Success");
  auto schema = table("awkward", "schema", "project=copy", copy_).data();
  EXPECT_EQ(schema[0]["comment"], "it's a \\ path\nnext");
  std::string ddl = table("awkward", "ddl", "project=copy", copy_).data()["ddl"];
  // The table is dropped and rebuilt from the generated DDL, which must restore the same schema
  // and comment.
  ASSERT_EQ(run("DROP TABLE awkward", copy_)["terminationStatus"], "Success");
  ASSERT_EQ(run(ddl, copy_)["terminationStatus"], "Success") << ddl;
  EXPECT_EQ(table("awkward", "schema", "project=copy", copy_).data(), schema);
  auto meta = table("awkward", "metadata", "project=copy", copy_).data();
  EXPECT_EQ(meta["comment"], "表 \"quoted\" 'single'");
  EXPECT_EQ(meta["lifecycle"], 7);
}

TEST_F(Tables, AclListsTheOwnerAndRecordedGrants) {
  // A new table's ACL holds only the OWNER entry with all six permissions, and its principal
  // matches the owner in the metadata.
  ASSERT_EQ(run("CREATE TABLE shared (id BIGINT)", copy_)["terminationStatus"], "Success");
  const Json all = {"Describe", "Select", "Alter", "Update", "Drop", "Download"};
  auto acl = table("shared", "acl", "project=copy", copy_);
  ASSERT_TRUE(acl.ok()) << acl.raw;
  ASSERT_EQ(acl.data()["entries"].size(), 1u);
  EXPECT_EQ(acl.data()["entries"][0]["type"], "OWNER");
  EXPECT_EQ(acl.data()["entries"][0]["permissions"], all);
  std::string owner = acl.data()["entries"][0]["principal"];
  EXPECT_EQ(table("shared", "metadata", "project=copy", copy_).data()["owner"], owner);

  struct Step {
    const char* sql;
    Json expected;  // entries after the owner's
  };
  const Step steps[] = {
      {"GRANT select, Describe ON TABLE shared TO USER 'alice@example.com'",
       Json::array({{{"principal", "alice@example.com"},
                     {"type", "USER"},
                     {"permissions", {"Describe", "Select"}}}})},
      {"GRANT ALL ON TABLE shared TO ROLE analysts",
       Json::array({{{"principal", "alice@example.com"},
                     {"type", "USER"},
                     {"permissions", {"Describe", "Select"}}},
                    {{"principal", "analysts"}, {"type", "ROLE"}, {"permissions", all}}})},
      {"REVOKE Select ON TABLE shared FROM USER 'alice@example.com'",
       Json::array(
           {{{"principal", "alice@example.com"}, {"type", "USER"}, {"permissions", {"Describe"}}},
            {{"principal", "analysts"}, {"type", "ROLE"}, {"permissions", all}}})},
      {"REVOKE ALL ON shared FROM ROLE analysts", Json::array({{{"principal", "alice@example.com"},
                                                                {"type", "USER"},
                                                                {"permissions", {"Describe"}}}})},
  };
  // Each step runs one GRANT or REVOKE, then compares the entries after the owner's. Permissions
  // come back in canonical case and order, so "select, Describe" becomes ["Describe", "Select"].
  for (const auto& step : steps) {
    SCOPED_TRACE(step.sql);
    ASSERT_EQ(run(step.sql, copy_)["terminationStatus"], "Success");
    Json entries = table("shared", "acl", "project=copy", copy_).data()["entries"];
    // The owner's entry is expected first, so it is dropped before the comparison.
    entries.erase(entries.begin());
    EXPECT_EQ(entries, step.expected);
  }
  // Grants go with the table.
  ASSERT_EQ(run("DROP TABLE shared", copy_)["terminationStatus"], "Success");
  // Recreating the dropped table gives it only the owner's entry again.
  ASSERT_EQ(run("CREATE TABLE shared (id BIGINT)", copy_)["terminationStatus"], "Success");
  EXPECT_EQ(table("shared", "acl", "project=copy", copy_).data()["entries"].size(), 1u);

  // The three statements have an unknown privilege, a table that does not exist, and no TO
  // keyword. Each must terminate as Failed.
  for (const char* bad :
       {"GRANT Fly ON TABLE shared TO USER bob", "GRANT Select ON TABLE missing TO USER bob",
        "GRANT Select ON TABLE shared bob"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(run(bad, copy_)["terminationStatus"], "Failed");
  }
}

TEST_F(Tables, PreviewGivesTheFirstRows) {
  auto orders = table("orders", "preview", "project=demo&limit=5");
  ASSERT_TRUE(orders.ok()) << orders.raw;
  EXPECT_EQ(orders.data()["rowCount"], 5);
  ASSERT_EQ(orders.data()["rows"].size(), 5u);
  EXPECT_EQ(orders.data()["columns"][0], (Json{{"name", "order_id"}, {"type", "BIGINT"}}));
  EXPECT_EQ(orders.data()["columns"][4], (Json{{"name", "amount"}, {"type", "DECIMAL(12,2)"}}));
  EXPECT_EQ(orders.data()["rows"][0]["order_id"], 100000001);
  EXPECT_TRUE(orders.data()["rows"][0]["status"].is_string());

  EXPECT_EQ(table("orders", "preview").data()["rowCount"], 100);  // the default
  auto events = table("events", "preview", "project=demo&limit=2").data();
  EXPECT_EQ(events["columns"].back()["name"], "ds");
  EXPECT_TRUE(events["rows"][0]["ds"].is_string());

  auto media = table("media_assets", "preview", "project=demo&limit=1").data();
  std::string content = media["rows"][0]["content"];
  // Binary values appear as a hex literal: X' plus two hex digits per byte plus a closing quote.
  // So a 10-byte file gives 3 + 20 = 23 characters.
  EXPECT_EQ(content.rfind("X'89504E470D0A1A0A", 0), 0u) << content.substr(0, 40);
  EXPECT_EQ(content.size(), 3 + 2 * media["rows"][0]["file_size"].get<std::size_t>());
  // A BLOB column gives a reference string with a fixed prefix instead of the content.
  EXPECT_EQ(media["rows"][0]["content_blob"].get<std::string>().rfind("vexa-blob://demo/demo/", 0),
            0u);

  // A column left out of the INSERT must come back as JSON null.
  ASSERT_EQ(run("CREATE TABLE holes (a BIGINT, b STRING)", copy_)["terminationStatus"], "Success");
  ASSERT_EQ(run("INSERT INTO holes (a) VALUES (1)", copy_)["terminationStatus"], "Success");
  EXPECT_EQ(table("holes", "preview", "project=copy", copy_).data()["rows"][0],
            (Json{{"a", 1}, {"b", nullptr}}));

  // Zero, negative, non-numeric, above 10000 and trailing-garbage limits must each give 400 with a
  // message.
  for (const char* limit : {"0", "-1", "abc", "10001", "5x"}) {
    auto a = table("orders", "preview", std::string("project=demo&limit=") + limit);
    EXPECT_EQ(a.status, 400) << limit;
    EXPECT_FALSE(a.message().empty());
  }
}

TEST_F(Tables, UnknownTablesAndBadRequestsAreClearErrors) {
  struct Case {
    std::string path;
    std::string connection;
    int status;
  };
  // A missing table, schema or project gives 404. An encoded traversal in the table name also
  // gives 404, but one in the schema parameter gives 400. A missing connection header gives 400,
  // and an unknown connection gives 404.
  const Case cases[] = {
      {"/api/v1/tables/no_such_table/metadata?project=demo", demo_, 404},
      {"/api/v1/tables/no_such_table/schema?project=demo", demo_, 404},
      {"/api/v1/tables/no_such_table/ddl?project=demo", demo_, 404},
      {"/api/v1/tables/no_such_table/acl?project=demo", demo_, 404},
      {"/api/v1/tables/no_such_table/preview?project=demo", demo_, 404},
      {"/api/v1/tables/orders/metadata?project=demo&schema=nowhere", demo_, 404},
      {"/api/v1/tables/orders/metadata?project=nowhere", demo_, 404},
      {"/api/v1/tables/..%2F..%2Fdravik/metadata?project=demo", demo_, 404},
      {"/api/v1/tables/orders/metadata?project=demo&schema=..%2Fx", demo_, 400},
      {"/api/v1/tables/orders/metadata?project=demo", "", 400},
      {"/api/v1/tables/orders/metadata?project=demo", "no-such-connection", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto a = call("GET", c.path, nullptr, c.connection);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.body["success"], false);
    EXPECT_FALSE(a.message().empty());
  }
  // The error message names the table that was not found.
  EXPECT_NE(table("no_such_table", "metadata").message().find("no_such_table"), std::string::npos);
}

}  // namespace
}  // namespace dravik::test
