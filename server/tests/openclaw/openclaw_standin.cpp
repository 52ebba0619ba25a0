// A stand-in for the `openclaw` command line, for tests and for trying the settings page without
// the real tool. It keeps its state in $OPENCLAW_STANDIN_HOME (else ~/.openclaw-standin) and
// knows the commands Korvane runs: --version, plugins list/install/uninstall/enable/disable,
// config get/set/unset and gateway status. It is offline: only local archives install.
//
// A file `fault` in the state directory makes it misbehave, for the tests of odd output: its
// first word is the fault (malformed, hang, flood, fail), the rest of the line, when present,
// the command it applies to (for example `malformed plugins list`).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Resolves the state directory on every call. A set but empty OPENCLAW_STANDIN_HOME counts as
// unset, and with no HOME either the directory falls under /tmp.
fs::path home() {
  if (const char* h = std::getenv("OPENCLAW_STANDIN_HOME"); h && *h) return h;
  const char* user = std::getenv("HOME");
  return fs::path(user ? user : "/tmp") / ".openclaw-standin";
}

// Reads a whole file as bytes. A missing or unreadable file gives an empty string rather than an
// error, and load_config relies on that for a first run.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Parsing without exceptions (third argument false) turns empty or broken text into a discarded
// value. Anything that is not an object, a top-level array included, becomes an empty object, so
// every command starts from an object root.
Json load_config() {
  Json j = Json::parse(slurp(home() / "openclaw.json"), nullptr, false);
  return j.is_object() ? j : Json::object();
}

// Writes a temporary file in the same directory and renames it over openclaw.json, so the file is
// replaced in one step instead of being rewritten in place.
void save_config(const Json& config) {
  fs::create_directories(home());
  fs::path tmp = home() / "openclaw.json.tmp";
  std::ofstream(tmp) << config.dump(2) << "\n";
  fs::rename(tmp, home() / "openclaw.json");
}

// Empty segments are dropped: "a..b." gives ["a","b"], while "" or "." gives no parts at all,
// which find and make treat as the root itself.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> parts;
  std::stringstream s(path);
  std::string part;
  while (std::getline(s, part, '.'))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// Walks the path without changing anything and returns null at the first missing key or non-object
// step. An empty path returns the root.
const Json* find(const Json& root, const std::string& path) {
  const Json* at = &root;
  for (const auto& p : split_path(path)) {
    if (!at->is_object() || !at->contains(p)) return nullptr;
    at = &(*at)[p];
  }
  return at;
}

// Builds the path while walking it. Any non-object met on the way is overwritten by an empty
// object, and operator[] inserts null for a missing key. For example, make({"a":1}, "a.b") turns a
// into {"b":null} and returns a reference to that null, which the caller then assigns.
Json& make(Json& root, const std::string& path) {
  Json* at = &root;
  for (const auto& p : split_path(path)) {
    if (!at->is_object()) *at = Json::object();
    at = &(*at)[p];
  }
  return *at;
}

// Every error goes to stderr with an "error: " prefix. The exit status defaults to 1, and main
// passes 2 for the simulated failure so that callers can tell the two apart.
int fail(const std::string& message, int code = 1) {
  std::cerr << "error: " << message << "\n";
  return code;
}

