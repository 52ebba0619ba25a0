// What the agent's HTTP tests share: a reader of run streams, the scripted model's rules and a
// fixture with one server on the sample warehouse and one scripted model.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "api_call.h"
#include "scripted_model.h"
#include "server_process.h"
#include "temp_dir.h"

namespace dravik::test {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Reads one run stream (POST /execute or a GET stream) on its own thread.
class RunStream {
 public:
  // Starts the request at once on a background thread, so events pile up while the test goes on;
  // every reader method below takes mutex_ before touching the shared state. The lambda captures
  // this, so a RunStream must stay at one address for its whole life.
  RunStream(const ServerProcess& server, const std::string& method, const std::string& path,
            const std::string& body = "")
      : client_(server.client()) {
    // The 120 s read timeout is longer than the 60 s default waits of wait_for and all, so the
    // test gives up before the client does.
    client_.set_read_timeout(120, 0);
    thread_ = std::thread([this, method, path, body] {
      httplib::Request req;
      req.method = method;
      req.path = path;
      if (!body.empty()) {
        req.body = body;
        req.set_header("Content-Type", "application/json");
      }
      // Chunks arrive at arbitrary boundaries, and frames are cut at each blank line. For example,
      // the chunk "data: {..}\n\ndata: {" yields one event and leaves "data: {" in buffer_ for the
      // next chunk. Only frames that begin with "data: " become events; the text after that
      // six-character prefix is parsed as JSON.
      req.content_receiver = [this](const char* data, std::size_t n, uint64_t, uint64_t) {
        std::lock_guard<std::mutex> lock(mutex_);
        buffer_.append(data, n);
        std::size_t end;
        while ((end = buffer_.find("\n\n")) != std::string::npos) {
          std::string frame = buffer_.substr(0, end);
          buffer_.erase(0, end + 2);
          if (frame.rfind("data: ", 0) == 0) events_.push_back(Json::parse(frame.substr(6)));
        }
        // Waiters wake after every chunk so that wait_for and wait_for_count re-check their
        // predicates against the new events.
        cv_.notify_all();
        // Returning false once done_ is set tells httplib to abort the transfer, which lets the
        // destructor's join return.
        return !done_.load();
      };
      // send blocks until the stream ends or is cut off. If no response came back, status_ stays
      // 0.
      auto r = client_.send(req);
      std::lock_guard<std::mutex> lock(mutex_);
      if (r) status_ = r->status;
      // finished_ is set under the lock before notifying, so every waiting predicate sees the end
      // of the stream.
      finished_ = true;
      cv_.notify_all();
    });
  }
  // The order matters. done_ goes first so the receiver refuses more data, then stop() breaks a
  // blocking read, and only then join. Joining first could hang on a stream the server keeps open.
  ~RunStream() {
    done_ = true;
    client_.stop();
    thread_.join();
  }

  // Waits for an event of this type (true) or the end of the stream (false).
  bool wait_for(const std::string& type, std::chrono::seconds timeout = 60s) {
    // The predicate also turns true when the stream finishes, so the has_locked check after the
    // wait tells "event arrived" apart from "stream ended without it". A timeout gives false. The
    // lock is still held after wait_for returns, which is why the helper that does not lock is
    // used.
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
      for (const auto& e : events_)
        if (e["type"] == type) return true;
      return finished_;
    }) && has_locked(type);
  }
  // Waits until `count` events arrived or the stream ended; answers them.
  std::vector<Json> wait_for_count(std::size_t count, std::chrono::seconds timeout = 10s) {
    // After a timeout this returns whatever arrived, possibly fewer than count, so callers must
    // check the size themselves.
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return events_.size() >= count || finished_; });
    return events_;
  }
  // Waits for the stream's end; answers every event.
  std::vector<Json> all(std::chrono::seconds timeout = 60s) {
    // After a timeout this returns the events so far; finished() tells whether the stream actually
    // ended.
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return finished_; });
    return events_;
  }
  std::vector<Json> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  bool finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
  }
  int status() {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
  }
  Json first(const std::string& type) {
    // Returns the data of the earliest event of that type, or JSON null if none has arrived yet.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& e : events_)
      if (e["type"] == type) return e["data"];
    return nullptr;
  }

 private:
  // The caller must already hold mutex_.
  bool has_locked(const std::string& type) {
    for (const auto& e : events_)
      if (e["type"] == type) return true;
    return false;
  }
  // Each RunStream owns its own client and so its own connection, which is why several streams can
  // be open against one server at once.
  httplib::Client client_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string buffer_;
  std::vector<Json> events_;
  // done_ is atomic because the stream thread reads it inside the receiver, and the destructor
  // sets it without taking the mutex.
  std::atomic<bool> done_{false};
  bool finished_ = false;
  // 0 means no HTTP response was received.
  int status_ = 0;
  std::thread thread_;
};

