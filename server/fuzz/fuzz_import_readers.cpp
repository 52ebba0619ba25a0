// libFuzzer target: the import readers. The same bytes as delimited text read from memory, as a
// workbook file, and as a Parquet file read both from memory and from a file (the platform
// layer's random-access reads). Every input must end in rows or a clear error, and the Parquet
// reader must give the same rows whichever way the bytes come; the sanitizers catch the rest.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "import/readers.h"
#include "platform/platform.h"

namespace {

using dravik::imports::Row;
using dravik::imports::RowReader;

// The rows a reader gives (at most a bounded number), and whether it ended in an error.
struct Drained {
  bool opened = false;
  bool failed = false;
  std::vector<Row> rows;
};

Drained drain(dravik::Result<std::unique_ptr<RowReader>> reader) {
  Drained out;
  if (!reader) return out;
  out.opened = true;
  Row row;
  for (int i = 0; i < 100000; ++i) {
    auto more = reader.value()->next(row);
    if (!more) {
      out.failed = true;
      break;
    }
    if (!more.value()) break;
    if (out.rows.size() < 1000) out.rows.push_back(row);
  }
  return out;
}

const std::filesystem::path& scratch_file() {
  static const std::filesystem::path p =
      std::filesystem::temp_directory_path() / dravik::platform::unique_temp_name("fuzz-import");
  return p;
}

// Written plainly: flushing every input to the disk would make the fuzzer wait on it.
void write_scratch(const std::string& bytes) {
  std::ofstream out(scratch_file(), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) {
    std::fprintf(stderr, "cannot write the scratch file %s\n", scratch_file().c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  dravik::imports::ReaderLimits limits;
  limits.max_record_bytes = 1 << 16;
  limits.max_xlsx_uncompressed = 1 << 22;
  limits.max_xlsx_entries = 64;
  limits.max_parquet_footer_bytes = 1 << 20;
  limits.max_parquet_metadata_values = 1 << 16;
  limits.max_parquet_columns = 256;
  limits.max_parquet_page_bytes = 1 << 22;
  limits.max_parquet_dictionary = 1 << 16;
  drain(dravik::imports::open_delimited(dravik::imports::memory_source(bytes), limits));
  write_scratch(bytes);
  drain(dravik::imports::open_xlsx_file(scratch_file(), limits));
  const Drained from_file = drain(dravik::imports::open_parquet_file(scratch_file(), limits));
  const Drained from_memory = drain(dravik::imports::open_parquet_memory(std::move(bytes), limits));
  if (from_file.opened != from_memory.opened || from_file.failed != from_memory.failed ||
      from_file.rows != from_memory.rows) {
    std::fprintf(stderr, "property failed: a Parquet file read from disk and from memory differ\n");
    std::abort();
  }
  return 0;
}