// A file from inside a .tgz, through the system's tar (no shell involved).
std::string from_archive(const fs::path& archive, const std::string& member) {
  // A failed pipe gives the same empty result as a failed extraction.
  int pipefd[2];
  if (pipe(pipefd) != 0) return {};
  pid_t pid = fork();
  // In the child, stdout is redirected into the pipe and both original ends are closed. tar -xzO
  // then writes the one member to stdout. _exit(127) ends a child whose exec failed without
  // running the parent's exit handlers or flushing its stdio buffers.
  if (pid == 0) {
    dup2(pipefd[1], 1);
    close(pipefd[0]);
    close(pipefd[1]);
    execlp("tar", "tar", "-xzOf", archive.c_str(), member.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must close its own write end, or read would never see end-of-file and the loop
  // below would block after tar exits.
  close(pipefd[1]);
  std::string out;
  char buf[4096];
  // Reads until end-of-file or a read error, appending only the bytes actually returned.
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(pipefd[0]);
  int status = 0;
  // The output counts only when tar exited normally with status 0. A missing member or a bad
  // archive gives an empty string, which the install code then fails to parse as JSON.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
}

// The ids and their name, version and source come from plugins.installs. The enabled flag comes
// separately from plugins.entries.<id>. An id is enabled only when its entry is an object whose
// enabled is true; with no entry it is listed as disabled, and status simply mirrors the flag.
Json plugin_list(const Json& config) {
  Json list = Json::array();
  const Json* installs = find(config, "plugins.installs");
  // With no installs map, or one that is not an object, the answer is {"plugins": []}.
  if (!installs || !installs->is_object()) return {{"plugins", list}};
  for (const auto& [id, info] : installs->items()) {
    const Json* entry = find(config, "plugins.entries." + id);
    bool enabled = entry && entry->is_object() && entry->value("enabled", false) == true;
    list.push_back({{"id", id},
                    {"name", info.value("name", id)},
                    {"version", info.value("version", "")},
                    {"enabled", enabled},
                    {"status", enabled ? "loaded" : "disabled"},
                    {"source", info.value("source", "")}});
  }
  return {{"plugins", list}};
}

// Handles every plugins subcommand on a freshly loaded config. A bare "plugins" means list.
int plugins(const std::vector<std::string>& a) {
  Json config = load_config();
  const std::string verb = a.size() > 1 ? a[1] : "list";
  if (verb == "list") {
    Json list = plugin_list(config);
    bool json = false;
    // --json is found anywhere in the arguments. Without it, the output is one plain line per
    // plugin: the id, two spaces, then the status.
    for (const auto& x : a) json = json || x == "--json";
    if (json) {
      std::cout << list.dump(2) << "\n";
    } else {
      for (const auto& p : list["plugins"])
        std::cout << p["id"].get<std::string>() << "  " << p["status"].get<std::string>() << "\n";
    }
    return 0;
  }
  // Every verb other than list needs a third argument, either the archive path or the plugin id,
  // so this check comes before the verb dispatch.
  if (a.size() < 3) return fail("plugins " + verb + " needs an argument");
  bool force = false;
  // --force may appear anywhere on the line; only install reads it.
  for (const auto& x : a) force = force || x == "--force";
  if (verb == "install") {
    const fs::path spec = a[2];
    std::error_code ec;
    // The error_code overload keeps a bad path from throwing. Only an existing regular file gets
    // past this check, so any name that would need a download is refused.
    if (!fs::is_regular_file(spec, ec))
      return fail("cannot fetch " + a[2] +
                  ": this stand-in installs local archives only (no network)");
    // The manifest is required. package.json is optional and only supplies name and version, so a
    // failed parse there is tolerated below.
    Json manifest = Json::parse(from_archive(spec, "package/openclaw.plugin.json"), nullptr, false);
    Json package = Json::parse(from_archive(spec, "package/package.json"), nullptr, false);
    if (!manifest.is_object() || !manifest.contains("id") || !manifest["id"].is_string())
      return fail(a[2] + " is not a plugin archive (no package/openclaw.plugin.json with an id)");
    const std::string id = manifest["id"];
    // An existing install is refused unless --force is given; with it, the record and the copied
    // archive are overwritten.
    if (find(config, "plugins.installs." + id) && !force)
      return fail("plugin already installed: " + id + " (use --force to overwrite)");
    fs::create_directories(home() / "extensions");
    fs::copy_file(spec, home() / "extensions" / (id + ".tgz"),
                  fs::copy_options::overwrite_existing);
    // The install record is replaced as a whole. Name falls back to the id and version to an empty
    // string when package.json is absent or unreadable.
    make(config, "plugins.installs." + id) = {
        {"source", fs::absolute(spec).string()},
        {"name", package.is_object() ? package.value("name", id) : id},
        {"version", package.is_object() ? package.value("version", "") : ""}};
    // The entry keeps whatever keys it already had, such as a config block with a baseUrl, and
    // only enabled is set to true. A reinstall therefore does not wipe the plugin's settings.
    Json& entry = make(config, "plugins.entries." + id);
    if (!entry.is_object()) entry = Json::object();
    entry["enabled"] = true;
    save_config(config);
    std::cout << "Installed plugin: " << id << "\n";
    return 0;
  }
  // uninstall, enable and disable all take an installed id. An unknown id fails here before the
  // verb is checked.
  const std::string id = a[2];
  if (!find(config, "plugins.installs." + id)) return fail("plugin not installed: " + id);
  if (verb == "uninstall") {
    // installs is known to exist because find succeeded. entries is erased from only when present,
    // since operator[] would otherwise create it.
    config["plugins"]["installs"].erase(id);
    if (config["plugins"].contains("entries")) config["plugins"]["entries"].erase(id);
    std::error_code ec;
    // A missing archive copy is ignored through the error_code.
    fs::remove(home() / "extensions" / (id + ".tgz"), ec);
    save_config(config);
    std::cout << "Uninstalled plugin: " << id << "\n";
    return 0;
  }
  if (verb == "enable" || verb == "disable") {
    // Writes only the enabled flag and creates the entry when needed. Nothing is printed, and the
    // exit status is the only sign of success.
    make(config, "plugins.entries." + id + ".enabled") = verb == "enable";
    save_config(config);
    return 0;
  }
  return fail("unknown plugins command: " + verb);
}

int config_command(const std::vector<std::string>& a) {
  Json config = load_config();
  const std::string verb = a.size() > 1 ? a[1] : "";
  // A missing verb still reaches this check and fails with an empty verb in the message.
  if (a.size() < 3) return fail("config " + verb + " needs a path");
  const std::string path = a[2];
  if (verb == "get") {
    const Json* v = find(config, path);
    if (!v) return fail("Config path not found: " + path);
    // Strings are printed bare, without quotes, and all other values as indented JSON. A string
    // baseUrl therefore prints as the plain URL.
    std::cout << (v->is_string() ? v->get<std::string>() : v->dump(2)) << "\n";
    return 0;
  }
  if (verb == "set") {
    if (a.size() < 4) return fail("config set needs a value");
    // Values are JSON when they read as JSON, text otherwise.
    Json value = Json::parse(a[3], nullptr, false);
    make(config, path) = value.is_discarded() ? Json(a[3]) : value;
    save_config(config);
    return 0;
  }
  if (verb == "unset") {
    // The path is split into the parent and the last key, and the parent is rebuilt by joining the
    // remaining parts with dots. An empty parent means the root.
    auto parts = split_path(path);
    if (parts.empty()) return fail("config unset needs a path");
    std::string last = parts.back();
    parts.pop_back();
    std::string parent;
    for (const auto& p : parts) parent += (parent.empty() ? "" : ".") + p;
    Json* at = parent.empty() ? &config : const_cast<Json*>(find(config, parent));
    // A missing parent or key leaves the config unchanged. The file is still saved and the exit
    // status is 0, so unset never fails on a path that is absent.
    if (at && at->is_object()) at->erase(last);
    save_config(config);
    return 0;
  }
  return fail("unknown config command: " + verb);
}

int gateway(const std::vector<std::string>& a) {
  // status is the only gateway subcommand.
  if (a.size() < 2 || a[1] != "status") return fail("unknown gateway command");
  Json config = load_config();
  const Json* stopped = find(config, "gateway.stopped");
  // Only a literal boolean true in gateway.stopped reports the gateway as down, and it does so on
  // stderr with status 1. Any other value gets the fixed snapshot below.
  if (stopped && stopped->is_boolean() && stopped->get<bool>()) {
    std::cerr << "Gateway not running (connect ECONNREFUSED 127.0.0.1:18789)\n";
    return 1;
  }
  // The fixed snapshot is printed regardless of which plugins are installed. The tests look for
  // its channels key.
  Json status = {{"ok", true},
                 {"durationMs", 42},
                 {"channelOrder", {"telegram", "slack"}},
                 {"channelLabels", {{"telegram", "Telegram"}, {"slack", "Slack"}}},
                 {"channels",
                  {{"telegram", {{"configured", true}, {"running", true}, {"connected", true}}},
                   {"slack", {{"configured", false}, {"running", false}, {"connected", false}}}}},
                 {"agents", {{{"agentId", "main"}, {"name", "Main"}}}},
                 {"defaultAgentId", "main"},
                 {"heartbeatSeconds", 1800}};
  std::cout << status.dump(2) << "\n";
  return 0;
}

// The fault configured for this command line, if any.
std::string fault_for(const std::vector<std::string>& a) {
  // Only the first line of the fault file counts; with no file, the result is empty and nothing is
  // faulted.
  std::ifstream in(home() / "fault");
  std::string line;
  if (!std::getline(in, line)) return {};
  std::istringstream words(line);
  std::string mode, want, joined;
  words >> mode;
  // The rest of the line after the mode word, with leading spaces trimmed, is the command prefix.
  // A line of spaces trims to empty, because find_first_not_of returns npos.
  std::getline(words, want);
  want.erase(0, want.find_first_not_of(' '));
  for (const auto& x : a) joined += (joined.empty() ? "" : " ") + x;
  // Matches on a prefix of the arguments joined by single spaces. "hang plugins list" thus applies
  // to "plugins list --json", and a line with only a mode applies to every command.
  if (!want.empty() && joined.rfind(want, 0) != 0) return {};
  return mode;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.empty()) return fail("usage: openclaw <command>");
  // Faults are checked before any dispatch, so they apply even to commands the tool does not know.
  // An unrecognised mode word falls through to normal behaviour.
  const std::string fault = fault_for(a);
  if (fault == "malformed") {
    // Prints broken JSON but exits 0, so only the caller's parser can notice.
    std::cout << "{\"plugins\": [ <<< this is not JSON\n";
    return 0;
  }
  if (fault == "hang") {
    // Sleeps far longer than the timeouts the tests give the server, so the caller has to give up
    // on its own.
    std::this_thread::sleep_for(std::chrono::seconds(120));
    return 0;
  }
  if (fault == "flood") {
    // Writes 256 chunks of 64 KiB, 16,777,216 bytes in all, to exceed any output limit the caller
    // keeps.
    std::string chunk(64 * 1024, 'x');
    for (int i = 0; i < 256; ++i) std::cout << chunk;
    return 0;
  }
  if (fault == "fail") return fail("simulated failure", 2);

  // Both spellings print the version line that the version parser is tested against.
  if (a[0] == "--version" || a[0] == "version") {
    std::cout << "OpenClaw 2026.3.1 (stand-in)\n";
    return 0;
  }
  if (a[0] == "plugins") return plugins(a);
  if (a[0] == "config") return config_command(a);
  if (a[0] == "gateway") return gateway(a);
  return fail("unknown command: " + a[0]);
}
