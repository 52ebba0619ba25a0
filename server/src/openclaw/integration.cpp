/*
 * Manages this server's plugin in the tool by running the tool's command line and reading its
 * answers. Every public entry point takes mutex_ and runs check_cli, then hands that result to
 * check_plugin, which needs the program path that only a healthy CLI check sets. record then turns
 * both results into the JSON the settings page shows. install and uninstall change the tool's
 * state with run_step calls between two such checks, so the record they return shows the outcome.
 * The plugin's token lives only in settings_.token_file: install writes a fresh one, uninstall
 * deletes it, and plugin_token_matches and connection read it back.
 */
#include "openclaw/integration.h"

#include <sodium.h>

#include <array>
#include <cctype>
#include <cstring>

#include "http/access_token.h"
#include "platform/platform.h"
#include "util/clock.h"
#include "util/log.h"

namespace dravik::openclaw {

namespace fs = std::filesystem;

namespace {

// Dotted configuration keys for `config get` and `config set`; check_plugin reads back the first
// two, and install writes all three.
constexpr const char* kBaseUrlKey = "plugins.entries.dravik.config.baseUrl";
constexpr const char* kTokenFileKey = "plugins.entries.dravik.config.tokenFile";
constexpr const char* kEnabledKey = "plugins.entries.dravik.enabled";
// Random bytes in a token; as hex they become 64 characters, which plugin_token_matches takes as
// the shortest token it accepts.
constexpr std::size_t kTokenBytes = 32;

// std::isspace accepts only values an unsigned char can hold, hence the casts.
std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// A short, printable excerpt of what the tool said, for a status line.
std::string excerpt(const std::string& text) {
  std::string t = trim(text);
  std::string out;
  for (char c : t) {
    // The cap is checked before the next character is added, so the ellipsis appears only when
    // text remains: 300 bytes pass unmarked, while 301 become 300 plus the ellipsis.
    if (out.size() >= 300) {
      out += "…";
      break;
    }
    unsigned char u = static_cast<unsigned char>(c);
    // Control characters other than newline and tab turn into spaces so the status line stays
    // printable.
    out += (u < 0x20 && c != '\n' && c != '\t') ? ' ' : c;
  }
  return out;
}

// What went wrong with a run, in one sentence.
std::string failure_text(const std::string& what, const CliOutput& o) {
  // A stopped run is reported as stopped before any exit status is considered.
  if (o.timed_out) return what + " did not answer in time and was stopped.";
  if (o.too_large) return what + " wrote more output than is accepted and was stopped.";
  // Standard error is preferred; standard output is used only when nothing came on standard error.
  std::string said = excerpt(o.err.empty() ? o.out : o.err);
  return what + " failed (exit status " + std::to_string(o.exit_code) + ")" +
         (said.empty() ? "." : ": " + said);
}

// Chosen at compile time; any build other than Windows or macOS reports "unknown".
const char* platform_name() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#else
  return "unknown";
#endif
}

std::string quoted_path(const fs::path& p) {
  std::string s = p.string();
  // Paths with no space, tab or quote come back as they are; the others are wrapped in double
  // quotes with each backslash and double quote escaped, so a b\c becomes "a b\\c".
  if (s.find_first_of(" \t\"'") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

Check make_check(std::string state, std::string detail) {
  Check c;
  c.state = std::move(state);
  c.detail = std::move(detail);
  // Every check is stamped with the time it was made, taken from util::now_ms.
  c.checked_at = util::now_ms();
  return c;
}

}  // namespace

Json Check::to_json() const {
  return {{"state", state}, {"detail", detail}, {"checkedAt", checked_at}};
}

std::optional<std::string> parse_version(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A candidate starts only at a digit not preceded by a letter, digit or dot, so "v1.2" offers
    // no start at all.
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) continue;
    if (i > 0 && (std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '.'))
      continue;
    std::size_t j = i;
    int dots = 0;
    // A dot joins the run only when a digit follows it.
    while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) ||
                               (text[j] == '.' && j + 1 < text.size() &&
                                std::isdigit(static_cast<unsigned char>(text[j + 1]))))) {
      if (text[j] == '.') ++dots;
      ++j;
    }
    // Only a run holding at least one dot is a version: in "openclaw 1.4.0-rc.2+b7, node 20" the
    // run is 1.4.0, and the suffix loop adds -rc.2+b7 and stops at the comma.
    if (dots >= 1) {
      // Pre-release and build suffixes belong to the version.
      while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) ||
                                 text[j] == '-' || text[j] == '+' || text[j] == '.'))
        ++j;
      return std::string(text.substr(i, j - i));
    }
    // A dotless run, such as the 20 in "node 20", is skipped whole by moving i to its end.
    i = j;
  }
  return std::nullopt;
}

