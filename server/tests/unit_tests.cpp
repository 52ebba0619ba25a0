/*
 * Calls option parsing, the Host and Origin guards, UI file resolution and server-sent-event
 * framing directly, with no server running. Most tests are table-driven and print the failing
 * input.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/options.h"
#include "http/http_server.h"
#include "http/sse.h"
#include "temp_dir.h"

namespace dravik {
namespace {

namespace fs = std::filesystem;

TEST(Options, ParsesTheShellsCommandLineAndOwnOptions) {
  // The shell's Spring-style options are accepted together with the server's own.
  auto o =
      parse_options({"--server.port=8899", "--spring.profiles.active=prod", "--data-dir=/tmp/x",
                     "--ui-dir=/tmp/ui", "--no-sample-data", "--max-body-bytes=1024"});
  ASSERT_TRUE(o.ok()) << o.error().message;
  EXPECT_EQ(o.value().port, 8899);
  EXPECT_EQ(o.value().profile, "prod");
  EXPECT_EQ(o.value().data_dir, fs::path("/tmp/x"));
  EXPECT_EQ(o.value().ui_dir, fs::path("/tmp/ui"));
  EXPECT_FALSE(o.value().sample_data);
  EXPECT_EQ(o.value().max_body_bytes, 1024u);
}

TEST(Options, RejectsWhatItCannotUse) {
  // Rejected inputs: non-numeric, out-of-range (70000) and negative ports, empty values, an
  // unknown option, a positional argument, and a zero body limit.
  for (const char* bad :
       {"--server.port=abc", "--server.port=70000", "--server.port=-1",
        "--server.port=", "--data-dir=", "--frobnicate", "extra", "--max-body-bytes=0"}) {
    auto o = parse_options({bad});
    EXPECT_FALSE(o.ok()) << bad;
  }
  EXPECT_NE(parse_options({"--frobnicate"}).error().message.find("--frobnicate"),
            std::string::npos);
}

// With no arguments: port 8899, a non-empty data directory, and sample data on.
TEST(Options, DefaultsToThePortAndAUserDataDirectory) {
  auto o = parse_options({});
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o.value().port, 8899);
  EXPECT_FALSE(o.value().data_dir.empty());
  EXPECT_TRUE(o.value().sample_data);
}

TEST(Guards, HostAllowList) {
  struct Case {
    const char* host;
    bool allowed;
  } cases[] = {
      {"localhost:8899", true},
      {"127.0.0.1:8899", true},
      {"[::1]:8899", true},
      {"localhost", true},
      {"127.0.0.1", true},
      {"localhost:8898", false},
      {"evil.example:8899", false},
      {"localhost.evil:8899", false},
      {"", false},
      {"127.0.0.2:8899", false},
      {"LOCALHOST:8899", false},
      {"localhost:8899:1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(http::host_allowed(c.host, 8899), c.allowed) << c.host;
}

TEST(Guards, OriginAllowList) {
  struct Case {
    const char* origin;
    bool allowed;
    bool allowed_in_development;
  } cases[] = {
      {"korvane://app", true, true},
      {"http://localhost:8899", false, false},  // another server's port, not ours
      {"http://localhost:5199", false, true},   // the development server's page
      {"http://localhost:4000", true, true},    // the server's own port in this table
      {"http://127.0.0.1:4000", true, true},
      {"https://localhost:8899", false, false},
      {"http://evil.example", false, false},
      {"null", false, false},
      {"http://localhost:5199.evil", false, false},
      {"*", false, false},
  };
  // Each origin is checked twice; development mode admits only the extra page on port 5199.
  for (const auto& c : cases) {
    EXPECT_EQ(http::origin_allowed(c.origin, 4000), c.allowed) << c.origin;
    EXPECT_EQ(http::origin_allowed(c.origin, 4000, true), c.allowed_in_development) << c.origin;
  }
}

// Existing files resolve and a query string is stripped. Unknown page paths fall back to
// index.html. Missing assets and traversal attempts give an empty path.
TEST(StaticFiles, StayInsideTheUiDirectory) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "assets");
  std::ofstream(dir.path() / "index.html") << "<html>";
  std::ofstream(dir.path() / "assets" / "app-1234.js") << "1";
  const fs::path index = dir.path() / "index.html";
  struct Case {
    const char* path;
    fs::path expected;
  } cases[] = {
      {"/", index},
      {"/assets/app-1234.js", dir.path() / "assets" / "app-1234.js"},
      {"/assets/app-1234.js?v=1", dir.path() / "assets" / "app-1234.js"},
      {"/workbench/tab", index},
      {"/assets/missing.js", {}},
      {"/../etc/passwd", {}},
      {"/assets/../../secret.txt", {}},
      {"/..\\..\\x", {}},
      {"//etc/passwd", index},  // stays inside: there is no such page
  };
  for (const auto& c : cases)
    EXPECT_EQ(http::ui_file_for(dir.path(), c.path), c.expected) << c.path;
}

TEST(EventStream, FramesOneDataLinePerEvent) {
  // Typed events wrap the payload as {"data", "type"} with the keys sorted. A line break in the
  // payload is escaped, and one in an event name becomes a space.
  EXPECT_EQ(http::sse_typed_event("progress", {{"n", 1}}),
            "data: {\"data\":{\"n\":1},\"type\":\"progress\"}\n\n");
  EXPECT_EQ(http::sse_named_event("line", {{"message", "a\nb"}}),
            "event: line\ndata: {\"message\":\"a\\nb\"}\n\n");
  EXPECT_EQ(http::sse_named_event("bad\nname", nullptr), "event: bad name\ndata: null\n\n");
  EXPECT_EQ(http::sse_comment("keepalive"), ": keepalive\n\n");
  // Invalid UTF-8 in a payload is replaced rather than breaking the stream.
  auto frame = http::sse_typed_event("x", std::string("\xff"));
  // The first newline is the one that begins the closing "\n\n", so the invalid byte did not split
  // the frame.
  EXPECT_EQ(frame.find('\n'), frame.size() - 2);
}

}  // namespace
}  // namespace dravik
