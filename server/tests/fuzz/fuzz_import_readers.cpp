// Fuzz target of the import readers: delimited text read from memory, the same bytes as a
// workbook file, and as a Parquet file. Every input must end in rows or a clear error; the
// sanitizers catch the rest.
//
// Built with libFuzzer (clang -fsanitize=fuzzer) this is an ordinary fuzz target. Built without
// it, the main below mutates a few seed inputs for FUZZ_SECONDS (default 10), which is how the
// test suite runs it under the address and undefined-behaviour sanitizers.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "import/readers.h"

namespace {

void drain(dravik::Result<std::unique_ptr<dravik::imports::RowReader>> reader) {
  if (!reader) return;
  dravik::imports::Row row;
  for (int i = 0; i < 100000; ++i) {
    auto more = reader.value()->next(row);
    if (!more || !more.value()) return;
  }
}

std::filesystem::path scratch_file() {
  static const std::filesystem::path p = std::filesystem::temp_directory_path() /
                                         ("fuzz-import-" + std::to_string(getpid()) + ".xlsx");
  return p;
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
  {
    std::ofstream out(scratch_file(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  drain(dravik::imports::open_xlsx_file(scratch_file(), limits));
  drain(dravik::imports::open_parquet_memory(std::move(bytes), limits));
  return 0;
}

#ifndef DRAVIK_LIBFUZZER
int main(int argc, char** argv) {
  std::vector<std::string> seeds = {
      "a,b\n1,2\n",
      "\xEF\xBB\xBFid;name\r\n1;\"x\ny\"\r\n",
      "a\t\"b\"\"c\"\n",
      "\xC4\xE3\xBA\xC3,1\n",
  };
  // Seed files given on the command line (the test passes a small workbook and Parquet files).
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    seeds.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  const char* env = std::getenv("FUZZ_SECONDS");
  const int seconds = env ? std::atoi(env) : 10;
  std::mt19937_64 rng(0x5eed);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::size_t runs = 0;
  while (std::chrono::steady_clock::now() < until) {
    std::string input = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = input.empty() ? 0 : rng() % input.size();
      switch (rng() % 5) {
        case 0:
          if (!input.empty()) input[at] = static_cast<char>(rng());
          break;
        case 1:
          input.insert(at, 1, "\",;\t\r\n\0<>&"[rng() % 11]);
          break;
        case 2:
          if (!input.empty()) input.erase(at, 1 + rng() % 16);
          break;
        case 3:
          input.insert(at, input.substr(at, rng() % 64));
          break;
        default:
          if (!input.empty()) input.resize(rng() % input.size());
      }
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    ++runs;
  }
  std::error_code ec;
  std::filesystem::remove(scratch_file(), ec);
  std::printf("fuzz_import_readers: %zu inputs in %d s, no failure\n", runs, seconds);
  return 0;
}
#endif