std::optional<Json> parse_json_output(std::string_view text) {
  // The third argument turns a parse error into a discarded value instead of an exception.
  Json whole = Json::parse(text, nullptr, false);
  if (!whole.is_discarded()) return whole;
  // Some versions print a banner or warnings first: the JSON starts on a line of its own.
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t line_end = text.find('\n', pos);
    // The first line was already tried by the whole-text parse, so only lines after a newline are
    // candidates, and output with no further newline ends the search.
    if (line_end == std::string_view::npos) break;
    pos = line_end + 1;
    if (pos < text.size() && (text[pos] == '{' || text[pos] == '[')) {
      // The candidate runs to the end of the output, so any text after the JSON makes this parse
      // fail and the search moves to the next line.
      Json rest = Json::parse(text.substr(pos), nullptr, false);
      if (!rest.is_discarded()) return rest;
    }
  }
  return std::nullopt;
}

Result<std::optional<PluginEntry>> parse_plugin_list(std::string_view text, const std::string& id) {
  auto parsed = parse_json_output(text);
  if (!parsed) return bad_request("The plugin list is not JSON.");
  const Json* list = nullptr;
  // Both a bare array and an object with a "plugins" array are accepted.
  if (parsed->is_array()) {
    list = &*parsed;
  } else if (parsed->is_object() && parsed->contains("plugins") &&
             (*parsed)["plugins"].is_array()) {
    list = &(*parsed)["plugins"];
  } else {
    return bad_request("The plugin list has no list of plugins.");
  }
  for (const auto& p : *list) {
    if (!p.is_object()) continue;
    auto field = [&](const char* k) {
      auto it = p.find(k);
      return it != p.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // An entry matches when its id or name equals `id` or either package field equals
    // kPluginPackage; the first match wins and non-object entries are skipped.
    if (field("id") != id && field("name") != id && field("packageName") != kPluginPackage &&
        field("package") != kPluginPackage)
      continue;
    PluginEntry e;
    auto en = p.find("enabled");
    if (en != p.end() && en->is_boolean()) e.enabled = en->get<bool>();
    // A status of loaded or enabled marks the plugin enabled even when the enabled field says
    // false.
    if (field("status") == "loaded" || field("status") == "enabled") e.enabled = true;
    e.version = field("version");
    return std::optional<PluginEntry>(e);
  }
  // A readable list without the plugin is a success holding no entry, which check_plugin reports
  // as missing.
  return std::optional<PluginEntry>();
}

std::string parse_config_value(std::string_view text) {
  std::string t = trim(text);
  // Quoted output is decoded as a JSON string, removing its quotes and escapes; unquoted output,
  // and quoted text that does not parse as one string, come back trimmed.
  if (t.size() >= 2 && t.front() == '"') {
    Json j = Json::parse(t, nullptr, false);
    if (j.is_string()) return j.get<std::string>();
  }
  return t;
}

std::string expected_base_url(int port) { return "http://127.0.0.1:" + std::to_string(port); }

bool base_url_allowed(std::string_view url, int port) {
  if (!url.empty() && url.back() == '/') url.remove_suffix(1);
  const std::string p = std::to_string(port);
  return url == "http://127.0.0.1:" + p || url == "http://localhost:" + p;
}

Integration::Integration(Settings settings) : settings_(std::move(settings)) {
  // sodium_init has to succeed before write_token draws random bytes; a failure is only logged and
  // construction goes on.
  if (sodium_init() < 0) log::error("the cryptography library failed to start");
}

std::optional<fs::path> Integration::program_path() const {
  // A configured program is returned without checking that it exists; the --version run in
  // check_cli finds that out.
  if (!settings_.cli.empty()) return settings_.cli;
  return find_on_path("openclaw");
}

std::optional<fs::path> Integration::archive() const {
  std::error_code ec;
  // The error_code overload keeps a missing or unreadable path from throwing; either simply means
  // no archive.
  if (!settings_.plugin_archive.empty() && fs::is_regular_file(settings_.plugin_archive, ec))
    return settings_.plugin_archive;
  return std::nullopt;
}

Result<CliOutput> Integration::run(const fs::path& program,
                                   const std::vector<std::string>& args) const {
  return run_cli(program, args, settings_.limits);
}

Status Integration::run_step(const fs::path& program, const std::vector<std::string>& args,
                             const std::string& what) const {
  auto r = run(program, args);
  // A program that could not be started and one that ran but failed both become status 502, with
  // the step named in the message.
  if (!r) return Error{502, what + ": " + r.error().message};
  const auto& o = r.value();
  if (o.timed_out || o.too_large || o.exit_code != 0) return Error{502, failure_text(what, o)};
  return {};
}

std::optional<std::string> Integration::config_get(const fs::path& program,
                                                   const std::string& key) const {
  auto r = run(program, {"config", "get", key});
  // Any failure to read a key counts as unset, as do the answers null and undefined.
  if (!r || r.value().exit_code != 0 || r.value().timed_out || r.value().too_large)
    return std::nullopt;
  std::string v = parse_config_value(r.value().out);
  if (v.empty() || v == "null" || v == "undefined") return std::nullopt;
  return v;
}

Integration::CliState Integration::check_cli() const {
  CliState s;
  auto program = program_path();
  if (!program) {
    s.check = make_check("missing", "The openclaw command was not found on PATH.");
    return s;
  }
  auto r = run(*program, {"--version"});
  if (!r) {
    // Status 404 from run_cli means the program could not be executed, which the page shows as
    // missing rather than as an error.
    s.check = make_check(r.error().status == 404 ? "missing" : "error", r.error().message);
    return s;
  }
  const auto& o = r.value();
  if (o.timed_out || o.too_large || o.exit_code != 0) {
    s.check = make_check("error", failure_text("openclaw --version", o));
    return s;
  }
  auto version = parse_version(o.out);
  if (!version) {
    s.check = make_check(
        "error", "openclaw --version answered something that names no version: " + excerpt(o.out));
    return s;
  }
  s.check = make_check("healthy", "OpenClaw CLI " + *version + " at " + program->string());
  // The program is set only on this healthy path; check_plugin and the public methods stop early
  // when it is absent.
  s.program = program;
  return s;
}

Integration::PluginState Integration::check_plugin(const CliState& cli, int port) const {
  PluginState s;
  if (!cli.program) {
    s.check = make_check("unknown", "The plugin is checked once the OpenClaw CLI is available.");
    return s;
  }
  auto r = run(*cli.program, {"plugins", "list", "--json"});
  if (!r) {
    s.check = make_check("error", r.error().message);
    return s;
  }
  const auto& o = r.value();
  if (o.timed_out || o.too_large || o.exit_code != 0) {
    s.check = make_check("error", failure_text("openclaw plugins list", o));
    return s;
  }
  auto entry = parse_plugin_list(o.out, kPluginId);
  if (!entry) {
    s.check = make_check("error",
                         "OpenClaw answered the plugin list in a form that cannot be "
                         "read (" +
                             entry.error().message + ")");
    return s;
  }
  if (!entry.value()) {
    s.check = make_check("missing", "The Korvane plugin is not installed in OpenClaw.");
    return s;
  }
  // installed is set before the configuration is checked, so install and uninstall treat a
  // misconfigured plugin as present.
  s.installed = true;
  s.base_url = config_get(*cli.program, kBaseUrlKey);
  s.token_file = config_get(*cli.program, kTokenFileKey);
  // The version, when the list gives one, goes into each message below with a leading space.
  const std::string version = entry.value()->version.empty() ? "" : " " + entry.value()->version;
  // The address is judged before the enabled flag, so a plugin that is both disabled and
  // misdirected reports misconfigured.
  if (!s.base_url || !base_url_allowed(*s.base_url, port)) {
    s.check =
        make_check("misconfigured", "The plugin" + version + " is installed but its baseUrl is " +
                                        (s.base_url ? *s.base_url : std::string("not set")) +
                                        "; it should be " + expected_base_url(port) + ".");
    return s;
  }
  if (!entry.value()->enabled) {
    s.check = make_check("installed", "The plugin" + version + " is installed but not enabled.");
    return s;
  }
  s.check = make_check("enabled", "The plugin" + version + " is installed, enabled and points at " +
                                      *s.base_url + ".");
  return s;
}

Json Integration::record(const CliState& cli, const PluginState& plugin, int port) const {
  // The install command pins the package named by kPluginPackage, and the reinstall command adds
  // --force to it.
  const std::string install = std::string("openclaw plugins install ") + kPluginPackage + " --pin";
  auto arch = archive();
  // manualPluginInstallCommand points at the shipped archive, passed through quoted_path, when one
  // exists, and otherwise repeats the install-by-name command.
  Json r = {
      {"supported", true},
      {"workflowSupported", true},
      {"platform", platform_name()},
      {"cli", cli.check.to_json()},
      {"plugin", plugin.check.to_json()},
      {"configuredBaseUrl", plugin.base_url ? Json(*plugin.base_url) : Json(nullptr)},
      {"expectedBaseUrl", expected_base_url(port)},
      {"pluginPackage", kPluginPackage},
      {"pluginId", kPluginId},
      {"pluginArchive", arch ? Json(arch->string()) : Json(nullptr)},
      {"installCommand", install},
      {"reinstallCommand", install + " --force"},
      {"configureCommand",
       std::string("openclaw config set ") + kBaseUrlKey + " " + expected_base_url(port)},
      {"manualPluginInstallCommand",
       arch ? "openclaw plugins install " + quoted_path(*arch) : install},
      {"cliInstallGuides",
       {{"brew", "brew install --cask openclaw"}, {"npm", "npm install -g openclaw@latest"}}},
  };
  return r;
}

Json Integration::installation(int port) {
  // The lock spans both checks, so no install or uninstall changes the tool between them.
  std::lock_guard<std::mutex> lock(mutex_);
  auto cli = check_cli();
  auto plugin = check_plugin(cli, port);
  return record(cli, plugin, port);
}

Status Integration::write_token() const {
  std::array<unsigned char, kTokenBytes> raw;
  randombytes_buf(raw.data(), raw.size());
  std::string hex(kTokenBytes * 2 + 1, '\0');
  // sodium_bin2hex writes a terminating NUL, so the buffer holds 65 characters until the resize
  // trims it to the 64 hex digits.
  sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
  hex.resize(kTokenBytes * 2);
  // The raw bytes are wiped once encoded; the stored token is kvp_ followed by the 64 hex digits,
  // 68 characters in all.
  sodium_memzero(raw.data(), raw.size());
  // A prefix keeps the value a string wherever it is read as JSON5.
  const std::string token = "kvp_" + hex;
  const fs::path file = settings_.token_file;
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (auto s = platform::write_private_file(file, token); !s)
    return internal_error("cannot write the plugin token file: " + s.error().message);
  return {};
}

std::string Integration::read_token() const {
  // At most 256 bytes are read; a missing or unreadable file gives an empty string, which both
  // callers treat as no token.
  auto read = platform::read_private_file(settings_.token_file, 256);
  if (!read || !read.value()) return {};
  return trim(*read.value());
}

bool Integration::plugin_token_matches(std::string_view given) const {
  const std::string token = read_token();
  // A token shorter than what install writes was never ours.
  if (token.size() < kTokenBytes * 2) return false;
  return http::token_equals(given, token);
}

Result<Json> Integration::install(int port, bool reinstall) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto cli = check_cli();
  // Status 409: nothing can be installed until the CLI check succeeds.
  if (!cli.program) return Error{409, "Install the OpenClaw CLI first: " + cli.check.detail};
  auto before = check_plugin(cli, port);
  // A plugin list that cannot be read stops the install, since it leaves unknown whether the
  // plugin is present.
  if (before.check.state == "error") return Error{502, before.check.detail};
  // The install step runs only when the plugin is absent or a reinstall is asked for, and --force
  // is added exactly when the plugin is already present.
  if (!before.installed || reinstall) {
    auto arch = archive();
    std::vector<std::string> args = {"plugins", "install"};
    if (arch) {
      args.push_back(arch->string());
    } else {
      // Without the shipped package the tool fetches the plugin by name, which needs the network.
      args.push_back(kPluginPackage);
      args.push_back("--pin");
    }
    if (before.installed) args.push_back("--force");
    if (auto s = run_step(*cli.program, args, "openclaw plugins install"); !s) return s.error();
  }
  // A new token is written on every call, even when nothing was installed, so any earlier token
  // stops matching.
  if (auto s = write_token(); !s) return s.error();
  const std::vector<std::vector<std::string>> steps = {
      {"config", "set", kBaseUrlKey, expected_base_url(port)},
      // The token itself never appears on a command line, where other accounts could read it.
      {"config", "set", kTokenFileKey, settings_.token_file.string()},
      {"config", "set", kEnabledKey, "true"},
  };
  // The steps run in order and the first failure ends the install, leaving the keys set so far in
  // place; step[2] is the key named in the error.
  for (const auto& step : steps)
    if (auto s = run_step(*cli.program, step, "openclaw config set " + step[2]); !s)
      return s.error();
  log::info(reinstall ? "reinstalled the OpenClaw plugin" : "installed the OpenClaw plugin");
  // The plugin is checked again so that the returned record shows the state the steps produced.
  auto plugin = check_plugin(cli, port);
  return record(cli, plugin, port);
}

