// Catalog figures of the local warehouse as the workbench sees them: the first catalog page and
// load-more pages over a schema of 10,000 tables, the columns of a 500-column table, all through
// a real server on loopback; and how long building the sample warehouse takes.
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "sample/sample_data.h"
#include "store/sqlite.h"
#include "warehouse/local_engine.h"

#include "bench_server_process.h"

namespace fs = std::filesystem;
using bench::Clock;
using bench::ms_since;
using bench::start_server;
using Json = nlohmann::json;
using namespace dravik;

namespace {

// Summary of one sample set, in milliseconds.
struct Stats {
  double p50, p95, max;
};

// Sorts its own copy and picks index q*(n-1) rounded down: 100 samples give p50 at index 49 and
// p95 at 94; 3 samples give both at index 1 and max at index 2.
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[static_cast<std::size_t>(q * (v.size() - 1))]; };
  return {at(0.5), at(0.95), v.back()};
}

void print(const char* what, const Stats& s) {
  std::printf("  %-48s p50 %7.2f ms   p95 %7.2f ms   max %7.2f ms\n", what, s.p50, s.p95, s.max);
}

// Logs the error under the given label and returns whether the status is ok, so calls chain with
// ||.
bool check(const Status& s, const char* what) {
  if (!s) std::fprintf(stderr, "%s: %s\n", what, s.error().message.c_str());
  return s.ok();
}

// The warehouse to browse: 10,000 tables in schema `big`, one table of 500 columns in `default`.
bool build_catalog_warehouse(const fs::path& data_dir) {
  // Warehouse bench under data_dir/warehouses; schema big of project p lives in its own file
  // big.db, opened directly below.
  auto wh = warehouse::LocalWarehouse::open(data_dir / "warehouses", "bench");
  if (!wh || !check(wh.value()->ensure_project("p"), "project") ||
      !check(wh.value()->create_schema("p", "big", "10,000 tables"), "schema"))
    return false;
  auto db = sql::Database::open(data_dir / "warehouses/bench/p/big.db");
  if (!db) return false;
  // All 10,000 creations run in one transaction; the first failing create_table returns its
  // status, ending the loop, and that status comes back as made.
  auto made = sql::in_transaction(db.value(), [&]() -> Status {
    for (int i = 0; i < 10000; ++i) {
      char name[32];
      // Zero-padded to five digits, so names run from fact_00000 to fact_09999 and sort in numeric
      // order.
      std::snprintf(name, sizeof name, "fact_%05d", i);
      warehouse::TableInfo t{name,
                             "table number " + std::to_string(i),
                             {{"id", "BIGINT", ""}, {"value", "STRING", ""}},
                             {},
                             30,
                             0};
      // Every tenth table, 1,000 in all, gets a ds partition column.
      if (i % 10 == 0) t.partition_columns.push_back({"ds", "STRING", "day"});
      if (auto s = warehouse::local::create_table(db.value(), "main", t); !s) return s;
    }
    return {};
  });
  if (!check(made, "10,000 tables")) return false;
  auto def = sql::Database::open(data_dir / "warehouses/bench/p/default.db");
  if (!def) return false;
  // Columns start empty and are filled below; with ds as partition column the listing holds 501
  // entries.
  warehouse::TableInfo wide{"wide_500", "500 columns", {}, {{"ds", "STRING", "day"}}, {}, 0};
  for (int i = 0; i < 500; ++i)
    wide.columns.push_back({"col_" + std::to_string(i), i % 3 ? "STRING" : "BIGINT",
                            "column number " + std::to_string(i)});
  // Written to default.db without a transaction.
  return check(warehouse::local::create_table(def.value(), "main", wide), "500 columns");
}

// Times `runs` GETs of one path, checking every answer is a success.
std::vector<double> time_get(httplib::Client& c, const std::string& path, const httplib::Headers& h,
                             int runs, std::size_t& bytes) {
  std::vector<double> out;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    auto r = c.Get(path, h);
    // Time is taken before the answer is checked, so checking is not counted.
    double ms = ms_since(t);
    if (!r || r->status != 200) {
      std::fprintf(stderr, "GET %s failed\n", path.c_str());
      // Any missing or non-200 answer ends the whole program.
      std::exit(1);
    }
    // bytes ends up holding the size of the last answer.
    bytes = r->body.size();
    out.push_back(ms);
  }
  return out;
}

}  // namespace

int main() {
  fs::path root = fs::temp_directory_path() / ("korvane-bench-server-" + std::to_string(getpid()));
  fs::create_directories(root);

  std::printf("sample warehouse generation (orders 500,000 rows, 245 tables):\n");
  std::vector<double> gen;
  for (int i = 0; i < 3; ++i) {
    auto t = Clock::now();
    // Each run writes its own directory, removed after the clock is read so deletion is not
    // counted.
    auto sum = sample::generate_demo_project(root / ("sample-" + std::to_string(i)));
    if (!sum) {
      std::fprintf(stderr, "generation failed: %s\n", sum.error().message.c_str());
      return 1;
    }
    gen.push_back(ms_since(t));
    fs::remove_all(root / ("sample-" + std::to_string(i)));
  }
  print("generate the demo project (3 runs)", stats(gen));

  fs::path data = root / "data";
  auto t = Clock::now();
  if (!build_catalog_warehouse(data)) return 1;
  std::printf("catalog warehouse built in %.0f ms\n", ms_since(t));

  int port = 0;
  pid_t pid = start_server(data, port);
  if (pid < 0) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }
  httplib::Client c("localhost", port);
  bench::admit(c, data);
  // Keep-alive reuses one TCP connection, so timed requests do not include connecting.
  c.set_keep_alive(true);
  Json body = {{"name", "bench"},
               {"endpoint", "local://bench"},
               {"project", "p"},
               {"accessKeyId", "bench"},
               {"accessKeySecret", "bench"}};
  auto created = c.Post("/api/v1/connections", body.dump(), "application/json");
  if (!created || created->status != 200) {
    std::fprintf(stderr, "cannot create the connection\n");
    kill(pid, SIGTERM);
    return 1;
  }
  // Catalog requests carry only the connection id header.
  httplib::Headers h = {{"X-Connection-Id", Json::parse(created->body)["data"]["id"]}};

  std::printf("catalog over loopback (schema of 10,000 tables, 200 per page, 100 runs each):\n");
  std::size_t bytes = 0;
  // Five untimed requests first; their byte count is overwritten by the timed runs.
  time_get(c, "/api/v1/catalog?project=p", h, 5, bytes);  // warm the connection and caches
  print("GET /catalog (tree with first pages)",
        stats(time_get(c, "/api/v1/catalog?project=p", h, 100, bytes)));
  std::printf("  %-48s %zu bytes\n", "  answer size", bytes);
  // At 200 per page, offset 200 is the second page, 5000 the middle and 9800 the last full page of
  // the 10,000 tables.
  for (int offset : {200, 5000, 9800}) {
    std::string path =
        "/api/v1/catalog/tables?project=p&schema=big&pageSize=200&offset=" + std::to_string(offset);
    std::string label = "GET /catalog/tables offset " + std::to_string(offset);
    print(label.c_str(), stats(time_get(c, path, h, 100, bytes)));
  }
  print("GET /tables/wide_500/columns (500 + partition)",
        stats(time_get(c, "/api/v1/tables/wide_500/columns?project=p&schema=default", h, 100,
                       bytes)));
  std::printf("  %-48s %zu bytes\n", "  answer size", bytes);

  // Reaps the server before its data directory is removed.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  fs::remove_all(root);
  return 0;
}
