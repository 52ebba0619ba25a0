/*
 * Tests DDL generation for the import wizard at two levels. The first level is sql_of_answer,
 * which pulls a statement out of a model's reply text. The second is the generate-ddl endpoint,
 * run once with no model configured and once against a scripted model service whose single reply
 * is replaced before each case. Every call is expected to succeed. The body's source field tells
 * whether the model's statement or the offline inference was used, and reason and note explain a
 * fallback.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api_call.h"
#include "import/ddl_assistant.h"
#include "scripted_model.h"
#include "server_process.h"

// The import wizard's DDL generation with a model behind it (the project's scripted model
// service), and without one.
namespace dravik::test {
namespace {

using Json = nlohmann::json;

// Rows of cells (spelled as arrays: two-text lists would otherwise read as an object).
const Json kSample = Json::array(
    {Json::array({"id", "customer name"}), Json::array({"1", "Ann"}), Json::array({"2", "林"})});

// Posts a fixed file name, the sample rows and the target table orders. The header cell customer
// name is what the inference must turn into a column named customer_name.
Answer generate(const ServerProcess& server) {
  return api_call(
      server, "POST", "/api/v1/import/generate-ddl",
      Json{{"fileName", "客户.csv"}, {"sampleData", kSample}, {"targetTable", "orders"}}.dump());
}

// The first fenced block wins, with or without a language tag; text with no fence is only trimmed,
// so its trailing semicolon stays.
TEST(ImportAiDdl, AnswerSqlIsTheFirstFencedBlockOrTheWholeText) {
  EXPECT_EQ(imports::sql_of_answer("Here:\n```sql\nCREATE TABLE t (a INT)\n```\nDone."),
            "CREATE TABLE t (a INT)");
  EXPECT_EQ(imports::sql_of_answer("  CREATE TABLE t (a INT);  "), "CREATE TABLE t (a INT);");
  EXPECT_EQ(imports::sql_of_answer("```\nCREATE TABLE t (a INT)\n```"), "CREATE TABLE t (a INT)");
}

TEST(ImportAiDdl, WithoutAModelTheInferenceAnswersAndSaysSo) {
  ServerProcess server;
  ASSERT_TRUE(server.wait_started());
  auto a = generate(server);
  ASSERT_TRUE(a.ok()) << a.raw;
  EXPECT_EQ(a.body["source"], "inferred");
  // A missing model is a normal fallback, reported as no_model, and not an error.
  EXPECT_EQ(a.body["reason"], "no_model");
  EXPECT_NE(a.body["note"].get<std::string>().find("No AI model is configured"), std::string::npos);
  const std::string ddl = a.data();
  EXPECT_NE(ddl.find("`customer_name` STRING COMMENT 'customer name'"), std::string::npos) << ddl;
}

TEST(ImportAiDdl, TheModelsStatementIsUsedOnlyWhenItPassesTheTaskCheck) {
  ScriptedModel model;
  ASSERT_TRUE(model.started());
  ServerProcess server;
  ASSERT_TRUE(server.wait_started());
  // Points the server at the scripted service; every generate call in the loop below goes to it.
  ASSERT_TRUE(api_call(server, "POST", "/api/v1/ai-config",
                       Json{{"apiUrl", model.base_url()},
                            {"apiKey", "sk-ddl-test-0c1d"},
                            {"model", "scripted-model"}}
                           .dump())
                  .ok());
  const std::string good =
      "CREATE TABLE orders (\n  id BIGINT COMMENT 'order number',\n  customer_name STRING "
      "COMMENT 'who ordered'\n)";
  // Each case scripts one reply. The model's text is used only when it is exactly one CREATE TABLE
  // of orders with a column for each of the 2 sample columns. In the one-column case, for example,
  // the note reports 1 columns.
  struct Case {
    const char* name;
    Json reply;
    const char* source;
    const char* note;  // part of the note, for the inferred answers
  } cases[] = {
      {"a fenced statement", {{"text", "Sure.\n```sql\n" + good + "\n```"}}, "model", ""},
      {"two statements", {{"text", good + ";\nDROP TABLE customers;"}}, "inferred", "not used"},
      {"another table",
       {{"text", "CREATE TABLE customers (id BIGINT, n STRING)"}},
       "inferred",
       "customers"},
      {"a column short", {{"text", "CREATE TABLE orders (id BIGINT)"}}, "inferred", "1 columns"},
      {"not a statement at all", {{"text", "I cannot help with that."}}, "inferred", "not used"},
      {"an error of the service",
       {{"status", 500}, {"errorBody", "overloaded"}},
       "inferred",
       "answered 500"},
      {"garbage", {{"raw", "<html>nope</html>"}}, "inferred", "not a chat completion"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rules are replaced before each case, so the service answers only with that case's reply.
    model.set_rules(Json::array({{{"reply", c.reply}}}));
    auto a = generate(server);
    ASSERT_TRUE(a.ok()) << a.raw;
    EXPECT_EQ(a.body["source"], c.source) << a.raw;
    if (std::string(c.source) == "model") {
      EXPECT_EQ(a.data(), good);
      EXPECT_EQ(a.body["note"], "");
    } else {
      EXPECT_NE(a.body["note"].get<std::string>().find(c.note), std::string::npos)
          << a.body["note"];
      EXPECT_EQ(a.body["reason"], "model_unusable");
      // The fallback still hands back a usable statement for orders, built by the inference with
      // its backtick quoting.
      EXPECT_NE(a.data().get<std::string>().find("CREATE TABLE `orders`"), std::string::npos);
    }
  }
  // The model was asked with the file's header, sample values and the target table.
  Json requests = model.requests();
  ASSERT_TRUE(requests.is_array() && !requests.empty());
  // A dump with ensure_ascii off keeps non-ASCII text as raw UTF-8 rather than escape sequences,
  // so the plain searches below can find it.
  const std::string prompt = requests[0]["body"].dump(-1, ' ', false);
  EXPECT_NE(prompt.find("customer name"), std::string::npos);
  EXPECT_NE(prompt.find("林"), std::string::npos);
  EXPECT_NE(prompt.find("orders"), std::string::npos);
}

}  // namespace
}  // namespace dravik::test
