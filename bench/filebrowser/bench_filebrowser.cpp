// File storage volumes over HTTP: listing a folder of 100,000 entries and uploading 1 GB.
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench_server_process.h"
#include "filebrowser/volumes.h"
#include "store/sqlite.h"
#include "warehouse/local_engine.h"
#include "warehouse/names.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// The same count names the files file-000000.txt to file-099999.txt; zero padding makes name order
// match number order.
constexpr int kEntries = 100'000;
// 1 << 30 = 1,073,741,824 bytes. The report counts this as 1024 MB.
constexpr std::size_t kUploadBytes = std::size_t{1} << 30;

// VmHWM is the process's peak resident size in kB as /proc reports it. The answer is 0 if the line
// is absent, for example once the process has gone.
long peak_kib(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// The server with a body limit above the upload's size.
pid_t start(const fs::path& data_dir, int& port) {
  // The log sits beside the data directory; the port is read from its "(port " line.
  fs::path out = data_dir.parent_path() / "server.out";
  // Flushed first so the child does not write this process's buffered output a second time.
  std::fflush(stdout);
  // Same start as bench::start_server, with one extra flag: a 2 GiB body limit, above the 1 GiB
  // file plus the multipart head and tail.
  pid_t pid = fork();
  if (pid == 0) {
    std::freopen(out.c_str(), "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::string dir = "--data-dir=" + data_dir.string();
    execl(DRAVIK_SERVER_EXE, DRAVIK_SERVER_EXE, "--server.port=0", dir.c_str(), "--no-sample-data",
          "--max-body-bytes=2147483648", static_cast<char*>(nullptr));
    _exit(127);
  }
  // 1000 polls of 10 ms, about ten seconds, before the child is killed and -1 answered.
  for (int i = 0; i < 1000; ++i) {
    std::ifstream f(out);
    std::string line;
    while (std::getline(f, line))
      if (auto p = line.find("(port "); p != std::string::npos) {
        port = std::atoi(line.c_str() + p + 6);
        return pid;
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  return -1;
}

// A volume fs_big whose top folder holds 100,000 files, written before the server starts.
void build_volume(const fs::path& data_dir) {
  // Opens or creates the warehouse "bench" and project "files". Any failure during setup aborts,
  // because the figures would be meaningless.
  auto wh = dravik::warehouse::LocalWarehouse::open(data_dir / "warehouses", "bench");
  if (!wh || !wh.value()->ensure_project("files")) std::abort();
  auto volumes = dravik::filebrowser::Volumes::open(wh.value(), "files");
  if (!volumes || !volumes.value()->create_root("big", dravik::filebrowser::Mode::Managed))
    std::abort();
  // Writes the rows straight into the project's database file, one path under the warehouse
  // directory, instead of going through the volume API one file at a time.
  auto db = dravik::sql::Database::open(data_dir / "warehouses/bench/files/default.db");
  if (!db) std::abort();
  (void)db.value().exec("BEGIN");
  // Every row sits in the top folder (parent ''), has size 1 and version 1, and has no blob.
  auto st = db.value().prepare(
      "INSERT INTO fs_big (path, parent, name, entry_type, size_bytes, mime_type, blob_ref, "
      "version, updated_at_ms) VALUES (?, '', ?, 'file', 1, 'text/plain', NULL, 1, 0)");
  for (int i = 0; i < kEntries; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "file-%06d.txt", i);
    // Reset before rebinding, and each insert must end with SQLITE_DONE or setup aborts.
    sqlite3_reset(st.value().raw());
    st.value().bind(1, std::string_view(name)).bind(2, std::string_view(name));
    if (st.value().step() != SQLITE_DONE) std::abort();
  }
  (void)db.value().exec("COMMIT");
}

// Index p*(n-1), truncated. With 200 samples, p50 picks index 99 (from 99.5) and p95 picks index
// 189 (from 189.05). The copy is sorted, not the caller's vector.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main() {
  fs::path root = fs::temp_directory_path() / ("korvane-bench-fb-" + std::to_string(getpid()));
  fs::create_directories(root / "data");
  // The volume is filled before the server starts, so the server sees the 100,000 rows from its
  // first request.
  build_volume(root / "data");
  int port = 0;
  pid_t pid = start(root / "data", port);
  if (pid < 0) return 1;
  httplib::Client client("localhost", port);
  // Ten-minute timeouts so that a 1 GB upload and its answer are not cut off.
  client.set_read_timeout(600);
  client.set_write_timeout(600);
  auto created = client.Post("/api/v1/connections",
                             Json{{"name", "bench"},
                                  {"endpoint", "local://bench"},
                                  {"project", "files"},
                                  {"accessKeyId", "id"},
                                  {"accessKeySecret", "secret"}}
                                 .dump(),
                             "application/json");
  if (!created || created->status != 200) return 1;
  // The connection id is needed on every file-browser request below.
  std::string conn = Json::parse(created->body)["data"]["id"];
  const std::string list =
      "/api/v1/file-browser/entries?rootId=fs_big&parentPath=&project=files"
      "&connectionId=" +
      conn;

  std::vector<double> first, deep;
  // Each iteration times the first page and then a keyset page that starts after file-090000.txt,
  // checking both for 200.
  for (int i = 0; i < 200; ++i) {
    auto t = bench::Clock::now();
    auto r = client.Get(list);
    if (!r || r->status != 200) return 1;
    first.push_back(bench::ms_since(t));
    t = bench::Clock::now();
    r = client.Get(list + "&afterEntryType=file&afterName=file-090000.txt");
    if (!r || r->status != 200) return 1;
    deep.push_back(bench::ms_since(t));
  }
  std::printf("  %-48s %6.2f ms p50, %6.2f ms p95\n", "first page of 100,000 entries (200 rows)",
              percentile(first, 0.5), percentile(first, 0.95));
  std::printf("  %-48s %6.2f ms p50, %6.2f ms p95\n", "page after the 90,000th entry",
              percentile(deep, 0.5), percentile(deep, 0.95));

  (void)client.Post("/api/v1/file-browser/create-root",
                    Json{{"connectionId", conn}, {"project", "files"}, {"storeName", "up"}}.dump(),
                    "application/json");
  // Peak memory before the upload, printed beside the peak after it.
  long before = peak_kib(pid);
  // The manifest ties the single file part (index 0) to big.bin in the top folder of fs_up.
  Json manifest{{"rootId", "fs_up"},
                {"parentPath", ""},
                {"connectionId", conn},
                {"project", "files"},
                {"entries", Json::array({{{"relativePath", "big.bin"}, {"index", 0}}})}};
  const std::string boundary = "----korvane-bench";
  // The multipart head holds the manifest part and the header of the file part; the file bytes
  // follow it, and the tail closes the boundary.
  std::string head = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"manifest\"\r\n\r\n" +
                     manifest.dump() + "\r\n--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"big.bin\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n";
  std::string tail = "\r\n--" + boundary + "--\r\n";
  // One 1 MiB patterned block, sent again and again, so the 1 GB body is never held in memory.
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) ^ (i >> 7));
  // Exact Content-Length, e.g. head + 1,073,741,824 + tail bytes; the provider must produce
  // exactly this much.
  const std::size_t total = head.size() + kUploadBytes + tail.size();
  auto t = bench::Clock::now();
  auto r = client.Post(
      "/api/v1/file-browser/upload", {{"X-Connection-Id", conn}}, total,
      [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        // The provider is called with the count of bytes already sent. It first writes what is
        // left of the head.
        if (offset < head.size()) return sink.write(head.data() + offset, head.size() - offset);
        std::size_t body = offset - head.size();
        if (body < kUploadBytes) {
          // 1 GiB is exactly 1024 blocks of 1 MiB, so each write here is a full block.
          std::size_t n = std::min(block.size(), kUploadBytes - body);
          return sink.write(block.data(), n);
        }
        // Position within the tail once all file bytes are out.
        std::size_t at = body - kUploadBytes;
        return sink.write(tail.data() + at, tail.size() - at);
      },
      "multipart/form-data; boundary=" + boundary);
  if (!r || r->status != 200) {
    std::printf("upload failed: %s\n", r ? r->body.c_str() : "no answer");
    return 1;
  }
  // `sent` ends at the HTTP answer; `filed` ends when the upload task reports completed.
  double sent = bench::ms_since(t);
  std::string task = Json::parse(r->body)["data"]["taskId"];
  // Polls every 20 ms without a deadline. Any status other than running or completed ends the run
  // with 1.
  for (;;) {
    auto s = client.Get("/api/v1/file-browser/upload-status?taskId=" + task);
    if (!s) return 1;
    std::string status = Json::parse(s->body)["data"]["status"];
    if (status == "completed") break;
    if (status != "running") return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  double filed = bench::ms_since(t);
  // 1024 MB over the seconds to `filed`: 4 s prints 256 MB/s.
  std::printf("  %-48s %6.0f MB/s (received in %.1f s, filed in %.1f s)\n",
              "upload of 1 GB in one file", 1024.0 / (filed / 1000.0), sent / 1000.0,
              filed / 1000.0);
  std::printf("  %-48s %6ld MB (before the upload: %ld MB)\n", "peak server memory",
              peak_kib(pid) / 1024, before / 1024);
  // The server is stopped and reaped before its data is removed.
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  fs::remove_all(root);
  return 0;
}
