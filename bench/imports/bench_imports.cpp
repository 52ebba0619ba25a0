// Imports through the server: a 1,000,000-row x 10-column CSV (beside the sqlite3 shell's
// .import of the same file into a fresh table), the same rows as a Parquet file written by
// arrow-rs (argv[1], made by make-parquet.mjs), and an xlsx sheet; each into a new table on a
// fresh server, with that server's peak memory. Then the time to the first rows of a 1 GB CSV.
//
// Every request has a deadline and every answer is checked: a step that fails or stalls ends
// the run with a message instead of waiting for ever.
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "bench_server_process.h"
#include "import/readers.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Row count for the CSV, the sqlite3 shell import and, through make-parquet.mjs, the Parquet file.
constexpr int kRows = 1000000;
// Sent with each task to create the target table; the shell run uses its own SQLite types for the
// same columns.
constexpr const char* kDdl =
    "CREATE TABLE rows (id BIGINT, a BIGINT, b BIGINT, c BIGINT, x DOUBLE, y DOUBLE, z DOUBLE, "
    "name STRING, city STRING, note STRING)";

// Writes the first nine fields, each followed by `sep`, and answers the length snprintf reports;
// the caller appends the note. For i=10 and ',': "10,10,70,10,1.250,3.3333,1.43,name 10,city 10,".
int row_text(char* line, std::size_t cap, int i, char sep) {
  return std::snprintf(line, cap, "%d%c%d%c%d%c%d%c%.3f%c%.4f%c%.2f%cname %d%ccity %d%c", i, sep,
                       i % 97, sep, i * 7 % 1000, sep, i % 13, sep, i * 0.125, sep, i / 3.0, sep,
                       i % 1000 / 7.0, sep, i, sep, i % 500, sep);
}

// With rows > 0 it writes exactly that many rows. With rows == 0 it writes until at least
// min_bytes, overshooting by at most one line.
void write_csv(const fs::path& file, std::uint64_t min_bytes, int rows) {
  std::ofstream out(file, std::ios::binary);
  out << "id,a,b,c,x,y,z,name,city,note\n";
  std::uint64_t written = 0;
  char line[256];
  for (int i = 0; rows > 0 ? i < rows : written < min_bytes; ++i) {
    int n = row_text(line, sizeof line, i, ',');
    // The note is quoted because it contains a comma, so every CSV reader in the run must handle
    // quoting.
    n += std::snprintf(line + n, sizeof line - n, "\"note, with comma %d\"\n", i);
    out.write(line, n);
    written += static_cast<std::uint64_t>(n);
  }
}

// A workbook of `rows` rows: numbers as numbers, texts as inline strings.
bool write_xlsx(const fs::path& file, int rows) {
  // The whole sheet is built as one string in memory; the header row is inline strings.
  std::string sheet = "<worksheet><sheetData><row>";
  for (const char* h : {"id", "a", "b", "c", "x", "y", "z", "name", "city", "note"})
    sheet += std::string("<c t=\"inlineStr\"><is><t>") + h + "</t></is></c>";
  sheet += "</row>";
  char buf[512];
  for (int i = 0; i < rows; ++i) {
    // Number cells have no type attribute, so they are read as numbers. Text cells are inline
    // strings, the same values as the CSV.
    std::snprintf(buf, sizeof buf,
                  "<row><c><v>%d</v></c><c><v>%d</v></c><c><v>%d</v></c><c><v>%d</v></c>"
                  "<c><v>%.3f</v></c><c><v>%.4f</v></c><c><v>%.2f</v></c>"
                  "<c t=\"inlineStr\"><is><t>name %d</t></is></c>"
                  "<c t=\"inlineStr\"><is><t>city %d</t></is></c>"
                  "<c t=\"inlineStr\"><is><t>note, with comma %d</t></is></c></row>",
                  i, i % 97, i * 7 % 1000, i % 13, i * 0.125, i / 3.0, i % 1000 / 7.0, i, i % 500,
                  i);
    sheet += buf;
  }
  sheet += "</sheetData></worksheet>";
  static const std::string workbook =
      R"(<workbook xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)";
  static const std::string rels =
      R"(<Relationships><Relationship Id="rId1" Type="worksheet" Target="worksheets/sheet1.xml"/></Relationships>)";
  int err = 0;
  // ZIP_TRUNCATE replaces any workbook left from an earlier run.
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) return false;
  auto add = [&](const char* name, const std::string& text) {
    // freep 0 means libzip neither frees nor copies the text. It reads the buffers at zip_close,
    // so `sheet` and the static strings must live until then, as they do.
    zip_source_t* src = zip_source_buffer(z, text.data(), text.size(), 0);
    return src && zip_file_add(z, name, src, ZIP_FL_OVERWRITE) >= 0;
  };
  bool ok = add("xl/workbook.xml", workbook) && add("xl/_rels/workbook.xml.rels", rels) &&
            add("xl/worksheets/sheet1.xml", sheet);
  // zip_close writes the archive, so it must succeed as well as every add.
  return zip_close(z) == 0 && ok;
}

