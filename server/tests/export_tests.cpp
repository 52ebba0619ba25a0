#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server_process.h"

namespace dravik::test {
namespace {

using Json = nlohmann::json;

// The files themselves are read back by an independent Parquet reader in the workbench's test
// suite; here the refusals.
TEST(ParquetExport, RefusesWhatItCannotWrite) {
  ServerProcess server;
  ASSERT_TRUE(server.wait_started());
  struct Case {
    std::string body;
    const char* message_part;
  } cases[] = {
      {"{broken", "JSON object"},
      {R"([1,2])", "JSON object"},
      {R"({"columns":[],"rows":[]})", "non-empty list"},
      {R"({"columns":[{"name":"a"}],"rows":{}})", "list of rows"},
      {R"({"columns":[{"type":"BIGINT"}],"rows":[]})", "has no name"},
      {R"({"columns":[{"name":"a"},{"name":"a"}],"rows":[]})", "appears twice"},
      {R"({"columns":[{"name":"n","type":"BIGINT"}],"rows":[{"n":1},{"n":"abc"}]})",
       "Row 2, column 'n'"},
      {R"({"columns":[{"name":"d","type":"DATE"}],"rows":[{"d":"2024-13-01"}]})", "a date"},
      {R"({"columns":[{"name":"i","type":"INT"}],"rows":[{"i":3000000000}]})", "32-bit"},
  };
  for (const auto& c : cases) {
    auto r = server.client().Post("/api/v1/export/parquet", c.body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << c.body;
    auto j = Json::parse(r->body, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r->body;
    EXPECT_EQ(j["success"], false);
    EXPECT_NE(j["message"].get<std::string>().find(c.message_part), std::string::npos)
        << c.body << " → " << j["message"];
  }
}

TEST(ParquetExport, AnswersTheFileAsADownload) {
  ServerProcess server;
  ASSERT_TRUE(server.wait_started());
  auto r = server.client().Post("/api/v1/export/parquet",
                                R"({"columns":[{"name":"a","type":"STRING"}],"rows":[{"a":"x"}]})",
                                "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->body.substr(0, 4), "PAR1");
  EXPECT_EQ(r->body.substr(r->body.size() - 4), "PAR1");
  EXPECT_NE(r->get_header_value("Content-Disposition").find("query_result.parquet"),
            std::string::npos);
}

}  // namespace
}  // namespace dravik::test
