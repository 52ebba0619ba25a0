// The external agent tool: the installation checks and the plugin's install against the
// stand-in command line, its odd answers, the plugin's token, and a run the plugin starts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "api_call.h"
#include "openclaw/integration.h"
#include "openclaw/runs.h"
#include "scripted_model.h"
#include "server_process.h"
#include "temp_dir.h"

namespace dravik::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Environment for the server about to start (it passes it on to the tool it runs); the test's
// own environment is restored as soon as the server is on its way.
class ScopedEnv {
 public:
  // Records the old value, or nullopt when the variable was unset, before overwriting it.
  void set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  // Restores in reverse order. If one name was set twice, its first saved value, the original, is
  // written last and wins.
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

 private:
  // Pairs of name and prior value. nullopt means the variable did not exist and must be removed
  // rather than set to empty.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A server whose `openclaw` is the stand-in (by setting or on PATH) with its state in `home`.
struct Bench {
  // Holds the tool's state, the PATH directories and the fault file. It is declared before server,
  // so it exists while the constructor runs and is destroyed only after the server.
  TempDir home;
  std::unique_ptr<ServerProcess> server;

  // Setting points the CLI variable at the binary, and Missing points it at a file that does not
  // exist. OnPath and MissingOnPath empty the variable and rely on PATH, with or without an
  // openclaw link.
  enum class Tool { Setting, OnPath, Missing, MissingOnPath };
  explicit Bench(Tool tool, bool sample_data = false, const std::string& timeout_ms = "") {
    // The variables exist only while the constructor runs. The server is launched inside this
    // scope so that it inherits them, and then the test's own environment comes back.
    ScopedEnv env;
    env.set("OPENCLAW_STANDIN_HOME", home.path().string());
    const fs::path standin = KORVANE_OPENCLAW_STANDIN;
    if (tool == Tool::Setting) env.set("KORVANE_OPENCLAW_CLI", standin.string());
    if (tool == Tool::Missing)
      env.set("KORVANE_OPENCLAW_CLI", (home.path() / "no-such-openclaw").string());
    if (tool == Tool::OnPath || tool == Tool::MissingOnPath) {
      env.set("KORVANE_OPENCLAW_CLI", "");
      fs::path dir = home.path() / (tool == Tool::OnPath ? "bin" : "empty-bin");
      fs::create_directories(dir);
      if (tool == Tool::OnPath) fs::create_symlink(standin, dir / "openclaw");
      // /usr/bin and /bin stay on PATH so that the tool can still find tar for installs.
      env.set("PATH", dir.string() + ":/usr/bin:/bin");
    }
    // An empty timeout leaves the server on its own default.
    if (!timeout_ms.empty()) env.set("KORVANE_OPENCLAW_TIMEOUT_MS", timeout_ms);
    server = std::make_unique<ServerProcess>(ServerProcess::Launch{.sample_data = sample_data});
  }
  bool started() { return server->wait_started(); }
  Answer call(const std::string& method, const std::string& path, const Json& body = nullptr) {
    // A null body is sent as an empty body rather than the text null.
    return api_call(*server, method, path, body.is_null() ? "" : body.dump());
  }
  // An empty line removes the fault file, which turns faults off. Any other line becomes the
  // file's only line.
  void fault(const std::string& line) {
    if (line.empty())
      fs::remove(home.path() / "fault");
    else
      std::ofstream(home.path() / "fault") << line << "\n";
  }
  Json tool_config() {
    // Parsed without exceptions, so a missing or broken file gives a discarded value instead of
    // throwing.
    return Json::parse(read_file(home.path() / "openclaw.json"), nullptr, false);
  }
  std::string plugin_token() { return read_file(server->data_dir() / "openclaw-plugin-token"); }
};

// -- reading the tool's answers ---------------------------------------------------------------

TEST(OpenClawParse, VersionsInWhatTheToolPrints) {
  // A version must be a dotted number standing alone as a token, with a prerelease suffix allowed.
  // Text with no such token, empty text and broken JSON all give nullopt.
  struct Case {
    const char* text;
    std::optional<std::string> version;
  } cases[] = {
      {"2026.3.1\n", "2026.3.1"},
      {"OpenClaw 2026.3.1 (stand-in)\n", "2026.3.1"},
      {"openclaw/1.4.0-beta.2 linux-x64 node-v22\n", "1.4.0-beta.2"},
      {"v12.0\n", std::nullopt},  // "v12" is glued to a letter: not a version of its own
      {"build 7\n", std::nullopt},
      {"", std::nullopt},
      {"{\"plugins\": [ <<< this is not JSON", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(openclaw::parse_version(c.text), c.version) << c.text;
}

TEST(OpenClawParse, PluginListsInTheirShapesAndBrokenOnes) {
  // ok separates output that cannot be read from a plugin that is simply absent. found and enabled
  // are checked only when the text was readable.
  struct Case {
    const char* text;
    bool ok;
    bool found;
    bool enabled;
  } cases[] = {
      {R"({"plugins":[{"id":"dravik","enabled":true}]})", true, true, true},
      {R"([{"id":"other"},{"id":"dravik","enabled":false}])", true, true, false},
      {R"([{"name":"x","packageName":"@korvane/openclaw-dravik","status":"loaded"}])", true, true,
       true},
      {"Config warnings: none\n{\"plugins\":[]}\n", true, false, false},
      {R"({"plugins":[1, "x", null]})", true, false, false},
      {R"({"plugins":"dravik"})", false, false, false},
      {"{\"plugins\": [ <<< this is not JSON\n", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    auto r = openclaw::parse_plugin_list(c.text, "dravik");
    ASSERT_EQ(r.ok(), c.ok) << c.text;
    if (!c.ok) continue;
    ASSERT_EQ(r.value().has_value(), c.found) << c.text;
    if (c.found) EXPECT_EQ(r.value()->enabled, c.enabled) << c.text;
  }
}

TEST(OpenClawParse, ConfigValuesAndAllowedBaseUrls) {
  EXPECT_EQ(openclaw::parse_config_value("\"http://127.0.0.1:8899\"\n"), "http://127.0.0.1:8899");
  EXPECT_EQ(openclaw::parse_config_value("  http://localhost:8899 \n"), "http://localhost:8899");
  // Only plain http to a loopback host on the exact given port is allowed, with at most a trailing
  // slash. A different port or scheme, an extra path, a foreign host, a loopback name used as a
  // subdomain, or an empty URL is refused.
  EXPECT_TRUE(openclaw::base_url_allowed("http://127.0.0.1:8899", 8899));
  EXPECT_TRUE(openclaw::base_url_allowed("http://localhost:8899/", 8899));
  for (const char* url :
       {"http://127.0.0.1:8898", "https://127.0.0.1:8899", "http://127.0.0.1:8899/api",
        "http://evil.example:8899", "http://127.0.0.1.evil.example:8899", ""})
    EXPECT_FALSE(openclaw::base_url_allowed(url, 8899)) << url;
}

TEST(OpenClawParse, RunStatesTheToolSees) {
  // The tool sees fewer states than the run has. Both plan phases count as planning, both
  // confirmation kinds as awaiting_confirmation, and a paused run as cancelled.
  for (auto [state, norm] : std::vector<std::pair<std::string, std::string>>{
           {"idle", "planning"},
           {"awaiting_plan_approval", "planning"},
           {"awaiting_tool_confirmation", "awaiting_confirmation"},
           {"awaiting_acceptance", "awaiting_confirmation"},
           {"paused", "cancelled"},
           {"completed", "completed"},
           {"clarifying", "clarifying"}})
    EXPECT_EQ(openclaw::normalized_state(state), norm) << state;
  // The record renames id to runId, lifts summary and completionMode out of the progress snapshot,
  // and keeps only confirmations still pending.
  Json r = openclaw::run_record(
      {{"id", "openclaw-run-1"},
       {"runState", "completed"},
       {"pendingConfirmations",
        {{{"id", "a"}, {"status", "approved"}}, {{"id", "b"}, {"status", "pending"}}}},
       {"latestProgressSnapshot", {{"summary", "done"}, {"completionMode", "partial"}}}});
  EXPECT_EQ(r["runId"], "openclaw-run-1");
  EXPECT_EQ(r["state"], "completed");
  EXPECT_EQ(r["summary"], "done");
  EXPECT_EQ(r["completionMode"], "partial");
  ASSERT_EQ(r["pendingConfirmations"].size(), 1u);
  EXPECT_EQ(r["pendingConfirmations"][0]["id"], "b");
}

// -- the installation --------------------------------------------------------------------------

TEST(OpenClawInstallation, MissingToolIsMissingAndBlocksInstall) {
  // With the tool missing, the plugin's state cannot be listed, so it is unknown rather than
  // missing. Install and uninstall are refused with 409, and the gateway is unknown too.
  for (auto tool : {Bench::Tool::Missing, Bench::Tool::MissingOnPath}) {
    Bench b(tool);
    ASSERT_TRUE(b.started()) << b.server->stderr_text();
    auto inst = b.call("GET", "/api/openclaw/desktop/installation");
    ASSERT_EQ(inst.status, 200) << inst.raw;
    EXPECT_EQ(inst.body["cli"]["state"], "missing") << inst.raw;
    EXPECT_GT(inst.body["cli"]["checkedAt"].get<long long>(), 0);
    EXPECT_EQ(inst.body["plugin"]["state"], "unknown");
    EXPECT_EQ(inst.body["pluginId"], "dravik");
    // The expected base URL is derived from the port the test server bound.
    EXPECT_EQ(inst.body["expectedBaseUrl"], "http://127.0.0.1:" + std::to_string(b.server->port()));
    auto install = b.call("POST", "/api/openclaw/desktop/installation", {{"reinstall", false}});
    EXPECT_EQ(install.status, 409) << install.raw;
    EXPECT_FALSE(install.body.value("error", "").empty()) << install.raw;
    EXPECT_EQ(b.call("DELETE", "/api/openclaw/desktop/installation").status, 409);
    auto conn = b.call("GET", "/api/openclaw/desktop/connection");
    EXPECT_EQ(conn.body["gateway"]["state"], "unknown") << conn.raw;
  }
}

TEST(OpenClawInstallation, InstallsFromTheShippedPackageAndUninstalls) {
  Bench b(Bench::Tool::OnPath);
  ASSERT_TRUE(b.started()) << b.server->stderr_text();
  const std::string expected = "http://127.0.0.1:" + std::to_string(b.server->port());

  auto before = b.call("GET", "/api/openclaw/desktop/installation");
  ASSERT_EQ(before.status, 200) << before.raw;
  EXPECT_EQ(before.body["cli"]["state"], "healthy") << before.raw;
  // The detail carries the version that the tool printed.
  EXPECT_NE(before.body["cli"]["detail"].get<std::string>().find("2026.3.1"), std::string::npos);
  EXPECT_EQ(before.body["plugin"]["state"], "missing");
  // The page names an archive that exists on disk, and that file is what the install uses.
  ASSERT_TRUE(before.body["pluginArchive"].is_string()) << before.raw;
  EXPECT_TRUE(fs::is_regular_file(before.body["pluginArchive"].get<std::string>()));
  EXPECT_EQ(before.body["configureCommand"],
            "openclaw config set plugins.entries.dravik.config.baseUrl " + expected);
  EXPECT_EQ(b.call("GET", "/api/openclaw/desktop/connection").body["connection"]["state"],
            "missing");

  auto installed = b.call("POST", "/api/openclaw/desktop/installation", {{"reinstall", false}});
  ASSERT_EQ(installed.status, 200) << installed.raw;
  EXPECT_EQ(installed.body["plugin"]["state"], "enabled") << installed.raw;
  EXPECT_EQ(installed.body["configuredBaseUrl"], expected);
  // The tool keeps where the token is, never the token, and the file is the user's alone.
  const std::string token = b.plugin_token();
  // The token is at least 64 characters long, and its file is readable and writable by its owner
  // only.
  ASSERT_GE(token.size(), 64u);
  struct stat st {};
  ASSERT_EQ(::stat((b.server->data_dir() / "openclaw-plugin-token").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Json config = b.tool_config();
  // The tool's config records the token file's path, and the token text appears nowhere in the
  // whole dumped config.
  EXPECT_EQ(config["plugins"]["entries"]["dravik"]["config"]["tokenFile"],
            (b.server->data_dir() / "openclaw-plugin-token").string());
  EXPECT_EQ(config.dump().find(token), std::string::npos);
  EXPECT_EQ(config["plugins"]["installs"]["dravik"]["name"], "@korvane/openclaw-dravik");

  auto conn = b.call("GET", "/api/openclaw/desktop/connection");
  EXPECT_EQ(conn.body["gateway"]["state"], "healthy") << conn.raw;
  // The gateway's detail is the tool's status JSON as text.
  Json snapshot = Json::parse(conn.body["gateway"]["detail"].get<std::string>(), nullptr, false);
  EXPECT_TRUE(snapshot.contains("channels")) << conn.raw;
  EXPECT_EQ(conn.body["connection"]["state"], "healthy") << conn.raw;

  // A base URL pointing elsewhere is reported, not trusted.
  b.fault("");
  {
    Json c = b.tool_config();
    c["plugins"]["entries"]["dravik"]["config"]["baseUrl"] = "http://192.168.1.5:8899";
    std::ofstream(b.home.path() / "openclaw.json") << c.dump();
  }
  EXPECT_EQ(b.call("GET", "/api/openclaw/desktop/installation").body["plugin"]["state"],
            "misconfigured");
  EXPECT_EQ(b.call("GET", "/api/openclaw/desktop/connection").body["connection"]["state"],
            "misconfigured");

  // A reinstall puts the expected base URL back and rotates the token.
  auto again = b.call("POST", "/api/openclaw/desktop/installation", {{"reinstall", true}});
  ASSERT_EQ(again.status, 200) << again.raw;
  EXPECT_EQ(again.body["plugin"]["state"], "enabled");
  EXPECT_EQ(again.body["configuredBaseUrl"], expected);
  EXPECT_NE(b.plugin_token(), token);  // a reinstall hands out a new token

  // Uninstalling removes both the token file and the tool's install record.
  auto removed = b.call("DELETE", "/api/openclaw/desktop/installation");
  ASSERT_EQ(removed.status, 200) << removed.raw;
  EXPECT_EQ(removed.body["plugin"]["state"], "missing") << removed.raw;
  EXPECT_FALSE(fs::exists(b.server->data_dir() / "openclaw-plugin-token"));
  EXPECT_FALSE(b.tool_config()["plugins"]["installs"].contains("dravik"));
}

TEST(OpenClawInstallation, OddAnswersOfTheToolBecomeErrorStates) {
  // A 1500 ms timeout lets the hang faults, which sleep 120 s, run into the server's timeout
  // quickly.
  Bench b(Bench::Tool::Setting, false, "1500");
  ASSERT_TRUE(b.started()) << b.server->stderr_text();
  struct Case {
    const char* fault;
    const char* path;  // installation or connection
    const char* field;
    const char* state;
    const char* detail_has;
  } cases[] = {
      {"malformed", "installation", "cli", "error", "names no version"},
      {"fail --version", "installation", "cli", "error", "exit status 2"},
      {"malformed plugins list", "installation", "plugin", "error", "cannot be read"},
      {"flood plugins list", "installation", "plugin", "error", "more output"},
      {"hang plugins list", "installation", "plugin", "error", "in time"},
      {"malformed gateway status", "connection", "gateway", "error", "not a JSON object"},
      {"hang gateway status", "connection", "gateway", "unreachable", "in time"},
      {"fail gateway status", "connection", "gateway", "unreachable", "simulated failure"},
  };
  for (const auto& c : cases) {
    b.fault(c.fault);
    auto r = b.call("GET", std::string("/api/openclaw/desktop/") + c.path);
    ASSERT_EQ(r.status, 200) << c.fault << ": " << r.raw;
    EXPECT_EQ(r.body[c.field]["state"], c.state) << c.fault << ": " << r.raw;
    EXPECT_NE(r.body[c.field]["detail"].get<std::string>().find(c.detail_has), std::string::npos)
        << c.fault << ": " << r.raw;
  }
  // An install over a plugin list that cannot be read changes nothing and says why.
  b.fault("malformed plugins list");
  auto install = b.call("POST", "/api/openclaw/desktop/installation", {{"reinstall", false}});
  EXPECT_EQ(install.status, 502) << install.raw;
  EXPECT_NE(install.body.value("error", "").find("cannot be read"), std::string::npos);
  EXPECT_FALSE(fs::exists(b.server->data_dir() / "openclaw-plugin-token"));
  b.fault("");
  EXPECT_EQ(b.call("GET", "/api/openclaw/desktop/installation").body["cli"]["state"], "healthy");
}

// -- the plugin's side -------------------------------------------------------------------------

// What the plugin does: start a run and read it, with its token and without the page's.
class TestPlugin {
 public:
  // Keeps a reference to the server, which must outlive this object. An empty token sends no
  // Authorization header at all.
  TestPlugin(const ServerProcess& server, std::string token)
      : server_(server), token_(std::move(token)) {}
  // Starts from a client without the page's token, so only the bearer given here authenticates.
  // GET is the only method sent as such; any other method goes out as a POST with a JSON body.
  httplib::Result send(const std::string& method, const std::string& path, const Json& body,
                       const httplib::Headers& extra = {}) const {
    auto c = server_.client_without_token();
    httplib::Headers h = extra;
    if (!token_.empty()) h.emplace("Authorization", "Bearer " + token_);
    if (method == "GET") return c.Get(path, h);
    return c.Post(path, h, body.dump(), "application/json");
  }
  // Gives null when there is no answer or the status is not 201.
  Json create(const std::string& task, const std::string& connection) const {
    auto r =
        send("POST", "/api/openclaw/plugin/runs", {{"task", task}, {"connection", connection}});
    if (!r || r->status != 201) return nullptr;
    return Json::parse(r->body, nullptr, false);
  }
  // Gives null when there is no answer or the status is not 200.
  Json poll(const std::string& id) const {
    auto r = send("GET", "/api/openclaw/plugin/runs/" + id, nullptr);
    if (!r || r->status != 200) return nullptr;
    return Json::parse(r->body, nullptr, false);
  }
  // Polls until the run's state is one of `states` (or 60 s pass).
  Json poll_until(const std::string& id, const std::vector<std::string>& states) const {
    // Polls 600 times at 100 ms intervals, 60 s in all. It returns the last answer even when no
    // state matched, so the caller's assertion shows what was seen.
    Json last;
    for (int i = 0; i < 600; ++i) {
      last = poll(id);
      if (last.is_object())
        for (const auto& s : states)
          if (last["state"] == s) return last;
      std::this_thread::sleep_for(100ms);
    }
    return last;
  }

 private:
  const ServerProcess& server_;
  std::string token_;
};

TEST(OpenClawPlugin, OnlyThePluginTokenOpensThePluginRoutes) {
  Bench b(Bench::Tool::Setting);
  ASSERT_TRUE(b.started()) << b.server->stderr_text();
  const Json task = {{"task", "统计订单数"}};
  // Before any install there is no token at all: nothing opens the routes.
  for (const std::string& t : {std::string(), std::string("kvp_")}) {
    auto r = TestPlugin(*b.server, t).send("POST", "/api/openclaw/plugin/runs", task);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401) << t;
  }
  ASSERT_EQ(b.call("POST", "/api/openclaw/desktop/installation", {{"reinstall", false}}).status,
            200);
  const std::string token = b.plugin_token();
  std::string wrong = token;
  // Changes only the last character, a to b or anything else to a, so the wrong token has the
  // right length but differs in one place.
  wrong.back() = wrong.back() == 'a' ? 'b' : 'a';
  struct Case {
    std::string bearer;
    httplib::Headers extra;
    int status;
  } cases[] = {
      {"", {}, 401},
      {wrong, {}, 401},
      {token.substr(0, token.size() - 1), {}, 401},
      {b.server->token(), {}, 401},                         // the page's token is not the plugin's
      {"", {{"X-Korvane-Token", b.server->token()}}, 401},  // nor in the page's header
      {token, {{"Origin", "http://localhost:" + std::to_string(b.server->port())}}, 403},
  };
  // Each case is tried on both the create route and the read route, and the two must agree.
  for (const auto& c : cases) {
    auto r =
        TestPlugin(*b.server, c.bearer).send("POST", "/api/openclaw/plugin/runs", task, c.extra);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.bearer << " " << r->body;
    auto g = TestPlugin(*b.server, c.bearer)
                 .send("GET", "/api/openclaw/plugin/runs/openclaw-run-0", nullptr, c.extra);
    EXPECT_EQ(g->status, c.status) << c.bearer;
  }
  // The plugin's token opens nothing of the page's.
  auto page =
      TestPlugin(*b.server, token).send("GET", "/api/openclaw/desktop/installation", nullptr);
  // The plugin's token is refused on a page route. On a plugin route it gets through, and the
  // unknown run gives 404 rather than 401.
  EXPECT_EQ(page->status, 401);
  auto right =
      TestPlugin(*b.server, token).send("GET", "/api/openclaw/plugin/runs/openclaw-run-0", nullptr);
  EXPECT_EQ(right->status, 404);
  // After an uninstall the old token is worth nothing.
  ASSERT_EQ(b.call("DELETE", "/api/openclaw/desktop/installation").status, 200);
  auto after =
      TestPlugin(*b.server, token).send("GET", "/api/openclaw/plugin/runs/openclaw-run-0", nullptr);
  EXPECT_EQ(after->status, 401);
}

// The shape the scripted model returns for one tool call.
Json call_tool(const std::string& name, const Json& args) {
  return Json{{"name", name}, {"arguments", args}};
}
// A rule that fires on one turn number and replies with the given tool calls.
Json rule_turn(int turn, const Json& tool_calls) {
  return Json{{"match", {{"turn", turn}}}, {"reply", {{"toolCalls", tool_calls}}}};
}

TEST(OpenClawRuns, APluginRunWaitsForTheWorkbenchToConfirmItsWrite) {
  ScriptedModel model;
  ASSERT_TRUE(model.started());
  Bench b(Bench::Tool::Setting, /*sample_data=*/true);
  ASSERT_TRUE(b.started()) << b.server->stderr_text();
  // Waits up to 1200 × 50 ms, 60 s, for the sample connections. If they never become ready, the
  // loop ends quietly and the assertion on the list below fails instead.
  for (int i = 0; i < 1200; ++i) {
    auto r = b.server->client().Get("/api/v1/connections/ready");
    if (r && Json::parse(r->body, nullptr, false)["data"]["ready"] == true) break;
    std::this_thread::sleep_for(50ms);
  }
  auto list = b.call("GET", "/api/v1/connections");
  ASSERT_TRUE(list.ok() && !list.data().empty()) << list.raw;
  const std::string connection_name = list.data()[0]["name"];
  // Points the AI settings at the scripted model.
  ASSERT_TRUE(
      b.call("POST", "/api/v1/ai-config",
             {{"apiUrl", model.base_url()}, {"apiKey", "sk-openclaw"}, {"model", "scripted"}})
          .ok());
  // Turn 1 plans, turn 2 runs a SQL statement that writes, and turn 3 finishes with a summary that
  // is checked at the end.
  model.set_rules(Json::array(
      {rule_turn(1, Json::array({call_tool(
                        "plan", {{"steps", Json::array({{{"description", "复制 5 行订单"},
                                                         {"tool", "executeQuery"}}})}})})),
       rule_turn(2,
                 Json::array({call_tool(
                     "executeQuery",
                     {{"sql", "CREATE TABLE claw_copy AS SELECT order_id FROM orders LIMIT 5"}})})),
       rule_turn(3, Json::array({call_tool("finish", {{"summary", "已建表 claw_copy。"}})}))}));
  ASSERT_EQ(b.call("POST", "/api/openclaw/desktop/installation", {{"reinstall", false}}).status,
            200);
  TestPlugin plugin(*b.server, b.plugin_token());

  Json created = plugin.create("把 5 行订单复制到新表", connection_name);
  ASSERT_TRUE(created.is_object());
  const std::string id = created["runId"];
  // Run ids carry a fixed prefix.
  EXPECT_EQ(id.rfind("openclaw-run-", 0), 0u) << id;

  // The run is one of the workbench's agent sessions, marked as the tool's.
  auto session = b.call("GET", "/api/agent/sessions/" + id);
  ASSERT_EQ(session.status, 200) << session.raw;
  EXPECT_EQ(session.body["source"], "openclaw");
  EXPECT_EQ(session.body["bridgeMetadata"]["source"], "openclaw");
  auto all = b.call("GET", "/api/agent/sessions");
  bool listed = false;
  for (const auto& s : all.body["sessions"]) listed = listed || s.value("id", "") == id;
  EXPECT_TRUE(listed) << all.raw.substr(0, 2000);

  // Its plan goes ahead by itself; the write stops for a confirmation.
  Json waiting = plugin.poll_until(id, {"awaiting_confirmation", "completed", "failed"});
  ASSERT_EQ(waiting["state"], "awaiting_confirmation") << waiting.dump();
  EXPECT_EQ(waiting["runState"], "awaiting_tool_confirmation");
  ASSERT_EQ(waiting["pendingConfirmations"].size(), 1u);
  const std::string cid = waiting["pendingConfirmations"][0]["id"];

  // The plugin cannot give it, in any form it might try.
  for (const std::string& path : {"/api/openclaw/plugin/runs/" + id + "/input",
                                  "/api/openclaw/plugin/runs/" + id + "/confirmations/" + cid})
    EXPECT_EQ(plugin.send("POST", path, {{"confirmationId", cid}, {"approved", true}})->status,
              403);
  EXPECT_EQ(plugin
                .send("POST", "/api/openclaw/runs/" + id + "/input",
                      {{"confirmationId", cid}, {"approved", true}})
                ->status,
            401);
  EXPECT_EQ(
      plugin.send("POST", "/api/agent/confirm", {{"confirmationId", cid}, {"approved", true}})
          ->status,
      401);
  // Waits a little, then checks that none of the refused attempts moved the run forward.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(plugin.poll(id)["state"], "awaiting_confirmation");

  // The workbench gives it; the run asks the user to accept the result, then completes.
  auto given = b.call("POST", "/api/openclaw/runs/" + id + "/input",
                      {{"confirmationId", cid}, {"approved", true}});
  ASSERT_EQ(given.status, 200) << given.raw;
  // poll_until can still return during the earlier awaiting_confirmation state. The extra loop, up
  // to 100 × 100 ms, waits for the run to reach awaiting_acceptance specifically.
  Json acceptance = plugin.poll_until(id, {"awaiting_confirmation", "completed", "failed"});
  for (int i = 0; i < 100 && acceptance["runState"] != "awaiting_acceptance"; ++i) {
    std::this_thread::sleep_for(100ms);
    acceptance = plugin.poll(id);
  }
  ASSERT_EQ(acceptance["runState"], "awaiting_acceptance") << acceptance.dump();
  const std::string accept_id = acceptance["pendingConfirmations"][0]["id"];
  // The plugin cannot accept the result either; only the page can.
  EXPECT_EQ(plugin
                .send("POST", "/api/openclaw/plugin/runs/" + id + "/input",
                      {{"confirmationId", accept_id}, {"approved", true}})
                ->status,
            403);
  ASSERT_EQ(b.call("POST", "/api/openclaw/runs/" + id + "/input",
                   {{"confirmationId", accept_id}, {"approved", true}})
                .status,
            200);
  Json done = plugin.poll_until(id, {"completed", "failed", "cancelled"});
  EXPECT_EQ(done["state"], "completed") << done.dump();
  EXPECT_EQ(done["summary"], "已建表 claw_copy。");
  // The final state agrees on the page route and in the session's bridge metadata.
  auto page = b.call("GET", "/api/openclaw/runs/" + id);
  EXPECT_EQ(page.body["state"], "completed") << page.raw;
  EXPECT_EQ(b.call("GET", "/api/agent/sessions/" + id).body["bridgeMetadata"]["normalizedState"],
            "completed");
}

TEST(OpenClawRuns, ThePageRoutesServeExternalRunsOnly) {
  Bench b(Bench::Tool::Setting);
  ASSERT_TRUE(b.started()) << b.server->stderr_text();
  // A session the workbench created itself is hidden from the page's external-run routes. So are
  // unknown ids and an encoded path-traversal id, and all of them answer 404.
  auto own = b.call("POST", "/api/agent/sessions", {{"type", "agent"}, {"id", "agent-own-1"}});
  ASSERT_EQ(own.status, 200) << own.raw;
  for (const auto& path : {"/api/openclaw/runs/agent-own-1", "/api/openclaw/runs/openclaw-run-nope",
                           "/api/openclaw/runs/..%2F..%2Fetc"})
    EXPECT_EQ(b.call("GET", path).status, 404) << path;
  EXPECT_EQ(b.call("POST", "/api/openclaw/runs/agent-own-1/cancel", Json::object()).status, 404);
  // A task is needed, and an unknown connection is refused rather than guessed.
  ASSERT_EQ(b.call("POST", "/api/openclaw/desktop/installation", {{"reinstall", false}}).status,
            200);
  TestPlugin plugin(*b.server, b.plugin_token());
  // A blank task and an unknown connection name are both refused with 400.
  EXPECT_EQ(plugin.send("POST", "/api/openclaw/plugin/runs", {{"task", "  "}})->status, 400);
  EXPECT_EQ(
      plugin.send("POST", "/api/openclaw/plugin/runs", {{"task", "x"}, {"connection", "nope"}})
          ->status,
      400);
}

}  // namespace
}  // namespace dravik::test