// Answers a kB field of /proc/<pid>/status such as VmRSS or VmHWM, or 0 if it is absent. stoull
// skips the leading spaces and stops before " kB".
std::uint64_t status_kib(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()));
  return 0;
}

// Ends the whole run with status 1 and a message on stdout.
[[noreturn]] void give_up(const std::string& what) {
  std::printf("benchmark stopped: %s\n", what.c_str());
  std::exit(1);
}

// The `data` of an answer that must have succeeded.
Json data_of(const httplib::Result& r, const char* step) {
  if (!r) give_up(std::string(step) + ": no answer (" + httplib::to_string(r.error()) + ")");
  Json body = Json::parse(r->body, nullptr, false);
  if (r->status != 200 || !body.is_object() || !body.value("success", false))
    give_up(std::string(step) + ": status " + std::to_string(r->status) + ", " +
            r->body.substr(0, 300));
  return body["data"];
}

// Times in ms and memory in kB of one import; `rows` is the count the task reports.
struct Outcome {
  double upload_ms = 0, task_ms = 0;
  std::uint64_t rss_before_kib = 0, peak_kib = 0;
  std::int64_t rows = 0;
};

// One import on a fresh server: upload, task into a new table, wait until it ends.
Outcome import_on_fresh_server(const fs::path& root, const fs::path& file, const std::string& name,
                               const std::string& type) {
  // Each server in a folder of its own: the start reads the port from a log beside the data
  // directory, and a log shared with the previous server would still name that one's port.
  const fs::path data = root / type / "data";
  fs::create_directories(data);
  int port = 0;
  // start_server answers only after the port is logged, and the access token is written before the
  // server listens, so admit can read it right away.
  pid_t pid = bench::start_server(data, port);
  if (pid < 0) give_up("the server did not start");
  httplib::Client client("localhost", port);
  bench::admit(client, data);
  client.set_connection_timeout(10, 0);
  client.set_read_timeout(120, 0);
  client.set_write_timeout(120, 0);
  Json conn = data_of(client.Post("/api/v1/connections",
                                  Json{{"name", "b"},
                                       {"endpoint", "local://bench"},
                                       {"project", "lab"},
                                       {"accessKeyId", "k"},
                                       {"accessKeySecret", "s"}}
                                      .dump(),
                                  "application/json"),
                      "create the connection");
  Outcome o;
  // Resident memory after start-up and connection, before any import work.
  o.rss_before_kib = status_kib(pid, "VmRSS");
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    // The file is read into memory before the clock starts, so disk reads are not part of the
    // upload time.
    bytes.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  auto t0 = bench::Clock::now();
  httplib::MultipartFormDataItems items = {{"file", bytes, name, "application/octet-stream"}};
  Json up = data_of(client.Post("/api/v1/import/upload", items), "upload");
  o.upload_ms = bench::ms_since(t0);
  // Frees the benchmark's own copy before the task runs.
  bytes.clear();
  bytes.shrink_to_fit();

  auto t1 = bench::Clock::now();
  // Creates a new table "rows" from the uploaded file id with kDdl, through the connection made
  // above.
  Json task = data_of(client.Post("/api/v1/import/tasks",
                                  Json{{"fileId", up["fileId"]},
                                       {"fileName", name},
                                       {"fileType", type},
                                       {"targetProject", "lab"},
                                       {"targetTable", "rows"},
                                       {"importMode", "new_table"},
                                       {"ddl", kDdl},
                                       {"connectionId", conn["id"]}}
                                      .dump(),
                                  "application/json"),
                      "create the task");
  const std::string id = task["id"];
  Json state;
  // Checked before each poll, so a stalled task ends the run after 15 minutes.
  const auto deadline = bench::Clock::now() + std::chrono::minutes(15);
  while (true) {
    if (bench::Clock::now() > deadline) give_up("the " + type + " task did not end in 15 minutes");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The whole task list is fetched on each poll and ours is picked by id.
    for (const auto& t : data_of(client.Get("/api/v1/import/tasks"), "list the tasks"))
      if (t["id"] == id) state = t;
    // Still not an object if the id was never in the list.
    if (!state.is_object()) give_up("the task vanished from the list");
    if (state["status"] == "failed") give_up("the " + type + " task failed: " + state.dump());
    if (state["status"] == "completed") break;
  }
  o.task_ms = bench::ms_since(t1);
  o.rows = state.value("rowsImported", std::int64_t{0});
  // VmHWM is read before the kill and covers the server's whole life, start-up included.
  o.peak_kib = status_kib(pid, "VmHWM");
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return o;
}

