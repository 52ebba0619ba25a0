#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "export/parquet_writer.h"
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

// The request is read as it is parsed; what it writes must be exactly what the document read
// whole writes, whatever shape the rows take.
TEST(ParquetExport, StreamedReadingWritesTheSameFileAsTheWholeDocument) {
  const std::string columns = R"([{"name":"id","type":"BIGINT"},{"name":"label","type":"STRING"},)"
                              R"({"name":"ok","type":"BOOLEAN"},{"name":"bin","type":"BINARY"},)"
                              R"({"name":"at","type":"DATETIME"}])";
  const std::string rows =
      R"([{"id":1,"label":"客户 · 1","ok":true,"bin":"X'00FF'","at":"2024-05-01 12:00:00"},)"
      R"({"label":["nested",{"x":1}],"extra":{"deep":[1,2,{"y":null}]},"id":null},)"
      R"(7,[1,2],null,)"
      R"({"bin":[0,1,255],"ok":"false","id":"9007199254740993"},{}])";
  const std::string documents[] = {
      R"({"columns":)" + columns + R"(,"rows":)" + rows + "}",
      // Rows before columns, and keys of no interest around them.
      R"({"meta":{"a":[1,{"b":2}]},"rows":)" + rows + R"(,"columns":)" + columns + R"(,"z":1})",
  };
  for (const auto& doc : documents) {
    SCOPED_TRACE(doc.substr(0, 40));
    auto tree = Json::parse(doc);
    auto whole = parquet::write_result(tree["columns"], tree["rows"]);
    auto streamed = parquet::write_result_document(doc);
    ASSERT_TRUE(whole) << whole.error().message;
    ASSERT_TRUE(streamed) << streamed.error().message;
    EXPECT_EQ(streamed.value(), whole.value());
  }
  // A bad value is reported with its row, as the whole-document reader reports it.
  auto bad = parquet::write_result_document(
      R"({"columns":[{"name":"n","type":"INT"}],"rows":[{"n":1},[],{"n":"x"}]})");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("Row 3, column 'n'"), std::string::npos)
      << bad.error().message;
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
