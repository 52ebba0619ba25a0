#pragma once

#include <optional>
#include <string>
#include <string_view>

// The Korvane warehouse service's published regions. Connections to them can be kept (the
// workbench shows where a user's warehouses are), but this server cannot reach the service.
namespace dravik::connections {

struct Region {
  std::string code;   // cn-north-1
  std::string label;  // 华北 1
  std::string country_code;
};

// The published region an endpoint addresses (https://service.{code}.korvane.cloud/…, or
// {code}.korvane.cloud), or nothing for any other endpoint, local warehouses included.
std::optional<Region> regional_endpoint(std::string_view endpoint);

}  // namespace dravik::connections
