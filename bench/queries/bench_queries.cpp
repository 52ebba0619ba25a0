// Query figures through a real server on loopback, timed as the workbench's client sees them:
// a quick statement from the call to its result, and a million-row result from its submission
// to the last byte received, beside the sqlite3 tool writing the same rows as JSON.
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench_server_process.h"

namespace fs = std::filesystem;
using bench::Clock;
using bench::ms_since;
using bench::start_server;
using Json = nlohmann::json;

namespace {

// Reads the server's peak resident set size (VmHWM, in KiB) from /proc; atol starts just past the
// six-character key, skips the padding and stops at the unit. Gives -1 if the file cannot be read
// or has no such line. As a high-water mark, the figure taken after the result runs can only equal
// or exceed the one taken before.
long peak_kib(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// HTTP client tied to one connection: every request carries the connection id and access token
// headers, so each call acts within that connection's project.
struct Client {
  httplib::Client http;
  httplib::Headers headers;
  Client(int port, const std::string& conn, const std::string& token) : http("localhost", port) {
    // Ten-minute read timeout, so streaming the million-row result is not cut short.
    http.set_read_timeout(600, 0);
    headers.emplace("X-Connection-Id", conn);
    headers.emplace("X-Korvane-Token", token);
  }
  Json post(const std::string& path, const Json& body) {
    auto r = http.Post(path, headers, body.dump(), "application/json");
    // No response gives a null Json; the body is parsed with exceptions off, so a malformed body
    // yields a discarded value instead of throwing.
    return r ? Json::parse(r->body, nullptr, false) : Json();
  }
  Json get(const std::string& path) {
    auto r = http.Get(path, headers);
    return r ? Json::parse(r->body, nullptr, false) : Json();
  }
  // Submits and waits for the end with a tight poll (the server's time, not the page's 1 s).
  std::string run_to_end(const std::string& sql) {
    auto s = post("/api/v1/queries/execute", {{"sql", sql}, {"project", "p"}});
    std::string id = s["data"]["instanceId"];
    // A "desc" answer means the result is already available, so there is nothing to poll for.
    if (s["data"]["type"] == "desc") return id;
    for (;;) {
      auto st = get("/api/v1/queries/" + id + "/status");
      if (st["data"]["status"] == "TERMINATED") return id;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::size_t read_result(const std::string& id) {
    std::size_t bytes = 0;
    // The receiver only counts bytes and returns true to keep reading, so the body is never held
    // in memory here; the total is what reached the client.
    http.Get("/api/v1/queries/" + id + "/result", headers, [&](const char*, std::size_t n) {
      bytes += n;
      return true;
    });
    return bytes;
  }
};

}  // namespace

int main() {
  // The process id in the directory name keeps simultaneous runs apart.
  fs::path root = fs::temp_directory_path() / ("dravik-bench-queries-" + std::to_string(getpid()));
  fs::create_directories(root / "data");
  int port = 0;
  pid_t pid = start_server(root / "data", port);
  if (pid < 0) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }
  httplib::Client setup("localhost", port);
  bench::admit(setup, root / "data");
  auto made = setup.Post("/api/v1/connections",
                         Json{{"name", "bench"},
                              {"endpoint", "local://bench"},
                              {"project", "p"},
                              {"accessKeyId", "k"},
                              {"accessKeySecret", "s"}}
                             .dump(),
                         "application/json");
  // Id of the new connection, sent with every later request so statements run in project p.
  std::string conn = Json::parse(made->body)["data"]["id"];
  Client c(port, conn, bench::read_token(root / "data"));

  // SELECT 1 as the workbench runs it: submit, then the result at once on the fast path.
  std::vector<double> quick;
  // Sixty rounds with the first 10 dropped as warm-up leave 50 samples: after sorting, p50 is
  // index 25 and p95 index 50*95/100 = 47.
  for (int i = 0; i < 60; ++i) {
    auto t = Clock::now();
    auto s = c.post("/api/v1/queries/execute", {{"sql", "SELECT 1"}, {"project", "p"}});
    std::string id = s["data"]["instanceId"];
    bool fast = s["data"]["type"] == "desc";
    // The timed span ends after the result is fetched, so it covers submission plus result.
    c.get("/api/v1/queries/" + id + "/result");
    if (i >= 10) quick.push_back(ms_since(t));
    // A missed fast path is only reported; its sample is kept.
    if (!fast) std::fprintf(stderr, "  SELECT 1 missed the fast path\n");
  }
  std::sort(quick.begin(), quick.end());
  std::printf("  %-48s p50 %7.2f ms   p95 %7.2f ms\n", "SELECT 1, call to result",
              quick[quick.size() / 2], quick[quick.size() * 95 / 100]);

  // Cancelling a statement that would run for minutes: from the cancel call to the job's end.
  std::vector<double> cancels;
  for (int i = 0; i < 5; ++i) {
    // Counting to five billion keeps the statement running long enough to be cancelled mid-way.
    auto s = c.post("/api/v1/queries/execute",
                    {{"sql",
                      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < "
                      "5000000000) SELECT count(*) FROM n"},
                     {"project", "p"}});
    std::string id = s["data"]["instanceId"];
    // The 300 ms pause lets the job get going, so what is timed is stopping a running statement.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto t = Clock::now();
    c.post("/api/v1/queries/" + id + "/cancel", Json::object());
    // Polling every 1 ms keeps the measured end within about a millisecond plus one request.
    for (;;) {
      auto st = c.get("/api/v1/queries/" + id + "/status");
      if (st["data"]["status"] == "TERMINATED") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    cancels.push_back(ms_since(t));
  }
  std::sort(cancels.begin(), cancels.end());
  // With 5 samples the median is index 2 and the maximum the last.
  std::printf("  %-48s p50 %7.2f ms   max %7.2f ms\n", "cancel of a running statement to its end",
              cancels[cancels.size() / 2], cancels.back());

  // The table: 1,000,000 rows of 10 columns (integers, reals, short texts).
  c.run_to_end(
      "CREATE TABLE wide (id BIGINT, a BIGINT, b DOUBLE, c STRING, d BIGINT, e STRING, f DOUBLE, "
      "g STRING, h BIGINT, i STRING)");
  // The timer starts after CREATE TABLE, so the figure is the insert alone, waited on until it
  // terminates.
  auto t0 = Clock::now();
  c.run_to_end(
      "INSERT INTO wide SELECT x, x * 7, x / 3.0, 'name-' || x, x % 1000, 'city ' || (x % 97), "
      "x * 1.5, 'category-' || (x % 13), x * 31, 'note ' || x FROM (WITH RECURSIVE n(x) AS "
      "(SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1000000) SELECT x FROM n)");
  std::printf("  %-48s %9.0f ms\n", "building 1,000,000 x 10 rows", ms_since(t0));
  // Peak memory once the table is built and before any result is read, to set beside the peak
  // after the reads.
  long before = peak_kib(pid);

  std::vector<double> ours;
  std::size_t bytes = 0;
  for (int i = 0; i < 3; ++i) {
    auto t = Clock::now();
    // Each run times submission, waiting for the end and streaming the whole result.
    std::string id = c.run_to_end("SELECT * FROM wide");
    // Only the last run's byte count is kept for the report.
    bytes = c.read_result(id);
    ours.push_back(ms_since(t));
  }
  std::sort(ours.begin(), ours.end());
  long after = peak_kib(pid);

  // The server's SQLite file for schema default of project p in warehouse bench; sqlite3 reads the
  // same rows straight from it.
  fs::path db = root / "data/warehouses/bench/p/default.db";
  std::vector<double> cli;
  for (int i = 0; i < 3; ++i) {
    // Output goes to /dev/null so only the query and JSON writing count, plus starting the shell
    // and sqlite3, which std::system includes.
    std::string cmd = "sqlite3 -json '" + db.string() + "' 'SELECT * FROM wide' > /dev/null";
    auto t = Clock::now();
    // A failing run is reported but its time is still recorded.
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "  sqlite3 failed\n");
    cli.push_back(ms_since(t));
  }
  std::sort(cli.begin(), cli.end());
  // ours[1] and cli[1] are the medians of three sorted runs; bytes are shown in decimal megabytes.
  std::printf("  %-48s %9.0f ms (%.0f MB)\n", "1,000,000 x 10 result, submit to last byte", ours[1],
              static_cast<double>(bytes) / 1e6);
  std::printf("  %-48s %9.0f ms\n", "sqlite3 -json of the same rows to /dev/null", cli[1]);
  std::printf("  %-48s %9.2f x\n", "ratio", ours[1] / cli[1]);
  // Both peaks are KiB divided by 1024.
  std::printf("  %-48s %9.0f MB (before the results: %.0f MB)\n", "peak server memory",
              static_cast<double>(after) / 1024, static_cast<double>(before) / 1024);

  // SIGTERM then waitpid, so the server has exited before its data directory is removed.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  fs::remove_all(root);
  return 0;
}