// MiB/s is size / 1,048,576 over upload seconds: 100 MiB in 2000 ms prints 50. Rows/s uses the
// task time.
void report(const char* what, const Outcome& o, std::uint64_t size) {
  std::printf(
      "%s: upload %.0f ms (%.0f MiB/s); task %.0f ms, %.0f rows/s (%lld rows); server memory "
      "%.0f MiB before, peak %.0f MiB\n",
      what, o.upload_ms, size / 1048576.0 / (o.upload_ms / 1000), o.task_ms,
      o.rows / (o.task_ms / 1000), static_cast<long long>(o.rows), o.rss_before_kib / 1024.0,
      o.peak_kib / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path root = fs::temp_directory_path() / ("bench-imports-" + std::to_string(getpid()));
  fs::create_directories(root);
  const fs::path csv = root / "rows.csv";
  // Exactly kRows rows; min_bytes is unused in that mode.
  write_csv(csv, 0, kRows);
  const auto csv_size = fs::file_size(csv);
  std::printf("CSV: %d rows x 10 columns, %.1f MiB\n", kRows, csv_size / 1048576.0);

  {  // The sqlite3 shell, typed table, the same file.
    const fs::path db = root / "shell.db";
    // Creates a typed table, switches to CSV mode and imports while skipping the header line; both
    // paths are single-quoted for the shell.
    const std::string cmd =
        "sqlite3 '" + db.string() +
        "' 'CREATE TABLE rows (id INTEGER, a INTEGER, b INTEGER, c INTEGER, x REAL, y REAL, z "
        "REAL, name TEXT, city TEXT, note TEXT)' '.mode csv' '.import --skip 1 " +
        csv.string() + " rows'";
    auto t = bench::Clock::now();
    // A non-zero exit of the shell stops the run.
    if (std::system(cmd.c_str()) != 0) give_up("the sqlite3 shell failed");
    const double ms = bench::ms_since(t);
    std::printf("sqlite3 .import: %.0f ms, %.0f rows/s\n", ms, kRows / (ms / 1000));
  }
  report("server CSV", import_on_fresh_server(root, csv, "rows.csv", "csv"), csv_size);

  // The Parquet step runs only when argv[1] names an existing file.
  if (argc > 1 && fs::exists(argv[1])) {
    const auto size = fs::file_size(argv[1]);
    std::printf("Parquet (arrow-rs, dictionary + Snappy): %.1f MiB\n", size / 1048576.0);
    report("server Parquet", import_on_fresh_server(root, argv[1], "rows.parquet", "parquet"),
           size);
  }

  const char* xlsx_rows_env = std::getenv("IMPORT_BENCH_XLSX_ROWS");
  // IMPORT_BENCH_XLSX_ROWS sets the sheet size; without it, 200,000 rows.
  const int xlsx_rows = xlsx_rows_env ? std::atoi(xlsx_rows_env) : 200000;
  const fs::path xlsx = root / "rows.xlsx";
  if (!write_xlsx(xlsx, xlsx_rows)) give_up("the workbook could not be written");
  std::printf("xlsx: %d rows x 10 columns, %.1f MiB\n", xlsx_rows, fs::file_size(xlsx) / 1048576.0);
  report("server xlsx", import_on_fresh_server(root, xlsx, "rows.xlsx", "excel"),
         fs::file_size(xlsx));
  // The 1M-row CSV is removed before the 1 GB file is written.
  fs::remove(csv);

  // Preview: the reader's first 21 rows of a 1 GB file, as the preview endpoint reads them.
  const fs::path big = root / "big.csv";
  // Size mode: at least 1 GiB of rows.
  write_csv(big, std::uint64_t{1} << 30, 0);
  auto t2 = bench::Clock::now();
  // The reader runs in this process, not through the server. The time covers opening the file and
  // reading the rows.
  auto reader = dravik::imports::open_reader(big, dravik::imports::Format::Csv);
  if (!reader) give_up("the 1 GB CSV cannot be read: " + reader.error().message);
  dravik::imports::Row row;
  int got = 0;
  // Stops after 21 rows, or earlier at end of input or on a read error.
  while (got < 21) {
    auto more = reader.value()->next(row);
    if (!more || !more.value()) break;
    ++got;
  }
  std::printf("preview of a %.2f GiB CSV: %d rows in %.1f ms\n", fs::file_size(big) / 1073741824.0,
              got, bench::ms_since(t2));
  fs::remove_all(root);
  return 0;
}
