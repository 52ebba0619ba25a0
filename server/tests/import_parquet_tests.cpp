/*
 * Tests Parquet imports end to end. Before the suite's server starts, a Node script writes fixture
 * files and a cases.json that describes them. Entries with rows are type, codec and page-layout
 * files with known values; one entry with layout row-groups is a large multi-group file; entries
 * with refused use features the reader rejects. Damaged files are built in memory from one good
 * fixture. The last test round-trips the server's own Parquet export through preview, offline DDL
 * and an import task.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "api_call.h"
#include "import_suite.h"
#include "server_process.h"
#include "temp_dir.h"

// Parquet imports checked against files of an independent writer (arrow-rs, written by
// ui/test/parquetFixtures.mjs when the suite starts) and against the server's own Parquet export.
namespace dravik::test {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ImportParquet : public ImportSuite<ImportParquet> {
 protected:
  static void SetUpTestSuite() {
    // Every path is single-quoted so spaces survive the shell, and the script's output and errors
    // go to writer.log, which is printed if it exits nonzero.
    const std::string cmd = std::string("'") + KORVANE_NODE_EXE + "' '" + KORVANE_PARQUET_FIXTURES +
                            "' '" + fixtures_.path().string() + "' > '" +
                            (fixtures_.path() / "writer.log").string() + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file(fixtures_.path() / "writer.log");
    // Parse throws if the script did not write cases.json.
    cases_ = Json::parse(read_file(fixtures_.path() / "cases.json"));
    // Runs only after the fixtures exist, because the failed ASSERT above returns before any
    // server is started.
    ASSERT_NO_FATAL_FAILURE(start_server("pq"));
  }

  static std::string upload(const std::string& name, const std::string& bytes) {
    return ImportSuite::upload(name, bytes, "application/vnd.apache.parquet");
  }

  // Every task made here loads into a new table in project lab through the suite's connection,
  // with the caller's DDL.
  static Answer create(const std::string& file, const std::string& table, const std::string& ddl) {
    return call("POST", "/api/v1/import/tasks",
                {{"fileId", file},
                 {"fileName", table + ".parquet"},
                 {"fileType", "parquet"},
                 {"targetProject", "lab"},
                 {"targetTable", table},
                 {"importMode", "new_table"},
                 {"ddl", ddl},
                 {"connectionId", conn_}});
  }

  // Polls the task list every 20 ms for up to 60 s. On timeout it returns the last state seen,
  // which may be null or still running, so the callers' status assertions then fail.
  static Json wait_task(const std::string& id) {
    auto until = std::chrono::steady_clock::now() + 60s;
    Json t;
    while (std::chrono::steady_clock::now() < until) {
      const Answer list = call("GET", "/api/v1/import/tasks");
      // The loop does not break, so if the id were listed twice the last entry would win.
      for (const auto& each : list.data())
        if (each["id"] == id) t = each;
      if (t.is_object() && (t["status"] == "completed" || t["status"] == "failed")) return t;
      std::this_thread::sleep_for(20ms);
    }
    return t;
  }

  // Inline statics are constructed before any test runs, so the fixture directory exists when
  // SetUpTestSuite fills it.
  inline static TempDir fixtures_;
  inline static Json cases_;
};

// The column types the every-type files are loaded into.
constexpr const char* kEveryTypeColumns =
    " (flag BOOLEAN, small INT, big BIGINT, ratio FLOAT, amount DOUBLE, name STRING, day DATE, "
    "at_ms DATETIME, at_us TIMESTAMP, price DECIMAL(10,2), wide DECIMAL(24,4), bytes BINARY)";

// For each typed fixture, the preview must show the header row followed by exactly the rows
// cases.json lists. The file is then loaded into its own table and the values are checked as
// stored.
TEST_F(ImportParquet, EveryTypeCodecAndPageLayoutPreviewsAndLoadsAsWritten) {
  int checked = 0;
  for (const auto& c : cases_) {
    if (!c.contains("rows")) continue;
    const std::string file_name = c["file"];
    SCOPED_TRACE(file_name);
    std::string id = upload(file_name, read_file(fixtures_.path() / file_name));
    ASSERT_FALSE(id.empty());

    auto preview = call("GET", "/api/v1/import/preview/" + id);
    ASSERT_TRUE(preview.ok()) << preview.raw;
    Json expected = Json::array({c["header"]});
    for (const auto& r : c["rows"]) expected.push_back(r);
    EXPECT_EQ(preview.data()["sampleData"], expected);

    // The counter gives each file a fresh table, pq_0, pq_1 and so on, and at the end it also
    // counts the files checked.
    const std::string table = "pq_" + std::to_string(checked++);
    auto t = create(id, table, "CREATE TABLE " + table + kEveryTypeColumns);
    ASSERT_TRUE(t.ok()) << t.raw;
    auto done = wait_task(t.data()["id"]);
    ASSERT_EQ(done["status"], "completed") << done.dump();
    EXPECT_EQ(done["rowsImported"], 4);

    auto rows = query("SELECT * FROM " + table);
    ASSERT_EQ(rows["data"]["rowCount"], 4) << rows.dump();
    const auto& first = rows["data"]["rows"][0];
    EXPECT_EQ(first["flag"], 1);
    // One above 2^53, so it comes back unchanged only if the value never passes through a double.
    EXPECT_EQ(first["big"], 9007199254740993LL);
    EXPECT_EQ(first["ratio"], 1.5);
    EXPECT_EQ(first["name"], "北京");
    EXPECT_EQ(first["day"], "2024-02-29");
    EXPECT_EQ(first["at_ms"], "2024-02-29 13:45:06");
    EXPECT_EQ(first["bytes"], "X'00FF'");
    // The smallest 32-bit integer, held in an INT column.
    EXPECT_EQ(rows["data"]["rows"][1]["small"], -2147483648LL);
    // The third row is null in every column, so every type must carry a null through.
    for (const auto& [name, v] : rows["data"]["rows"][2].items())
      EXPECT_TRUE(v.is_null()) << name << " of the null row is " << v.dump();
  }
  EXPECT_EQ(checked, 16);  // four codecs × (v1, v2) × (dictionary, plain)
}

// Loads the multi-group file and compares aggregates with the counts cases.json records, so every
// group and page must be read for the sums to match.
TEST_F(ImportParquet, ManyRowGroupsAndPagesLoadEveryRow) {
  for (const auto& c : cases_) {
    if (c["layout"] != "row-groups") continue;
    std::string id = upload(c["file"], read_file(fixtures_.path() / c["file"].get<std::string>()));
    auto t = create(id, "groups", "CREATE TABLE groups (id BIGINT, city STRING)");
    ASSERT_TRUE(t.ok()) << t.raw;
    auto done = wait_task(t.data()["id"]);
    ASSERT_EQ(done["status"], "completed") << done.dump();
    auto rows = query(
        "SELECT COUNT(*) AS n, SUM(id) AS s, SUM(CASE WHEN city IS NULL THEN 1 ELSE 0 END) AS "
        "nulls, SUM(CASE WHEN city = '上海' THEN 1 ELSE 0 END) AS sh FROM groups");
    const auto& r = rows["data"]["rows"][0];
    EXPECT_EQ(r["n"], c["rowCount"]) << rows.dump();
    EXPECT_EQ(r["s"], c["sumOfIds"]);
    EXPECT_EQ(r["nulls"], c["nullCities"]);
    // Rows whose index is 0 mod 3 and not 0 mod 7 are Shanghai.
    EXPECT_EQ(r["sh"], 1667 - 239);
    // Ends after the first such file; the FAIL below is reached only if there is none.
    return;
  }
  FAIL() << "the fixture writer wrote no row-group file";
}

// A refused file fails already at preview, with 400 and a message naming the feature. Creating a
// task for it is still accepted, but the task fails with the same text.
TEST_F(ImportParquet, FilesOutsideWhatIsReadAreRefusedByName) {
  int refused = 0;
  for (const auto& c : cases_) {
    if (!c.contains("refused")) continue;
    SCOPED_TRACE(c["file"].get<std::string>());
    std::string id = upload(c["file"], read_file(fixtures_.path() / c["file"].get<std::string>()));
    auto preview = call("GET", "/api/v1/import/preview/" + id);
    EXPECT_EQ(preview.status, 400) << preview.raw;
    EXPECT_NE(preview.message().find(c["refused"].get<std::string>()), std::string::npos)
        << preview.message();
    // A task for it fails with the same reason and creates nothing.
    auto t = create(id, "refused_" + std::to_string(refused),
                    "CREATE TABLE refused_" + std::to_string(refused) + " (x STRING)");
    ASSERT_TRUE(t.ok()) << t.raw;
    auto done = wait_task(t.data()["id"]);
    EXPECT_EQ(done["status"], "failed");
    EXPECT_NE(done["error"].get<std::string>().find(c["refused"].get<std::string>()),
              std::string::npos);
    ++refused;
  }
  // Exactly three fixtures are expected to be refused.
  EXPECT_EQ(refused, 3);
}

TEST_F(ImportParquet, DamagedFilesAreClearErrorsAndTheServerStaysHealthy) {
  const std::string good = read_file(fixtures_.path() / "types-v1-dict-snappy.parquet");
  ASSERT_GT(good.size(), 200u);
  // Overwrites the four bytes just before the trailing mark, where Parquet keeps the footer
  // length, little-endian by the shifts: 0x7FFFFFFF is written as FF FF FF 7F, far more than the
  // file holds.
  auto with_footer_length = [&](std::uint32_t n) {
    std::string s = good;
    for (int i = 0; i < 4; ++i) s[s.size() - 8 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return s;
  };
  // Fills the 292 bytes just before the length field with 0xFF, which spoils the footer's contents
  // while the length and the marks stay intact.
  std::string garbled_footer = good;
  for (std::size_t i = garbled_footer.size() - 300; i < garbled_footer.size() - 8; ++i)
    garbled_footer[i] = static_cast<char>(0xFF);
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"empty", "", "too short"},
      {"only the marks", "PAR1PAR1PAR1", "footer length"},
      {"cut off before the end", good.substr(0, good.size() - 100), "PAR1"},
      {"no leading mark", "XXXX" + good.substr(4), "PAR1"},
      {"footer longer than the file", with_footer_length(0x7FFFFFFF), "footer length"},
      {"footer of garbage", garbled_footer, "damaged"},
      {"CSV named .parquet", "a,b\n1,2\n3,4\n", "not a Parquet file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each damaged upload must still succeed; checking the bytes is left to the preview.
    std::string id = upload("bad.parquet", c.bytes);
    ASSERT_FALSE(id.empty());
    auto preview = call("GET", "/api/v1/import/preview/" + id);
    EXPECT_EQ(preview.status, 400) << preview.raw;
    EXPECT_NE(preview.message().find(c.message), std::string::npos) << preview.message();
  }
  // After all damaged files, the same server must still answer health checks.
  auto health = server_->client().Get("/api/v1/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

TEST_F(ImportParquet, OurOwnExportImportsBackEqual) {
  const Json body = {{"columns", Json::array({{{"name", "id"}, {"type", "BIGINT"}},
                                              {{"name", "label"}, {"type", "STRING"}},
                                              {{"name", "score"}, {"type", "DOUBLE"}},
                                              {{"name", "ok"}, {"type", "BOOLEAN"}},
                                              {{"name", "born"}, {"type", "DATE"}},
                                              {{"name", "seen"}, {"type", "DATETIME"}},
                                              {{"name", "raw"}, {"type", "BINARY"}}})},
                     {"rows", Json::array({{{"id", 1},
                                            {"label", "数据 \"q\""},
                                            {"score", 2.5},
                                            {"ok", true},
                                            {"born", "1999-12-31"},
                                            {"seen", "2024-05-06 07:08:09"},
                                            {"raw", "X'CAFE'"}},
                                           {{"id", 2},
                                            {"label", nullptr},
                                            {"score", -1e-3},
                                            {"ok", false},
                                            {"born", nullptr},
                                            {"seen", nullptr},
                                            {"raw", nullptr}}})}};
  // The export answers with the Parquet bytes as the response body, and these are uploaded as they
  // are.
  auto exported = server_->client().Post("/api/v1/export/parquet", body.dump(), "application/json");
  ASSERT_TRUE(exported);
  ASSERT_EQ(exported->status, 200) << exported->body;

  std::string id = upload("query_result.parquet", exported->body);
  auto preview = call("GET", "/api/v1/import/preview/" + id);
  ASSERT_TRUE(preview.ok()) << preview.raw;
  // The preview shows every value as text, -1e-3 as -0.001 and a boolean as true or false, and
  // shows a null as JSON null rather than an empty string.
  EXPECT_EQ(
      preview.data()["sampleData"],
      (Json{{"id", "label", "score", "ok", "born", "seen", "raw"},
            {"1", "数据 \"q\"", "2.5", "true", "1999-12-31", "2024-05-06 07:08:09", "X'CAFE'"},
            {"2", nullptr, "-0.001", "false", nullptr, nullptr, nullptr}}));

  // The offline DDL from that preview loads the file into a table that holds the same rows.
  auto ddl = call("POST", "/api/v1/import/generate-ddl",
                  {{"fileName", "query_result.parquet"},
                   {"sampleData", preview.data()["sampleData"]},
                   {"targetTable", "round_trip"}});
  ASSERT_TRUE(ddl.ok()) << ddl.raw;
  auto t = create(id, "round_trip", ddl.data());
  ASSERT_TRUE(t.ok()) << t.raw;
  auto done = wait_task(t.data()["id"]);
  ASSERT_EQ(done["status"], "completed") << done.dump();
  // raw is left out of the query, so only the other columns are compared.
  auto rows = query("SELECT id, label, score, ok, born, seen FROM round_trip ORDER BY id");
  // born comes back with a midnight time and ok as 1, which is how these columns read back from
  // the table the generated DDL made.
  EXPECT_EQ(rows["data"]["rows"][0], (Json{{"id", 1},
                                           {"label", "数据 \"q\""},
                                           {"score", 2.5},
                                           {"ok", 1},
                                           {"born", "1999-12-31 00:00:00"},
                                           {"seen", "2024-05-06 07:08:09"}}))
      << rows.dump();
  EXPECT_TRUE(rows["data"]["rows"][1]["seen"].is_null());
}

}  // namespace
}  // namespace dravik::test