Result<Json> Integration::uninstall(int port) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto cli = check_cli();
  if (!cli.program) return Error{409, "Install the OpenClaw CLI first: " + cli.check.detail};
  auto before = check_plugin(cli, port);
  if (before.check.state == "error") return Error{502, before.check.detail};
  // The uninstall command runs only when the plugin is listed; the token file is removed either
  // way.
  if (before.installed)
    if (auto s = run_step(*cli.program, {"plugins", "uninstall", kPluginId},
                          "openclaw plugins uninstall");
        !s)
      return s.error();
  // Whatever else kept a copy of the old token, it opens nothing from now on.
  std::error_code ec;
  // Errors are ignored, so a token file that is already gone does not fail the uninstall.
  fs::remove(settings_.token_file, ec);
  log::info("uninstalled the OpenClaw plugin");
  auto plugin = check_plugin(cli, port);
  return record(cli, plugin, port);
}

Json Integration::connection(int port) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto cli = check_cli();
  Check gateway, bridge;
  if (!cli.program) {
    gateway = make_check("unknown", "The gateway is checked once the OpenClaw CLI is available.");
    bridge = make_check("unknown", "The connection is checked once the OpenClaw CLI is available.");
    // Without a program the gateway is not queried and the plugin is not checked.
    return {{"supported", true}, {"gateway", gateway.to_json()}, {"connection", bridge.to_json()}};
  }
  auto r = run(*cli.program, {"gateway", "status", "--json"});
  if (!r) {
    gateway = make_check("error", r.error().message);
  } else if (r.value().timed_out || r.value().too_large) {
    gateway = make_check("unreachable", failure_text("openclaw gateway status", r.value()));
  } else {
    auto parsed = parse_json_output(r.value().out);
    // A non-zero exit makes the gateway unreachable without details only when no JSON came with
    // it; with a JSON object, the object is still shown below, marked unreachable.
    if (r.value().exit_code != 0 && !parsed) {
      gateway = make_check("unreachable", failure_text("openclaw gateway status", r.value()));
    } else if (!parsed || !parsed->is_object()) {
      gateway = make_check("error",
                           "openclaw gateway status answered something that is not a "
                           "JSON object: " +
                               excerpt(r.value().out));
    } else {
      const Json& g = *parsed;
      bool up = r.value().exit_code == 0;
      // ok and running each count only when present and boolean, and each must then be true for a
      // healthy gateway; the dump below uses the replace handler so invalid UTF-8 in the answer
      // does not throw.
      if (g.contains("ok") && g["ok"].is_boolean()) up = up && g["ok"].get<bool>();
      if (g.contains("running") && g["running"].is_boolean()) up = up && g["running"].get<bool>();
      // The object itself is the detail: the page summarises it.
      gateway = make_check(up ? "healthy" : "unreachable",
                           g.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
  }
  auto plugin = check_plugin(cli, port);
  const std::string expected = expected_base_url(port);
  if (plugin.check.state == "error") {
    bridge = make_check("error", plugin.check.detail);
  } else if (!plugin.installed) {
    bridge = make_check("missing",
                        "The Korvane plugin is not installed, so OpenClaw cannot call "
                        "this application.");
  } else if (!plugin.base_url || !base_url_allowed(*plugin.base_url, port)) {
    bridge = make_check("misconfigured",
                        "The plugin would call " +
                            (plugin.base_url ? *plugin.base_url : std::string("no address")) +
                            "; only " + expected +
                            " or the same address on localhost reach "
                            "this application.");
  } else if (!plugin.token_file || fs::path(*plugin.token_file) != settings_.token_file ||
             read_token().empty()) {
    // Reached when the plugin's tokenFile is unset, names a file other than settings_.token_file,
    // or that file holds no token.
    bridge = make_check("misconfigured",
                        "The plugin has no token from this application; reinstall the plugin.");
  } else {
    // Healthy needs an installed plugin, an allowed address and a tokenFile that names
    // settings_.token_file with a token in it.
    bridge = make_check("healthy",
                        "The plugin calls " + *plugin.base_url +
                            " on the loopback interface with a token of its own; runs it starts "
                            "write nothing without approval in the workbench.");
  }
  return {{"supported", true}, {"gateway", gateway.to_json()}, {"connection", bridge.to_json()}};
}

}  // namespace dravik::openclaw
