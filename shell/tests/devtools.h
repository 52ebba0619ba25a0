// A small client of the web engine's remote debugging port: lists the pages and evaluates
// expressions in them, so tests read page state instead of guessing from pixels.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace korvane::shell::testing {

struct DevToolsTarget {
  std::string id;
  std::string url;
  std::string ws_path;
};

std::vector<DevToolsTarget> list_targets(std::uint16_t port);

class PageSession {
 public:
  PageSession(std::uint16_t port, const DevToolsTarget& target);
  ~PageSession();
  PageSession(const PageSession&) = delete;
  PageSession& operator=(const PageSession&) = delete;
  bool connected() const { return fd_ >= 0; }
  // The value of the expression (promises awaited), or nothing when evaluation failed.
  std::optional<nlohmann::json> evaluate(const std::string& expression);

 private:
  bool send_text(const std::string& text);
  std::optional<std::string> read_message();
  int fd_ = -1;
  int next_id_ = 1;
};

}  // namespace korvane::shell::testing
