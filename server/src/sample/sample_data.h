#pragma once

#include <cstdint>
#include <filesystem>

#include "connections/registry.h"
#include "util/result.h"

namespace dravik::sample {

struct DemoSummary {
  std::int64_t tables = 0;
  std::int64_t rows = 0;
};

// Writes the demo project (schemas `default` and `ods`) into project_dir, which must not exist
// yet. The same bytes of data every time: every value comes from a fixed-seed generator.
Result<DemoSummary> generate_demo_project(const std::filesystem::path& project_dir);

// Generates the demo project of the `demo` local warehouse under warehouses_root, moves it into
// place in one step, and registers the connected sample connection.
Status install_sample_warehouse(connections::Registry& registry,
                                const std::filesystem::path& warehouses_root);

}  // namespace dravik::sample
