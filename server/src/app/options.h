#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.h"

namespace dravik {

struct Options {
  int port = 8899;  // 0 picks a free port (tests); the chosen port is logged
  std::filesystem::path data_dir;
  std::filesystem::path ui_dir;         // empty: do not serve the workbench page
  std::filesystem::path resources_dir;  // the desktop application's resource directory, if any
  std::string profile;                  // accepted for command-line compatibility only
  bool sample_data = true;
  std::size_t max_body_bytes = std::size_t{512} << 20;
  // Memory the results of finished jobs may hold before the oldest are let go.
  std::size_t job_results_budget_mb = 1024;
  // A job running longer than this is cancelled; 0 leaves jobs unbounded.
  int job_time_limit_seconds = 0;
  // Lets the development server's page call the server (development builds only).
  bool dev_server = false;
  // Uploads for import that no task uses are removed after this long.
  int import_upload_ttl_hours = 24;
  bool show_help = false;
};

// Parses the server's command line (without the program name). Unknown options are errors so
// that a typo never silently runs a server with defaults.
Result<Options> parse_options(const std::vector<std::string>& args);

std::string usage_text();

}  // namespace dravik