// Event type names in arrival order. Each event's "type" must be a string or the conversion
// throws.
inline std::vector<std::string> types(const std::vector<Json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e["type"]);
  return out;
}

// True when `wanted` appear in this order within `seen` (other events may come between).
inline bool in_order(const std::vector<std::string>& seen, const std::vector<std::string>& wanted) {
  // Greedy subsequence match. For seen {a,x,b,a}, wanted {a,b} takes k to 2 and gives true; wanted
  // {b,a,b} stops at k=2 and gives false.
  std::size_t k = 0;
  for (const auto& s : seen)
    if (k < wanted.size() && s == wanted[k]) ++k;
  return k == wanted.size();
}

// Leaves a trailing space after each name; it is only used in assertion messages.
inline std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += s + " ";
  return out;
}

inline Json call_tool(const std::string& name, const Json& args) {
  return Json{{"name", name}, {"arguments", args}};
}

// A scripted-model rule that answers the request matched by turn number with the given tool calls.
inline Json rule_turn(int turn, const Json& tool_calls) {
  return Json{{"match", {{"turn", turn}}}, {"reply", {{"toolCalls", tool_calls}}}};
}

// A planning turn with these (description, tool) steps.
inline Json plan_of(std::initializer_list<std::pair<const char*, const char*>> steps) {
  // Builds a single plan tool call whose steps list holds one {description, tool} object per pair,
  // in the given order.
  Json list = Json::array();
  for (const auto& [d, t] : steps) list.push_back({{"description", d}, {"tool", t}});
  return Json::array({call_tool("plan", {{"steps", list}})});
}

inline Json one(const std::string& tool, const Json& args) {
  return Json::array({call_tool(tool, args)});
}

// A single finish call; the summary is what the run's complete event and the session's result are
// expected to carry.
inline Json finish(const std::string& summary = "结束。") {
  return one("finish", {{"summary", summary}});
}

// A one-step plan with a single executeQuery step, used as the planning reply by most tests.
inline const Json kOrdersPlan = Json::array(
    {call_tool("plan", {{"steps", Json::array({{{"description", "查询 orders 表前 10 行"},
                                                {"tool", "executeQuery"}}})}})});

class AgentRun : public ::testing::Test {
 public:
  // The model is started first because configure needs its base_url. The server and the model live
  // for the whole suite and are shared by every test.
  static void SetUpTestSuite() {
    model_ = new ScriptedModel();
    ASSERT_TRUE(model_->started());
    server_ = new ServerProcess(ServerProcess::Launch{.sample_data = true});
    ASSERT_TRUE(server_->wait_started()) << server_->stderr_text();
    connection_ = ready_connection(*server_);
    ASSERT_FALSE(connection_.empty());
    configure(*server_, *model_);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete model_;
  }
  // Before each test the rules are cleared and the step budget is reset to 10. The step-budget
  // test counts exactly 10 steps on the strength of this.
  void SetUp() override {
    model_->set_rules(Json::array());
    // The response is not checked here.
    api_call(*server_, "POST", "/api/v1/ai-config/advanced", Json{{"maxSteps", 10}}.dump());
  }

