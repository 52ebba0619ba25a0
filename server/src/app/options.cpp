/*
 * Turns the server's command-line words into an Options value. Each word is matched by its --name=
 * prefix and its value checked at once, so the first bad or unknown word ends parsing with a
 * bad_request naming it. After the loop an unset data directory takes the platform default, and
 * development builds may also enable the development server through the environment.
 */
#include "app/options.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace dravik {
namespace {

bool starts_with(const std::string& s, std::string_view prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

template <typename Int>
bool parse_int(std::string_view text, Int& out) {
  if (text.empty()) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

}  // namespace

std::string usage_text() {
  return "usage: dravik-server [--server.port=N] [--data-dir=PATH] [--ui-dir=PATH]\n"
         "                     [--resources-dir=PATH] [--no-sample-data] [--max-body-bytes=N]\n"
         "                     [--job-results-budget-mb=N] [--job-time-limit-seconds=N]\n"
         "                     [--import-upload-ttl-hours=N]\n"
#ifdef DRAVIK_DEV_SERVER_OPTION
         "                     [--dev-server]\n"
#endif
         "                     [--spring.profiles.active=NAME]\n";
}

Result<Options> parse_options(const std::vector<std::string>& args) {
  Options o;
  // Later words override earlier ones, e.g. two --server.port= words leave the last value.
  for (const auto& a : args) {
    auto value_of = [&](std::string_view name) { return a.substr(name.size()); };
    if (starts_with(a, "--server.port=")) {
      auto v = value_of("--server.port=");
      // parse_int keeps the text inside int; the range check then refuses 70000 and -1.
      if (!parse_int(v, o.port) || o.port < 0 || o.port > 65535)
        return bad_request("invalid port '" + v + "': expected a number from 0 to 65535");
    } else if (starts_with(a, "--spring.profiles.active=")) {
      o.profile = value_of("--spring.profiles.active=");
    } else if (starts_with(a, "--data-dir=")) {
      auto v = value_of("--data-dir=");
      if (v.empty()) return bad_request("--data-dir needs a path");
      o.data_dir = v;
    } else if (starts_with(a, "--ui-dir=")) {
      auto v = value_of("--ui-dir=");
      if (v.empty()) return bad_request("--ui-dir needs a path");
      o.ui_dir = v;
    } else if (starts_with(a, "--resources-dir=")) {
      // Unlike the data and UI directories, an empty value is accepted and leaves the field empty.
      o.resources_dir = value_of("--resources-dir=");
    } else if (a == "--no-sample-data") {
      o.sample_data = false;
    } else if (starts_with(a, "--max-body-bytes=")) {
      auto v = value_of("--max-body-bytes=");
      // These two fields are unsigned, so parse_int already refuses a minus sign and only zero
      // needs a test.
      if (!parse_int(v, o.max_body_bytes) || o.max_body_bytes == 0)
        return bad_request("invalid --max-body-bytes '" + v + "': expected a positive number");
    } else if (starts_with(a, "--job-results-budget-mb=")) {
      auto v = value_of("--job-results-budget-mb=");
      if (!parse_int(v, o.job_results_budget_mb) || o.job_results_budget_mb == 0)
        return bad_request("invalid --job-results-budget-mb '" + v +
                           "': expected a positive number");
    } else if (starts_with(a, "--import-upload-ttl-hours=")) {
      auto v = value_of("--import-upload-ttl-hours=");
      // The signed fields need their own lower bounds: the TTL must be at least 1, the time limit
      // may be 0.
      if (!parse_int(v, o.import_upload_ttl_hours) || o.import_upload_ttl_hours <= 0)
        return bad_request("invalid --import-upload-ttl-hours '" + v +
                           "': expected a positive number");
    } else if (starts_with(a, "--job-time-limit-seconds=")) {
      auto v = value_of("--job-time-limit-seconds=");
      if (!parse_int(v, o.job_time_limit_seconds) || o.job_time_limit_seconds < 0)
        return bad_request("invalid --job-time-limit-seconds '" + v +
                           "': expected a number of seconds (0: no limit)");
#ifdef DRAVIK_DEV_SERVER_OPTION
    } else if (a == "--dev-server") {
      o.dev_server = true;
#endif
    } else if (a == "--help" || a == "-h") {
      // Help does not stop the loop, so a later unknown word still makes the line an error.
      o.show_help = true;
    } else {
      return bad_request("unknown option '" + a + "'");
    }
  }
  // Filled only after all words, so the default applies exactly when no --data-dir was given.
  if (o.data_dir.empty()) o.data_dir = platform::default_data_dir();
#ifdef DRAVIK_DEV_SERVER_OPTION
  // The desktop shell in its development mode starts us with its fixed command line; the
  // variable it runs under reaches us through the environment.
  if (const char* dev = std::getenv("KORVANE_DEV_SERVER"); dev && std::strcmp(dev, "1") == 0)
    o.dev_server = true;
#endif
  return o;
}

}  // namespace dravik
