// Imports: a 1,000,000-row x 10-column CSV loaded into a new table through the server (upload,
// then the task), beside the sqlite3 shell's .import of the same file into a fresh table; the
// server's peak memory; and the time to the first rows of a 1 GB CSV through the reader.
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "bench_server_process.h"
#include "import/readers.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr int kRows = 1000000;

void write_csv(const fs::path& file, std::uint64_t min_bytes, int rows) {
  std::ofstream out(file, std::ios::binary);
  out << "id,a,b,c,x,y,z,name,city,note\n";
  std::uint64_t written = 0;
  char line[256];
  for (int i = 0; rows > 0 ? i < rows : written < min_bytes; ++i) {
    int n = std::snprintf(line, sizeof line,
                          "%d,%d,%d,%d,%.3f,%.4f,%.2f,name %d,city %d,\"note, with comma %d\"\n", i,
                          i % 97, i * 7 % 1000, i % 13, i * 0.125, i / 3.0, i % 1000 / 7.0, i,
                          i % 500, i);
    out.write(line, n);
    written += static_cast<std::uint64_t>(n);
  }
}

std::uint64_t peak_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}

std::uint64_t rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}

}  // namespace

int main() {
  fs::path root = fs::temp_directory_path() / ("bench-imports-" + std::to_string(getpid()));
  fs::create_directories(root / "data");
  fs::path csv = root / "rows.csv";
  write_csv(csv, 0, kRows);
  const auto csv_size = fs::file_size(csv);
  std::printf("CSV: %d rows x 10 columns, %.1f MiB\n", kRows, csv_size / 1048576.0);
  const std::string ddl =
      "CREATE TABLE rows (id BIGINT, a BIGINT, b BIGINT, c BIGINT, x DOUBLE, y DOUBLE, z DOUBLE, "
      "name STRING, city STRING, note STRING)";

  // The sqlite3 shell, typed table, the same file.
  {
    fs::path db = root / "shell.db";
    std::string cmd = "sqlite3 " + db.string() + " \"" +
                      "CREATE TABLE rows (id INTEGER, a INTEGER, b INTEGER, c INTEGER, x REAL, y "
                      "REAL, z REAL, name TEXT, city TEXT, note TEXT)\" "
                      "\".mode csv\" \".import --skip 1 " +
                      csv.string() + " rows\"";
    auto t = bench::Clock::now();
    if (std::system(cmd.c_str()) != 0) std::printf("sqlite3 shell failed\n");
    double ms = bench::ms_since(t);
    std::printf("sqlite3 .import: %.0f ms, %.0f rows/s\n", ms, kRows / (ms / 1000));
  }

  int port = 0;
  pid_t pid = bench::start_server(root / "data", port);
  if (pid < 0) return 1;
  httplib::Client client("localhost", port);
  client.set_read_timeout(600, 0);
  client.set_write_timeout(600, 0);
  auto conn = client.Post("/api/v1/connections",
                          Json{{"name", "b"}, {"endpoint", "local://bench"}, {"project", "lab"},
                               {"accessKeyId", "k"}, {"accessKeySecret", "s"}}
                              .dump(),
                          "application/json");
  std::string conn_id = Json::parse(conn->body)["data"]["id"];
  const auto before = rss_kib(pid);

  std::string bytes;
  {
    std::ifstream in(csv, std::ios::binary);
    bytes.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  auto t0 = bench::Clock::now();
  httplib::MultipartFormDataItems items = {{"file", bytes, "rows.csv", "text/csv"}};
  auto up = client.Post("/api/v1/import/upload", items);
  double upload_ms = bench::ms_since(t0);
  bytes.clear();
  bytes.shrink_to_fit();
  std::string file_id = Json::parse(up->body)["data"]["fileId"];

  auto t1 = bench::Clock::now();
  auto task = client.Post("/api/v1/import/tasks",
                          Json{{"fileId", file_id}, {"fileName", "rows.csv"}, {"fileType", "csv"},
                               {"targetProject", "lab"}, {"targetTable", "rows"},
                               {"importMode", "new_table"}, {"ddl", ddl}, {"connectionId", conn_id}}
                              .dump(),
                          "application/json");
  std::string id = Json::parse(task->body)["data"]["id"];
  std::string status;
  while (status != "completed" && status != "failed") {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto list = client.Get("/api/v1/import/tasks");
    for (const auto& t : Json::parse(list->body)["data"])
      if (t["id"] == id) status = t["status"];
  }
  double task_ms = bench::ms_since(t1);
  std::printf("server upload: %.0f ms (%.0f MiB/s)\n", upload_ms,
              csv_size / 1048576.0 / (upload_ms / 1000));
  std::printf("server import task (%s): %.0f ms, %.0f rows/s\n", status.c_str(), task_ms,
              kRows / (task_ms / 1000));
  std::printf("server memory: %.0f MiB before, peak %.0f MiB\n", before / 1024.0,
              peak_kib(pid) / 1024.0);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);

  // Preview: the reader's first 21 rows of a 1 GB file, as the preview endpoint reads them.
  fs::path big = root / "big.csv";
  write_csv(big, std::uint64_t{1} << 30, 0);
  auto t2 = bench::Clock::now();
  auto reader = dravik::imports::open_reader(big, dravik::imports::Format::Csv);
  dravik::imports::Row row;
  int got = 0;
  while (reader && got < 21 && reader.value()->next(row).value()) ++got;
  std::printf("preview of a %.2f GiB CSV: %d rows in %.1f ms\n",
              fs::file_size(big) / 1073741824.0, got, bench::ms_since(t2));
  fs::remove_all(root);
  return 0;
}
