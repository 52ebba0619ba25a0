/*
 * Tests the server's AI settings and chat relay against a ScriptedModel, a local fake
 * chat-completions service that replies by rules set per test and records each request it
 * receives. One model and one server are shared by the whole suite, and before each test the rules
 * are cleared and the model's address and a test key are saved again. The tests check that the key
 * is never returned, logged or stored in the clear, and that unusable settings are refused. They
 * also check that advanced settings are clamped, that connection tests report failures readably,
 * and that streamed answers are relayed piece by piece, stop when the client leaves and are cut at
 * a size limit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "api_call.h"
#include "scripted_model.h"
#include "server_process.h"

namespace dravik::test {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// A distinctive key, so that any copy of it in responses, files or process output can be found by
// a plain search.
constexpr const char* kKey = "sk-relay-test-5f1c2a9e77d04b8c";

class AiTest : public ::testing::Test {
 protected:
  // Both processes are created once for the suite and freed in TearDownTestSuite, where the server
  // is deleted before the model.
  static void SetUpTestSuite() {
    model_ = new ScriptedModel();
    ASSERT_TRUE(model_->started()) << "the scripted model did not start";
    server_ = new ServerProcess();
    ASSERT_TRUE(server_->wait_started()) << server_->stderr_text();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete model_;
    server_ = nullptr;
    model_ = nullptr;
  }
  // Clears the rules and saves the shared address and key again, so that a model name or rules set
  // by one test do not carry into the next.
  void SetUp() override {
    model_->set_rules(Json::array());
    configure(model_->base_url(), kKey);
  }

  // Saves the url, key and model name as the basic AI config and returns the server's Answer
  // unchecked; callers check the status themselves.
  static Answer configure(const std::string& url, const std::string& key,
                          const std::string& model = "scripted-model") {
    return api_call(*server_, "POST", "/api/v1/ai-config",
                    Json{{"apiUrl", url}, {"apiKey", key}, {"model", model}}.dump());
  }

  // Posts a chat and hands each piece of the answer to `on_piece` as it arrives; returning
  // false from it hangs up.
  static httplib::Result chat(const std::string& text,
                              std::function<bool(const std::string&)> on_piece) {
    auto client = server_->client();
    // A 30-second read timeout bounds a streamed answer that stalls.
    client.set_read_timeout(30, 0);
    httplib::Request req;
    req.method = "POST";
    req.path = "/api/v1/ai-chat/completions";
    req.body = Json{
        {"model", "scripted-model"},
        {"messages", Json::array({{{"role", "user"}, {"content", text}}})},
        {"temperature", 0.7},
        {"stream",
         true}}.dump();
    req.set_header("Content-Type", "application/json");
    // httplib calls this for each received piece; returning false aborts the transfer, and send
    // then gives an error result.
    req.content_receiver = [on_piece](const char* data, std::size_t n, uint64_t, uint64_t) {
      return on_piece(std::string(data, n));
    };
    return client.send(req);
  }

  // Returns the latest request the model recorded, or null JSON if there is none; tests read its
  // headers and body and the finished, closed and chunksSent flags.
  static Json last_request() {
    Json all = model_->requests();
    return all.is_array() && !all.empty() ? all.back() : Json();
  }

  static ScriptedModel* model_;
  static ServerProcess* server_;
};
ScriptedModel* AiTest::model_ = nullptr;
ServerProcess* AiTest::server_ = nullptr;

// read_file reads the file as bytes, so a key inside a binary database page is still found.
bool file_contains(const std::filesystem::path& p, const std::string& needle) {
  std::string text = read_file(p);
  return text.find(needle) != std::string::npos;
}

// The save reply and the read both leave the key out; the read shows apiKeySet and a non-empty
// placeholder instead. Saving that placeholder back keeps the stored key, as the connection test
// proves by sending the real key to the model as a Bearer token.
TEST_F(AiTest, KeyIsSealedMaskedAndKeptByThePlaceholder) {
  auto saved = configure(model_->base_url(), kKey, "first-model");
  ASSERT_TRUE(saved.ok()) << saved.raw;
  EXPECT_EQ(saved.raw.find(kKey), std::string::npos);

  auto read = api_call(*server_, "GET", "/api/v1/ai-config");
  ASSERT_TRUE(read.ok()) << read.raw;
  EXPECT_EQ(read.data()["apiUrl"], model_->base_url());
  EXPECT_EQ(read.data()["model"], "first-model");
  EXPECT_TRUE(read.data()["apiKeySet"].get<bool>());
  const std::string placeholder = read.data()["apiKey"];
  EXPECT_FALSE(placeholder.empty());
  EXPECT_EQ(read.raw.find(kKey), std::string::npos);

  // Saving the form as it came back changes the model and keeps the key.
  ASSERT_TRUE(configure(model_->base_url(), placeholder, "second-model").ok());
  auto tested = api_call(
      *server_, "POST", "/api/v1/ai-chat/test",
      Json{{"apiUrl", model_->base_url()}, {"apiKey", placeholder}, {"model", "second-model"}}
          .dump());
  ASSERT_TRUE(tested.body["success"].get<bool>()) << tested.raw;
  Json seen = last_request();
  EXPECT_EQ(seen["headers"]["authorization"], std::string("Bearer ") + kKey);
  EXPECT_EQ(seen["body"]["model"], "second-model");
  // max_tokens 1 shows that the connection test asks the model for a one-token answer.
  EXPECT_EQ(seen["body"]["max_tokens"], 1);

  // Neither the data directory nor the server's output holds the key in the clear (the WAL
  // and the database file are read as bytes).
  for (const auto& entry : std::filesystem::recursive_directory_iterator(server_->data_dir())) {
    if (entry.is_regular_file()) {
      EXPECT_FALSE(file_contains(entry.path(), kKey)) << entry.path();
    }
  }
  EXPECT_EQ(server_->stdout_text().find(kKey), std::string::npos);
  EXPECT_EQ(server_->stderr_text().find(kKey), std::string::npos);
}

// Each case must fail with 400 and a message naming the cause: a scheme other than http or https,
// the server's own address given by IP or by localhost, or a key holding CR LF that would add a
// header line.
TEST_F(AiTest, SettingsThatCouldNotWorkAreRefused) {
  const std::string own = "http://127.0.0.1:" + std::to_string(server_->port()) + "/v1/";
  struct Case {
    std::string url, key, expect;
  };
  for (const auto& c : std::vector<Case>{
           {"ftp://127.0.0.1/v1/", kKey, "http:// or https://"},
           {"javascript:alert(1)", kKey, "http:// or https://"},
           {own, kKey, "own server"},
           {"http://localhost:" + std::to_string(server_->port()) + "/", kKey, "own server"},
           {model_->base_url(), std::string("sk-a\r\nX-Injected: 1"), "line breaks"},
       }) {
    auto a = configure(c.url, c.key);
    EXPECT_EQ(a.status, 400) << c.url;
    EXPECT_NE(a.message().find(c.expect), std::string::npos) << a.message();
  }
  // The refused saves left the stored record alone.
  auto read = api_call(*server_, "GET", "/api/v1/ai-config");
  // apiUrl is still the scripted model's address that SetUp saved.
  EXPECT_EQ(read.data()["apiUrl"], model_->base_url());
}

// Before any save, the read gives defaults: contextLength 120, reasoningProfile auto, and no
// fixedReasoningDepth. The save clamps contextLength from 1000 to 512, maxParallelTools from 0 to
// 1 and temperature from 3.5 to 1.0. It keeps maxSteps and fixedReasoningDepth, resets the unknown
// reasoningCapabilityMode to auto, and drops the unknown key.
TEST_F(AiTest, AdvancedSettingsAreClampedAndDefaulted) {
  auto defaults = api_call(*server_, "GET", "/api/v1/ai-config/advanced");
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults.data()["contextLength"], 120);
  EXPECT_EQ(defaults.data()["reasoningProfile"], "auto");
  EXPECT_FALSE(defaults.data().contains("fixedReasoningDepth"));

  auto saved = api_call(*server_, "POST", "/api/v1/ai-config/advanced",
                        Json{{"contextLength", 1000},
                             {"maxParallelTools", 0},
                             {"temperature", 3.5},
                             {"maxSteps", 45},
                             {"reasoningProfile", "fixed"},
                             {"fixedReasoningDepth", "DEEP"},
                             {"reasoningCapabilityMode", "sometimes"},
                             {"unknown", 1}}
                            .dump());
  ASSERT_TRUE(saved.ok()) << saved.raw;
  auto read = api_call(*server_, "GET", "/api/v1/ai-config/advanced");
  // The save returns the stored settings, so its data equals a later read.
  EXPECT_EQ(read.data(), saved.data());
  EXPECT_EQ(read.data()["contextLength"], 512);
  EXPECT_EQ(read.data()["maxParallelTools"], 1);
  EXPECT_DOUBLE_EQ(read.data()["temperature"].get<double>(), 1.0);
  EXPECT_EQ(read.data()["maxSteps"], 45);
  EXPECT_EQ(read.data()["fixedReasoningDepth"], "DEEP");
  EXPECT_EQ(read.data()["reasoningCapabilityMode"], "auto");
  EXPECT_FALSE(read.data().contains("unknown"));
}

// Three connection-test failures, each a 200 reply with success false. A 401 whose error body
// repeats the key must report the status and the service's message with the key removed. A reply
// that is not JSON is named as not a chat completion. A closed port is reported as unreachable.
TEST_F(AiTest, ConnectionTestReportsTheServiceWithoutTheKey) {
  model_->set_rules(Json::array(
      {{{"match", {{"lastUser", "ping"}}},
        {"reply",
         {{"status", 401},
          {"errorBody", std::string("{\"error\":{\"message\":\"Incorrect API key provided: ") +
                            kKey + "\"}}"}}}}}));
  auto denied =
      api_call(*server_, "POST", "/api/v1/ai-chat/test",
               Json{{"apiUrl", model_->base_url()}, {"apiKey", kKey}, {"model", "m"}}.dump());
  ASSERT_EQ(denied.status, 200);
  EXPECT_FALSE(denied.body["success"].get<bool>());
  EXPECT_NE(denied.message().find("401"), std::string::npos) << denied.message();
  EXPECT_NE(denied.message().find("Incorrect API key"), std::string::npos);
  EXPECT_EQ(denied.raw.find(kKey), std::string::npos) << denied.raw;

  model_->set_rules(Json::array({{{"reply", {{"raw", "<html>not a model</html>"}}}}}));
  auto garbage =
      api_call(*server_, "POST", "/api/v1/ai-chat/test",
               Json{{"apiUrl", model_->base_url()}, {"apiKey", kKey}, {"model", "m"}}.dump());
  EXPECT_FALSE(garbage.body["success"].get<bool>());
  EXPECT_NE(garbage.message().find("not a chat completion"), std::string::npos);

  // A port nobody listens on: the port of a model that has just stopped.
  int closed_port = 0;
  {
    ScriptedModel gone;
    // The port is read while the model runs; the model is destroyed at the end of the block,
    // leaving nothing listening there.
    closed_port = gone.port();
  }
  auto unreachable =
      api_call(*server_, "POST", "/api/v1/ai-chat/test",
               Json{{"apiUrl", "http://127.0.0.1:" + std::to_string(closed_port) + "/v1/"},
                    {"apiKey", kKey},
                    {"model", "m"}}
                   .dump());
  EXPECT_FALSE(unreachable.body["success"].get<bool>());
  EXPECT_NE(unreachable.message().find("cannot be reached"), std::string::npos)
      << unreachable.message();
}

// With 300 ms between chunks, the model must still be mid-answer when the first text reaches the
// client, so the relay forwards chunks as they come. Reasoning arrives as content prefixed with
// [reasoning] rather than as reasoning_content. The stream ends with data: [DONE], the upstream
// request is streamed with the Bearer key, and nothing with Bearer is printed.
TEST_F(AiTest, AnswerIsRelayedChunkByChunkWithReasoningMarked) {
  model_->set_rules(Json::array({{{"match", {{"lastUser", "stream"}}},
                                  {"reply",
                                   {{"reasoning", {"thinking"}},
                                    {"chunks", {"one ", "two ", "three"}},
                                    {"delayMs", 300}}}}}));
  std::string received;
  bool model_busy_at_first_text = false;
  bool first_seen = false;
  auto r = chat("please stream", [&](const std::string& piece) {
    received += piece;
    // Checks only once, at the first piece holding the quoted first chunk; finished defaults to
    // true, so a missing flag fails the check.
    if (!first_seen && received.find("\"one \"") != std::string::npos) {
      first_seen = true;
      Json seen = last_request();
      model_busy_at_first_text = !seen.value("finished", true);
    }
    return true;
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/event-stream");
  EXPECT_TRUE(first_seen) << received;
  EXPECT_TRUE(model_busy_at_first_text) << "the first text waited for the whole answer";
  EXPECT_NE(received.find("\"content\":\"[reasoning]thinking\""), std::string::npos) << received;
  EXPECT_EQ(received.find("reasoning_content"), std::string::npos);
  EXPECT_NE(received.find("data: [DONE]"), std::string::npos);
  Json seen = last_request();
  EXPECT_EQ(seen["headers"]["authorization"], std::string("Bearer ") + kKey);
  EXPECT_EQ(seen["body"]["stream"], true);
  EXPECT_EQ(server_->stdout_text().find("Bearer"), std::string::npos);
}

// The client hangs up after the first word. Within ten seconds the model must record its
// connection as closed, having sent fewer than 100 of its 200 chunks; at 150 ms apiece, the full
// answer would take 30 seconds.
TEST_F(AiTest, TheModelCallEndsWhenThePageGoesAway) {
  model_->set_rules(Json::array(
      {{{"reply", {{"repeat", {{"text", "word "}, {"times", 200}}}, {"delayMs", 150}}}}}));
  std::string received;
  auto r = chat("talk for long", [&](const std::string& piece) {
    received += piece;
    return received.find("word") == std::string::npos;  // hang up after the first word
  });
  EXPECT_FALSE(r);  // the client hung up itself
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    std::this_thread::sleep_for(100ms);
    closed = last_request().value("closed", false);
  }
  EXPECT_TRUE(closed) << "the model kept answering a page that had gone";
  EXPECT_LT(last_request().value("chunksSent", 0), 100);
}

// An upstream 500 is passed on with its status and body. A stream chunk that is not JSON and a
// stream cut after two chunks both arrive as error text inside a 200 stream. A plain-text reply
// gives 502. A 10 MB answer is cut below 3 MiB with a cut-off message. Health still answers
// afterwards.
TEST_F(AiTest, UpstreamErrorsAndBadAnswersArriveAsClearMessages) {
  model_->set_rules(Json::array(
      {{{"match", {{"lastUser", "boom"}}},
        {"reply", {{"status", 500}, {"errorBody", "upstream exploded"}}}},
       {{"match", {{"lastUser", "garbage"}}},
        {"reply", {{"raw", "data: {not json\n\n"}, {"rawContentType", "text/event-stream"}}}},
       {{"match", {{"lastUser", "plain"}}}, {"reply", {{"raw", "just some words"}}}},
       {{"match", {{"lastUser", "cut"}}},
        {"reply", {{"chunks", {"a", "b", "c"}}, {"closeAfter", 2}}}}}));
  std::string text;
  auto boom = chat("boom", [&](const std::string& p) {
    text += p;
    return true;
  });
  ASSERT_TRUE(boom);
  EXPECT_EQ(boom->status, 500);
  EXPECT_EQ(text, "upstream exploded");

  for (const auto& [ask, expect] : std::vector<std::pair<std::string, std::string>>{
           {"garbage", "not a completion chunk"},
           {"cut", "\"error\""},
       }) {
    std::string got;
    auto r = chat(ask, [&](const std::string& p) {
      got += p;
      return true;
    });
    ASSERT_TRUE(r) << ask;
    EXPECT_EQ(r->status, 200) << ask;
    EXPECT_NE(got.find(expect), std::string::npos) << ask << ": " << got;
  }
  auto plain = api_call(
      *server_, "POST", "/api/v1/ai-chat/completions",
      Json{{"messages", Json::array({{{"role", "user"}, {"content", "plain"}}})}, {"stream", true}}
          .dump());
  EXPECT_EQ(plain.status, 502);
  EXPECT_NE(plain.message().find("not a chat completion"), std::string::npos) << plain.raw;

  // A 10 MB answer is cut at the relay's limit with a message, not passed on whole.
  Json huge_rule = {{"match", {{"lastUser", "huge"}}}};
  // 10,000 repeats of 1,000 bytes make about 10 MB of text before any framing.
  huge_rule["reply"]["repeat"] = {{"text", std::string(1000, 'x')}, {"times", 10000}};
  model_->set_rules(Json::array({huge_rule}));
  std::size_t huge_bytes = 0;
  std::string tail;
  auto huge = chat("huge", [&](const std::string& p) {
    huge_bytes += p.size();
    // Keeps only the last 4096 bytes, where the cut-off message must appear; for example, with
    // 4000 bytes kept and 200 new, substr starts at 104 of the 4200.
    tail = (tail + p).substr(tail.size() + p.size() > 4096 ? tail.size() + p.size() - 4096 : 0);
    return true;
  });
  ASSERT_TRUE(huge);
  // 3 << 20 is 3 MiB, well under the roughly 10 MB the model sends.
  EXPECT_LT(huge_bytes, std::size_t{3} << 20);
  EXPECT_NE(tail.find("cut off"), std::string::npos)
      << tail.substr(tail.size() > 300 ? tail.size() - 300 : 0);

  // The server is none the worse for any of it.
  EXPECT_EQ(api_call(*server_, "GET", "/api/v1/health").status, 200);
}

// A fresh server with no saved settings refuses a chat with 400 and a not-configured message, and
// its read reports apiKeySet false with an empty apiKey.
TEST_F(AiTest, ChatWithoutSettingsIsRefused) {
  ServerProcess fresh;
  ASSERT_TRUE(fresh.wait_started());
  auto a =
      api_call(fresh, "POST", "/api/v1/ai-chat/completions",
               Json{{"messages", Json::array({{{"role", "user"}, {"content", "hi"}}})}}.dump());
  EXPECT_EQ(a.status, 400);
  EXPECT_NE(a.message().find("not configured"), std::string::npos);
  auto read = api_call(fresh, "GET", "/api/v1/ai-config");
  EXPECT_FALSE(read.data()["apiKeySet"].get<bool>());
  EXPECT_EQ(read.data()["apiKey"], "");
}

}  // namespace
}  // namespace dravik::test
