#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "openclaw/cli_runner.h"
#include "util/result.h"

namespace dravik::openclaw {

using Json = nlohmann::json;

inline constexpr const char* kPluginPackage = "@korvane/openclaw-dravik";
inline constexpr const char* kPluginId = "dravik";

// One status line of the settings page.
struct Check {
  std::string state = "unknown";
  std::string detail = "Not checked yet.";
  std::int64_t checked_at = 0;
  Json to_json() const;
};

struct Settings {
  // The `openclaw` program; empty: looked up on PATH at every check, so a tool installed while
  // the application runs is found.
  std::filesystem::path cli;
  // The plugin package shipped with the application; empty or missing: install by name.
  std::filesystem::path plugin_archive;
  // Where the plugin's token lives (0600, in the private data directory).
  std::filesystem::path token_file;
  CliLimits limits;
};

// -- reading the tool's answers (pure, so that odd output is tested without the tool) ---------

// The first dotted version number in a `--version` answer.
std::optional<std::string> parse_version(std::string_view text);

struct PluginEntry {
  bool enabled = false;
  std::string version;
};
// The plugin `id` in a `plugins list --json` answer: nothing when it is not listed, an error
// when the answer is not the JSON list it should be.
Result<std::optional<PluginEntry>> parse_plugin_list(std::string_view text, const std::string& id);
// A JSON value from output that may carry log lines before it.
std::optional<Json> parse_json_output(std::string_view text);
// A `config get` answer: a JSON string's text, else the trimmed output.
std::string parse_config_value(std::string_view text);
// http://127.0.0.1:{port} or http://localhost:{port}, with at most a trailing slash.
bool base_url_allowed(std::string_view url, int port);
std::string expected_base_url(int port);

// -- the installation and its checks -----------------------------------------------------------

class Integration {
 public:
  explicit Integration(Settings settings);

  // The installation record with fresh checks of the command line and the plugin.
  Json installation(int port);
  // Installs (or reinstalls) the plugin and points it at this server with a new token.
  Result<Json> install(int port, bool reinstall);
  // Removes the plugin and forgets its token.
  Result<Json> uninstall(int port);
  // The gateway and the bridge connection.
  Json connection(int port);

  // Whether `given` is the plugin's current token (constant time; false when none is set).
  bool plugin_token_matches(std::string_view given) const;

 private:
  struct CliState {
    Check check;
    std::optional<std::filesystem::path> program;  // set when the tool answered as it should
  };
  struct PluginState {
    Check check;
    bool installed = false;
    std::optional<std::string> base_url;
    std::optional<std::string> token_file;
  };
  std::optional<std::filesystem::path> program_path() const;
  CliState check_cli() const;
  PluginState check_plugin(const CliState& cli, int port) const;
  Result<CliOutput> run(const std::filesystem::path& program,
                        const std::vector<std::string>& args) const;
  Status run_step(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::string& what) const;
  std::optional<std::string> config_get(const std::filesystem::path& program,
                                        const std::string& key) const;
  Json record(const CliState& cli, const PluginState& plugin, int port) const;
  std::optional<std::filesystem::path> archive() const;
  Status write_token() const;
  std::string read_token() const;

  Settings settings_;
  // One install, uninstall or check sequence at a time: the tool's configuration file is not
  // meant for concurrent writers.
  mutable std::mutex mutex_;
};

}  // namespace dravik::openclaw
