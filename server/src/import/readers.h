#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

// Readers of the files users import. Each hands out one record at a time, so a file larger than
// memory can be previewed and loaded; none of them trusts the file: every length, count and
// nesting it reads is checked against the file and against the limits below.
namespace dravik::imports {

// What a file is taken for, by its name alone (the content decides whether it really is).
enum class Format { Csv, Xlsx, Xls, Parquet, Other };
Format format_for_name(std::string_view file_name);

// A cell: text (numbers, dates and booleans already written as text), or nothing for a null.
using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

struct ReaderLimits {
  // A record longer than this is not a record of delimited text.
  std::size_t max_record_bytes = std::size_t{16} << 20;
  // Workbook archives: what their entries may expand to, and how many they may hold.
  std::uint64_t max_xlsx_uncompressed = std::uint64_t{2} << 30;
  std::uint64_t max_xlsx_entries = 10000;
  // Parquet files: the footer's size and how many values it may hold, the columns, one page as
  // it expands, and the entries of one dictionary.
  std::uint64_t max_parquet_footer_bytes = std::uint64_t{64} << 20;
  std::uint64_t max_parquet_metadata_values = std::uint64_t{4} << 20;
  std::size_t max_parquet_columns = 4096;
  std::uint64_t max_parquet_page_bytes = std::uint64_t{256} << 20;
  std::uint64_t max_parquet_dictionary = std::uint64_t{8} << 20;
};

class RowReader {
 public:
  virtual ~RowReader() = default;
  // The next record into `row` (replacing its content); false at the end of the file.
  virtual Result<bool> next(Row& row) = 0;
  // How far the reader has come through the file, for progress.
  virtual std::uint64_t bytes_done() const = 0;
  virtual std::uint64_t bytes_total() const = 0;
  // Where the record last returned starts, for messages ("line 12", "row 12").
  virtual std::string position() const = 0;
};

// Opens a reader for the file. Format::Other is read as delimited text when it is text.
Result<std::unique_ptr<RowReader>> open_reader(const std::filesystem::path& file, Format format,
                                               const ReaderLimits& limits = {});

// Delimited text from any byte source: UTF-8 with or without BOM, GB18030 (and so GBK) converted,
// the delimiter sniffed among comma, tab and semicolon, RFC 4180 quoting.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `cap` bytes into buf; 0 at the end; errors as values.
  virtual Result<std::size_t> read(char* buf, std::size_t cap) = 0;
  virtual std::uint64_t consumed() const = 0;
  virtual std::uint64_t total() const = 0;
};
Result<std::unique_ptr<RowReader>> open_delimited(std::unique_ptr<ByteSource> source,
                                                  const ReaderLimits& limits);
// A source over a byte string (tests and fuzzing).
std::unique_ptr<ByteSource> memory_source(std::string bytes);

// The workbook reader (it needs a file for the zip library).
Result<std::unique_ptr<RowReader>> open_xlsx_file(const std::filesystem::path& file,
                                                  const ReaderLimits& limits);

// Flat Parquet files: PLAIN and dictionary encodings, data pages v1 and v2, nulls from definition
// levels, pages uncompressed or compressed with Snappy, GZIP or ZSTD. Values come out as text
// (dates as YYYY-MM-DD, timestamps as YYYY-MM-DD HH:MM:SS[.fraction], decimals with their scale,
// binary values as X'…'); the first record is the column names.
Result<std::unique_ptr<RowReader>> open_parquet_file(const std::filesystem::path& file,
                                                     const ReaderLimits& limits);
// The same over bytes in memory (tests and fuzzing).
Result<std::unique_ptr<RowReader>> open_parquet_memory(std::string bytes,
                                                       const ReaderLimits& limits);

}  // namespace dravik::imports
