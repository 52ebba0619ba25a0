/*
 * Tests snippet extraction and the snippet HTTP API. The first test calls the extractor directly
 * on annotated SQL text. The fixture launches a server on a temporary data directory and writes
 * files through the save endpoint, then drives the list, search and detail endpoints. The second
 * test also changes files on disk without going through the server. It then relaunches the server
 * over the same directory and checks that snippet ids survive moves and restarts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "api_call.h"
#include "server_process.h"
#include "snippets/extract.h"
#include "snippets/snippet_index.h"

namespace dravik::test {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Holds three @snippet annotations. The first is named and carries a description, keywords split
// by a full-width comma and a semicolon, and a rewrite policy. The second has no name. The third
// is named, in lowercase SQL, with no trailing semicolon. The first statement quotes a date-like
// literal and has semicolons inside a trailing line comment, which the assertions use to check
// where a statement ends and has_date_literal.
const char* const kSales = R"(-- 销售报表
-- @snippet daily_revenue
-- @description 每日销售额汇总 by region
-- @keywords revenue，日报; region
-- @rewrite replace the date with ${bizdate}
SELECT region, sum(amount) AS revenue
FROM sales s JOIN `dim_region` r ON s.region_id = r.id
WHERE ds = '2024-05-01' -- the day; not the end;
GROUP BY region;

-- @snippet
SELECT 'annotation without a name starts nothing';

-- @snippet top_orders
-- @description 订单 top n
select * from orders order by amount desc limit 10
)";

TEST(SnippetExtraction, AnnotatedFile) {
  // Two results, not three: the annotation without a name produces no snippet.
  auto all = snippets::extract_snippets(kSales);
  ASSERT_EQ(all.size(), 2u);
  const auto& a = all[0];
  EXPECT_EQ(a.name, "daily_revenue");
  EXPECT_EQ(a.description, "每日销售额汇总 by region");
  // A full-width comma and a semicolon both split keywords, and the space before region is
  // trimmed.
  EXPECT_EQ(a.keywords, (std::vector<std::string>{"revenue", "日报", "region"}));
  EXPECT_EQ(a.rewrite_policy, "replace the date with ${bizdate}");
  // The statement ends at its own semicolon, not at one inside a comment or a string.
  EXPECT_EQ(a.sql_text.substr(a.sql_text.size() - 16), "GROUP BY region;");
  // Tables are listed in order of appearance, with backticks stripped and the aliases s and r left
  // out.
  EXPECT_EQ(a.tables, (std::vector<std::string>{"sales", "dim_region"}));
  EXPECT_TRUE(a.has_date_literal);
  EXPECT_EQ(all[1].name, "top_orders");
  EXPECT_EQ(all[1].tables, (std::vector<std::string>{"orders"}));
  EXPECT_FALSE(all[1].has_date_literal);

  // A named annotation with no statement after it yields nothing.
  EXPECT_TRUE(snippets::extract_snippets("-- @snippet lonely\n").empty());
  // Identifier matching ignores case, so DS matches ds.
  EXPECT_TRUE(snippets::uses_identifier("WHERE ds = 1", "DS"));
  // Only whole identifiers count: dsx does not match, and neither does the quoted 'ds'.
  EXPECT_FALSE(snippets::uses_identifier("WHERE dsx = 'ds'", "ds"));
  // Only the target table is reported; the parenthesised subquery names no table and x is only its
  // alias.
  EXPECT_EQ(snippets::statement_tables("INSERT OVERWRITE TABLE a.t SELECT * FROM (SELECT 1) x"),
            (std::vector<std::string>{"a.t"}));
}

// start is kept apart from SetUp so a test can reset server_ and launch again on the same dir_,
// keeping the stored files.
class Snippets : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  void start() {
    server_ = std::make_unique<ServerProcess>(ServerProcess::Launch{{}, dir_.path(), false, false});
    ASSERT_TRUE(server_->wait_started());
  }

  Answer get(const std::string& path) { return api_call(*server_, "GET", path); }

  // Saves through the HTTP endpoint so the server sees the change itself, unlike the direct file
  // writes later on.
  void save(const std::string& path, const std::string& content) {
    auto a = api_call(*server_, "POST", "/api/v1/storage/files/save",
                      Json{{"path", path}, {"content", content}}.dump());
    ASSERT_TRUE(a.ok()) << a.raw;
  }

  // The query goes through httplib's encoder so Chinese text and quotes reach the server intact.
  // Returns snippet names in response order.
  std::vector<std::string> search(const std::string& q) {
    httplib::Params params{{"q", q}, {"topK", "10"}};
    auto a = get("/api/v1/snippets/search?" + httplib::detail::params_to_query_str(params));
    EXPECT_TRUE(a.ok()) << q << ": " << a.raw;
    std::vector<std::string> names;
    for (const auto& h : a.data()) names.push_back(h["snippetName"]);
    return names;
  }

  // dir_ is declared before server_, so the server process is destroyed first and the directory
  // outlives it.
  TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(Snippets, IndexedFoundEditedOutsideAndStableAcrossRestarts) {
  save("reports/sales.sql", kSales);
  save("misc.sql",
       "-- @snippet users_by_city\n-- @keywords 城市分布\nSELECT city, count(*) FROM users GROUP "
       "BY city");

  // Three snippets in total: two from sales.sql and one from misc.sql. With limit 2 there is one
  // left over, so hasMore is true.
  auto list = get("/api/v1/snippets?offset=0&limit=2");
  ASSERT_TRUE(list.ok()) << list.raw;
  EXPECT_EQ(list.data()["total"], 3);
  EXPECT_EQ(list.data()["hasMore"], true);
  ASSERT_EQ(list.data()["snippets"].size(), 2u);
  EXPECT_EQ(list.data()["snippets"][0]["snippetName"], "users_by_city");
  EXPECT_EQ(list.data()["snippets"][0]["filePath"], "misc.sql");
  // Offset 2 of a total of 3 leaves a single item and no more pages.
  auto page2 = get("/api/v1/snippets?offset=2&limit=2");
  EXPECT_EQ(page2.data()["hasMore"], false);
  ASSERT_EQ(page2.data()["snippets"].size(), 1u);

  // English, Chinese (three characters and more through the trigram index, two as substrings).
  EXPECT_EQ(search("revenue"), (std::vector<std::string>{"daily_revenue"}));
  EXPECT_EQ(search("销售额"), (std::vector<std::string>{"daily_revenue"}));
  EXPECT_EQ(search("订单"), (std::vector<std::string>{"top_orders"}));
  EXPECT_EQ(search("城市分布"), (std::vector<std::string>{"users_by_city"}));
  EXPECT_EQ(search("region revenue").size(), 1u);
  // Full-text syntax is text: no error, no injection.
  for (const char* q :
       {"\"", "*) OR (", "NEAR(a b)", "revenue\" OR \"x", "'; DROP TABLE snippets;--", "a:b"})
    EXPECT_TRUE(search(q).empty()) << q;

  auto hits = get("/api/v1/snippets/search?q=revenue&topK=10");
  const Json& hit = hits.data()[0];
  EXPECT_GT(hit["score"].get<double>(), 0.0);
  EXPECT_NE(hit["matchReason"].get<std::string>().find("name"), std::string::npos);
  EXPECT_NE(hit["sqlPreview"].get<std::string>().find("SELECT region"), std::string::npos);

  // Kept for the move and restart checks below.
  std::string id = hit["id"];
  auto detail = get("/api/v1/snippets/" + id);
  ASSERT_TRUE(detail.ok()) << detail.raw;
  EXPECT_EQ(detail.data()["filePath"], "reports/sales.sql");
  EXPECT_EQ(detail.data()["hasDateLiteral"], true);
  EXPECT_EQ(detail.data()["keywords"], (Json{"revenue", "日报", "region"}));
  EXPECT_EQ(detail.data()["rewritePolicy"], "replace the date with ${bizdate}");
  EXPECT_TRUE(detail.data()["updatedAt"].is_string());
  EXPECT_EQ(get("/api/v1/snippets/nope").status, 404);

  // Edited and removed by another program.
  {
    // Overwrites the file directly under the sql folder. The next search must find the new name
    // and no longer find the old keyword.
    std::ofstream out(dir_.path() / "sql" / "misc.sql", std::ios::trunc);
    out << "-- @snippet users_by_province\nSELECT province FROM users;\n-- extra\n";
  }
  EXPECT_EQ(search("users_by_province"), (std::vector<std::string>{"users_by_province"}));
  EXPECT_TRUE(search("城市分布").empty());
  // With misc.sql gone, only the two snippets from sales.sql remain.
  fs::remove(dir_.path() / "sql" / "misc.sql");
  EXPECT_EQ(get("/api/v1/snippets").data()["total"], 2);

  // Moved to another folder by another program: the same id, the new path.
  fs::create_directories(dir_.path() / "sql" / "archive");
  // The file is renamed behind the server's back. The id captured earlier must still resolve, now
  // to the new relative path.
  fs::rename(dir_.path() / "sql" / "reports" / "sales.sql",
             dir_.path() / "sql" / "archive" / "sales-2024.sql");
  auto moved = get("/api/v1/snippets/" + id);
  ASSERT_TRUE(moved.ok()) << moved.raw;
  EXPECT_EQ(moved.data()["filePath"], "archive/sales-2024.sql");
  EXPECT_EQ(moved.data()["snippetName"], "daily_revenue");
  // A reference saved when ids were made from the file path still opens its snippet.
  auto old = get("/api/v1/snippets/" +
                 snippets::path_snippet_id("archive/sales-2024.sql", "top_orders", 0));
  ASSERT_TRUE(old.ok()) << old.raw;
  EXPECT_EQ(old.data()["snippetName"], "top_orders");
  // A copy of the file: its snippets get ids of their own and both copies open.
  fs::copy_file(dir_.path() / "sql" / "archive" / "sales-2024.sql",
                dir_.path() / "sql" / "copy.sql");
  // Both the archived file and its copy hold daily_revenue, so revenue now finds two hits with
  // distinct ids.
  auto copies = get("/api/v1/snippets/search?q=revenue&topK=10");
  ASSERT_EQ(copies.data().size(), 2u) << copies.raw;
  EXPECT_NE(copies.data()[0]["id"], copies.data()[1]["id"]);
  // Each id opens the file it was found in.
  for (const auto& h : copies.data())
    EXPECT_EQ(get("/api/v1/snippets/" + h["id"].get<std::string>()).data()["filePath"],
              h["filePath"]);
  // Removing the copy leaves a single revenue hit, so index 0 after the restart can only be the
  // original.
  fs::remove(dir_.path() / "sql" / "copy.sql");

  // After a restart the ids are the same.
  server_.reset();
  // A new process over the same dir_. The first revenue hit must carry the id captured before the
  // move.
  start();
  auto again = get("/api/v1/snippets/search?q=revenue&topK=10");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.data()[0]["id"], id);
}

}  // namespace
}  // namespace dravik::test