  static std::string ready_connection(const ServerProcess& server) {
    // Polls up to 1200 × 50 ms, about 60 s. After that it goes on anyway and returns the first
    // listed connection's id, or "" if there is none.
    for (int i = 0; i < 1200; ++i) {
      auto r = server.client().Get("/api/v1/connections/ready");
      // Parsing with exceptions off means a body that is not JSON counts as not ready instead of
      // throwing.
      if (r && Json::parse(r->body, nullptr, false)["data"]["ready"] == true) break;
      std::this_thread::sleep_for(50ms);
    }
    auto list = api_call(server, "GET", "/api/v1/connections");
    if (!list.ok() || list.data().empty()) return "";
    return list.data()[0]["id"];
  }
  static void configure(const ServerProcess& server, const ScriptedModel& model) {
    auto a = api_call(
        server, "POST", "/api/v1/ai-config",
        Json{{"apiUrl", model.base_url()}, {"apiKey", "sk-agent-test"}, {"model", "scripted"}}
            .dump());
    ASSERT_TRUE(a.ok()) << a.raw;
  }

  // The counter plus a steady-clock tick keeps ids distinct across tests. Passing "" creates a
  // session that has no connection.
  static std::string new_session(const std::string& connection = connection_) {
    static int n = 0;
    std::string id = "agent-test-" + std::to_string(++n) + "-" +
                     std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    auto a = api_call(*server_, "POST", "/api/agent/sessions",
                      Json{{"type", "agent"}, {"id", id}, {"title", "t"}}.dump(), connection);
    EXPECT_EQ(a.status, 200) << a.raw;
    return id;
  }
  // The goal is left out for follow-up calls that continue a session's existing run.
  static std::string execute_body(const std::string& id, const std::string& goal = "") {
    Json b = {{"sessionId", id}};
    if (!goal.empty()) b["goal"] = goal;
    return b.dump();
  }
  static Json session(const std::string& id) {
    return api_call(*server_, "GET", "/api/agent/sessions/" + id).body;
  }
  static Answer post(const std::string& path, const Json& body = Json::object()) {
    return api_call(*server_, "POST", path, body.dump());
  }
  // Runs the goal to the plan and approves it; answers the stream of the execution.
  static std::unique_ptr<RunStream> approved_run(const std::string& id, const std::string& goal) {
    // The planning stream must end with mode_changed into awaiting_plan_approval. After approval,
    // a second execute without a goal streams the execution. The stream is returned on the heap
    // because RunStream cannot move: its thread holds this.
    RunStream planning(*server_, "POST", "/api/agent/execute", execute_body(id, goal));
    auto planned = planning.all();
    EXPECT_EQ(planned.back()["type"], "mode_changed") << joined(types(planned));
    EXPECT_EQ(planned.back()["data"]["runState"], "awaiting_plan_approval");
    auto approved = post("/api/agent/sessions/" + id + "/plan/approve");
    EXPECT_EQ(approved.status, 200) << approved.raw;
    return std::make_unique<RunStream>(*server_, "POST", "/api/agent/execute", execute_body(id));
  }
  static Answer query(const std::string& sql) {
    // On execute failure this returns that first answer. Otherwise it fetches the result by
    // instanceId with the raw client, giving status 0 and a discarded body when no response comes
    // back.
    auto a = api_call(*server_, "POST", "/api/v1/queries/execute", Json{{"sql", sql}}.dump(),
                      connection_);
    if (!a.ok()) return a;
    std::string id = a.data()["instanceId"];
    auto r = server_->client().Get("/api/v1/queries/" + id + "/result",
                                   httplib::Headers{{"X-Connection-Id", connection_}});
    Answer out;
    out.status = r ? r->status : 0;
    out.raw = r ? r->body : "";
    out.body = Json::parse(out.raw, nullptr, false);
    return out;
  }

  inline static ScriptedModel* model_ = nullptr;
  inline static ServerProcess* server_ = nullptr;
  inline static std::string connection_;
};

}  // namespace dravik::test
