/*
 * Turns a query result, given as JSON columns and rows, into a Parquet file held in memory: one
 * row group, one Snappy-compressed PLAIN data page per column, and every column OPTIONAL. Each
 * column gets a ColumnEncoder chosen from its type name; an encoder collects definition levels and
 * values row by row, and finish() yields the page body. assemble then writes the pages and the
 * Thrift compact-protocol footer. write_result encodes from an already parsed tree, while
 * write_result_document streams the body through StreamingExport so cells go straight to the
 * encoders, and it falls back to a full parse when rows come before columns.
 */
#include "export/parquet_writer.h"

#include <snappy.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "warehouse/engine.h"

namespace dravik::parquet {

namespace {

using Json = nlohmann::json;

// ---- Thrift compact protocol, just what the file metadata needs ----------------------------

enum CompactType : std::uint8_t {
  // Type nibbles of the compact protocol; a boolean field carries its value in its type, kTrue or
  // kFalse, with no payload after it.
  kTrue = 1,
  kFalse = 2,
  kI32 = 5,
  kI64 = 6,
  kBinary = 8,
  kList = 9,
  kStruct = 12,
};

// Writes compact-protocol bytes. last_ holds the previous field id of each open struct, innermost
// last, and every begin_struct or begin_struct_element must be matched by an end_struct, which
// writes the stop byte.
class Thrift {
 public:
  // A field header packs the id delta into the high nibble when the delta is 1 to 15, so fields 1
  // then 3 give (1<<4)|type and then (2<<4)|type. Otherwise, as for a field id of 0 or a backward
  // jump, the type byte is followed by the id as a zigzag varint.
  void field(std::int16_t id, CompactType type) {
    const int delta = id - last_.back();
    if (delta > 0 && delta <= 15) {
      out_.push_back(static_cast<char>((delta << 4) | type));
    } else {
      out_.push_back(static_cast<char>(type));
      varint(zigzag(id));
    }
    last_.back() = id;
  }
  void i32(std::int16_t id, std::int32_t v) {
    field(id, kI32);
    varint(zigzag(v));
  }
  void i64(std::int16_t id, std::int64_t v) {
    field(id, kI64);
    varint(zigzag(v));
  }
  void boolean(std::int16_t id, bool v) { field(id, v ? kTrue : kFalse); }
  void binary(std::int16_t id, std::string_view s) {
    field(id, kBinary);
    raw_binary(s);
  }
  void begin_struct(std::int16_t id) {
    field(id, kStruct);
    last_.push_back(0);
  }
  // Struct elements of a list have no field header, only a fresh id scope.
  void begin_struct_element() { last_.push_back(0); }
  void end_struct() {
    out_.push_back(0);
    last_.pop_back();
  }
  void begin_list(std::int16_t id, CompactType element, std::size_t size) {
    field(id, kList);
    list_header(element, size);
  }
  // Sizes up to 14 share one byte with the element type, so a list of 3 structs starts with 0x3C;
  // larger lists write 0xF0|type followed by a varint size.
  void list_header(CompactType element, std::size_t size) {
    if (size < 15) {
      out_.push_back(static_cast<char>((size << 4) | element));
    } else {
      out_.push_back(static_cast<char>(0xF0 | element));
      varint(size);
    }
  }
  void raw_binary(std::string_view s) {
    varint(s.size());
    out_.append(s);
  }
  void raw_i32(std::int32_t v) { varint(zigzag(v)); }
  const std::string& bytes() const { return out_; }

 private:
  // Zigzag maps signed to unsigned so that small magnitudes stay short: 0→0, -1→1, 1→2, 3→6.
  static std::uint64_t zigzag(std::int64_t v) {
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
  }
  // Writes seven bits per byte, low group first, with the high bit marking that more bytes follow:
  // 300 becomes 0xAC 0x02.
  void varint(std::uint64_t v) {
    while (v >= 0x80) {
      out_.push_back(static_cast<char>((v & 0x7F) | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<char>(v));
  }
  std::string out_;
  std::vector<int> last_{0};
};

// ---- Column types -------------------------------------------------------------------------

enum class Physical { Boolean = 0, Int32 = 1, Int64 = 2, Double = 5, ByteArray = 6 };
// Physical values are written directly as the footer's type codes, and Logical selects the
// annotation written beside them.
enum class Logical { None, String, Date, TimestampMillis, TimeMillis };

struct ColumnType {
  Physical physical;
  Logical logical;
};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Ignores case, a parenthesised suffix and trailing spaces. "DECIMAL(10,2)" maps to double, while
// "VARCHAR(20)" becomes varchar, which, like any unknown name, is stored as text.
ColumnType type_for(std::string name) {
  name = lower(name);
  if (auto p = name.find('('); p != std::string::npos) name.resize(p);  // decimal(10,2)
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name == "bigint" || name == "long" || name == "int64")
    return {Physical::Int64, Logical::None};
  if (name == "int" || name == "integer" || name == "smallint" || name == "tinyint" ||
      name == "int32")
    return {Physical::Int32, Logical::None};
  if (name == "double" || name == "float" || name == "real" || name == "decimal" ||
      name == "numeric")
    return {Physical::Double, Logical::None};
  if (name == "boolean" || name == "bool") return {Physical::Boolean, Logical::None};
  if (name == "date") return {Physical::Int32, Logical::Date};
  if (name == "datetime" || name == "timestamp" || name == "timestamp_ntz")
    return {Physical::Int64, Logical::TimestampMillis};
  if (name == "time") return {Physical::Int32, Logical::TimeMillis};
  if (name == "binary" || name == "varbinary" || name == "bytes" || name == "blob")
    return {Physical::ByteArray, Logical::None};
  return {Physical::ByteArray, Logical::String};
}

// ---- Value conversion ---------------------------------------------------------------------

std::optional<std::int64_t> to_int(const Json& v) {
  // Integers pass as they are. An integral float below 9.2e18 in magnitude converts, so 7.0 gives
  // 7 and 7.5 fails. Booleans give 1 or 0, and text must be wholly an integer: "42" converts but
  // "42 " does not.
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::trunc(d) == d && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
    return std::nullopt;
  }
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) {  // large integers travel as text to keep their precision
    const auto& s = v.get_ref<const std::string&>();
    std::int64_t out = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec == std::errc() && p == s.data() + s.size()) return out;
  }
  return std::nullopt;
}

// Any JSON number converts; text must be consumed entirely by strtod, so "1e3" gives 1000 while ""
// and "3 apples" fail.
std::optional<double> to_double(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (end == s.c_str() + s.size()) return d;
  }
  return std::nullopt;
}

// Accepts booleans, integers (nonzero is true) and the texts true, false, 1 and 0 in any letter
// case; floats and other text fail.
std::optional<bool> to_bool(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
  if (v.is_string()) {
    auto s = lower(v.get<std::string>());
    if (s == "true" || s == "1") return true;
    if (s == "false" || s == "0") return false;
  }
  return std::nullopt;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March so the leap day falls at the end of a year, then splits them into
  // 400-year eras of 146097 days. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe
  // 135080, and 4·146097 + 135080 − 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Parses exactly len characters at pos as an int; a string too short or any leftover character
// fails.
bool read_number(std::string_view s, std::size_t pos, std::size_t len, int& out) {
  if (pos + len > s.size()) return false;
  auto [p, ec] = std::from_chars(s.data() + pos, s.data() + pos + len, out);
  return ec == std::errc() && p == s.data() + pos + len;
}

// "YYYY-MM-DD"
std::optional<std::int64_t> parse_date(std::string_view s) {
  // Checks the two dashes and the ranges month 1–12 and day 1–31; text after the tenth character
  // is not examined here, which lets parse_timestamp reuse this.
  int y, m, d;
  if (s.size() < 10 || s[4] != '-' || s[7] != '-' || !read_number(s, 0, 4, y) ||
      !read_number(s, 5, 2, m) || !read_number(s, 8, 2, d) || m < 1 || m > 12 || d < 1 || d > 31)
    return std::nullopt;
  return days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

// "HH:MM:SS[.fff…]" → milliseconds of the day
std::optional<std::int64_t> parse_time(std::string_view s) {
  // Seconds may reach 60. Fraction digits weigh 100, 10 and 1 ms and later digits weigh nothing,
  // so "01:02:03.5" gives 3723500 and ".1239" adds 123.
  int h, mi, sec;
  if (s.size() < 8 || s[2] != ':' || s[5] != ':' || !read_number(s, 0, 2, h) ||
      !read_number(s, 3, 2, mi) || !read_number(s, 6, 2, sec) || h > 23 || mi > 59 || sec > 60)
    return std::nullopt;
  std::int64_t ms = 0;
  if (s.size() > 8) {
    if (s[8] != '.') return std::nullopt;
    int scale = 100;
    for (std::size_t i = 9; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      ms += (s[i] - '0') * scale;
      scale /= 10;
    }
  }
  return (h * 3600 + mi * 60 + sec) * 1000LL + ms;
}

// "YYYY-MM-DD[ T]HH:MM:SS[.fff]" as local wall-clock time; a bare date is midnight.
std::optional<std::int64_t> parse_timestamp(std::string_view s) {
  auto days = parse_date(s);
  if (!days) return std::nullopt;
  // "1970-01-02 00:00:01" gives 86400000 + 1000 = 86401000; no time zone is applied.
  if (s.size() == 10) return *days * 86400000LL;
  if (s[10] != ' ' && s[10] != 'T') return std::nullopt;
  auto t = parse_time(s.substr(11));
  if (!t) return std::nullopt;
  return *days * 86400000LL + *t;
}

// Binary values reach the workbench as X'…' text (or, from other producers, as a list of byte
// values); any other text is kept as its own bytes.
std::string binary_bytes(const Json& v) {
  // Text that parse_hex_literal accepts becomes the bytes it decodes to.
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (auto decoded = warehouse::parse_hex_literal(s)) return *decoded;
    return s;
  }
  if (v.is_array()) {
    std::string out;
    for (const auto& b : v) {
      // A list with any element that is not an integer from 0 to 255 is kept as its JSON text
      // instead.
      if (!b.is_number_integer() || b.get<int>() < 0 || b.get<int>() > 255) return v.dump();
      out.push_back(static_cast<char>(b.get<int>()));
    }
    return out;
  }
  return v.dump();
}

// Appends the low bytes of v, least significant first.
void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Definition levels of an optional column: RLE runs of the hybrid encoding, bit width 1.
std::string definition_levels(const std::vector<bool>& present) {
  // Each run is a varint header of length<<1, whose clear low bit marks a repeated run, then one
  // byte holding the level. Present flags 1,1,0 give the runs 04 01 02 00, and the 4-byte
  // little-endian length prefix makes 04 00 00 00 04 01 02 00.
  std::string runs;
  std::size_t i = 0;
  while (i < present.size()) {
    std::size_t j = i;
    while (j < present.size() && present[j] == present[i]) ++j;
    std::uint64_t header = static_cast<std::uint64_t>(j - i) << 1;
    while (header >= 0x80) {
      runs.push_back(static_cast<char>((header & 0x7F) | 0x80));
      header >>= 7;
    }
    runs.push_back(static_cast<char>(header));
    runs.push_back(present[i] ? 1 : 0);
    i = j;
  }
  std::string out;
  put_le(out, runs.size(), 4);
  return out + runs;
}

// A finished column; values counts rows including nulls, and both the page header and the footer
// report it.
struct EncodedColumn {
  std::string name;
  ColumnType type;
  std::string page_body;  // definition levels + plain values, uncompressed
  std::int64_t values = 0;
};

// Encodes one column's values in row order: the definition levels and the plain values.
class ColumnEncoder {
 public:
  ColumnEncoder(std::string name, ColumnType type) : name_(std::move(name)), type_(type) {}

  const std::string& name() const { return name_; }

  // `v` is the row's value, or null when the row has none; row_index counts from 1.
  Status add(const Json* v, std::size_t row_index) {
    // Every row records its presence, but only present values reach values_, as PLAIN encoding of
    // an optional column expects.
    present_.push_back(v != nullptr);
    if (!v) return {};
    auto bad = [&](const char* what) -> Status {
      std::string shown = v->dump();
      // A shown value longer than 60 characters is cut to 57 characters plus "...".
      if (shown.size() > 60) shown = shown.substr(0, 57) + "...";
      return bad_request("Row " + std::to_string(row_index) + ", column '" + name_ + "': " + shown +
                         " is not " + what + ".");
    };
    switch (type_.physical) {
      case Physical::Boolean: {
        auto b = to_bool(*v);
        if (!b) return bad("a boolean");
        // Booleans are bit-packed eight to a byte, the first value in the lowest bit; finish()
        // flushes a partial byte.
        if (*b) bit_buffer_ |= static_cast<std::uint8_t>(1u << bits_);
        if (++bits_ == 8) {
          values_.push_back(static_cast<char>(bit_buffer_));
          bit_buffer_ = 0;
          bits_ = 0;
        }
        break;
      }
      case Physical::Int32: {
        std::optional<std::int64_t> n;
        if (type_.logical == Logical::Date)
          n = v->is_string() ? parse_date(v->get_ref<const std::string&>()) : std::nullopt;
        else if (type_.logical == Logical::TimeMillis)
          n = v->is_string() ? parse_time(v->get_ref<const std::string&>()) : std::nullopt;
        else
          n = to_int(*v);
        // Dates and times accept only text, and any value outside the 32-bit range fails.
        if (!n || *n < INT32_MIN || *n > INT32_MAX)
          return bad(type_.logical == Logical::Date         ? "a date (YYYY-MM-DD)"
                     : type_.logical == Logical::TimeMillis ? "a time (HH:MM:SS)"
                                                            : "a 32-bit integer");
        put_le(values_, static_cast<std::uint32_t>(*n), 4);
        break;
      }
      case Physical::Int64: {
        std::optional<std::int64_t> n;
        // Timestamps accept text, parsed as wall-clock time, or an integer taken as milliseconds;
        // floats and other values fail.
        if (type_.logical == Logical::TimestampMillis)
          n = v->is_string() ? parse_timestamp(v->get_ref<const std::string&>())
                             : (v->is_number_integer() ? to_int(*v) : std::nullopt);
        else
          n = to_int(*v);
        if (!n)
          return bad(type_.logical == Logical::TimestampMillis ? "a date and time" : "an integer");
        put_le(values_, static_cast<std::uint64_t>(*n), 8);
        break;
      }
      case Physical::Double: {
        auto d = to_double(*v);
        if (!d) return bad("a number");
        std::uint64_t b;
        // Copies the bits of the double so they are written little-endian, as PLAIN requires.
        std::memcpy(&b, &*d, 8);
        put_le(values_, b, 8);
        break;
      }
      case Physical::ByteArray: {
        // Text in a text column is stored as is, and any other value in a text column is stored as
        // its JSON text, so 42 becomes "42"; a binary column decodes through binary_bytes. Each
        // value is prefixed by its 4-byte length.
        if (type_.logical == Logical::String && v->is_string()) {
          const auto& text = v->get_ref<const std::string&>();
          put_le(values_, text.size(), 4);
          values_ += text;
          break;
        }
        std::string bytes = type_.logical == Logical::String ? v->dump() : binary_bytes(*v);
        put_le(values_, bytes.size(), 4);
        values_ += bytes;
        break;
      }
    }
    return {};
  }

  // Flushes any pending boolean bits and returns the definition levels followed by the values as
  // one page body; values counts every row, present or not.
  EncodedColumn finish() {
    if (bits_ > 0) values_.push_back(static_cast<char>(bit_buffer_));
    bits_ = 0;
    EncodedColumn col{name_, type_, definition_levels(present_) + values_,
                      static_cast<std::int64_t>(present_.size())};
    values_.clear();
    return col;
  }

 private:
  std::string name_;
  ColumnType type_;
  std::vector<bool> present_;
  std::string values_;
  std::uint8_t bit_buffer_ = 0;
  int bits_ = 0;
};

// The encoders of a result's columns (the first kMaxColumns), from its column list.
Result<std::vector<ColumnEncoder>> column_encoders(const Json& columns) {
  // Columns past kMaxColumns are ignored. The type comes from a non-empty vexaType, else from
  // type, and otherwise defaults to string. A missing or duplicate name is a 400 naming the
  // column, by its position from 1 or by its name.
  if (!columns.is_array() || columns.empty())
    return bad_request("'columns' must be a non-empty list of result columns.");
  std::vector<ColumnEncoder> out;
  const std::size_t count = std::min(columns.size(), kMaxColumns);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& c = columns[i];
    if (!c.is_object() || !c.contains("name") || !c["name"].is_string() ||
        c["name"].get<std::string>().empty())
      return bad_request("Column " + std::to_string(i + 1) + " has no name.");
    std::string type_name = "string";
    if (c.contains("vexaType") && c["vexaType"].is_string() &&
        !c["vexaType"].get<std::string>().empty())
      type_name = c["vexaType"].get<std::string>();
    else if (c.contains("type") && c["type"].is_string())
      type_name = c["type"].get<std::string>();
    const auto name = c["name"].get<std::string>();
    for (const auto& e : out)
      if (e.name() == name) return bad_request("Column '" + name + "' appears twice.");
    out.emplace_back(name, type_for(type_name));
  }
  return out;
}

// Writes the logicalType union of a schema element, where the field number chooses the variant;
// time and timestamp carry isAdjustedToUTC false and a MILLIS unit. The last end_struct closes the
// union itself.
void write_logical_type(Thrift& t, Logical logical) {
  if (logical == Logical::None) return;
  t.begin_struct(10);  // SchemaElement.logicalType (a union)
  switch (logical) {
    case Logical::String:
      t.begin_struct(1);
      t.end_struct();
      break;
    case Logical::Date:
      t.begin_struct(6);
      t.end_struct();
      break;
    case Logical::TimeMillis:
      t.begin_struct(7);
      t.boolean(1, false);
      t.begin_struct(2);  // unit
      t.begin_struct(1);  // MILLIS
      t.end_struct();
      t.end_struct();
      t.end_struct();
      break;
    case Logical::TimestampMillis:
      t.begin_struct(8);
      t.boolean(1, false);  // wall-clock values, not instants
      t.begin_struct(2);
      t.begin_struct(1);
      t.end_struct();
      t.end_struct();
      t.end_struct();
      break;
    case Logical::None:
      break;
  }
  t.end_struct();
}

// The older converted_type annotation, written beside logicalType for readers that know only this
// one.
std::optional<std::int32_t> converted_type(Logical logical) {
  switch (logical) {
    case Logical::String:
      return 0;  // UTF8
    case Logical::Date:
      return 6;  // DATE
    case Logical::TimeMillis:
      return 7;  // TIME_MILLIS
    case Logical::TimestampMillis:
      return 9;  // TIMESTAMP_MILLIS
    case Logical::None:
      return std::nullopt;
  }
  return std::nullopt;
}

// The file around encoded columns: one row group, one Snappy page per column, the footer.
std::string assemble(std::vector<EncodedColumn> encoded, std::int64_t row_count) {
  // The file starts with the PAR1 magic, then each column's page header and compressed body in
  // column order, with the offset and sizes of each recorded for the footer.
  std::string file = "PAR1";
  Thrift meta;
  struct ChunkInfo {
    std::int64_t offset, compressed, uncompressed;
  };
  std::vector<ChunkInfo> chunks;
  for (const auto& col : encoded) {
    std::string compressed;
    snappy::Compress(col.page_body.data(), col.page_body.size(), &compressed);
    Thrift page;
    // PageHeader holds the page type and the uncompressed and compressed body sizes, then a data
    // page header with the value count and encodings; the first end_struct below closes that inner
    // header and the second closes the PageHeader.
    page.i32(1, 0);  // DATA_PAGE
    page.i32(2, static_cast<std::int32_t>(col.page_body.size()));
    page.i32(3, static_cast<std::int32_t>(compressed.size()));
    page.begin_struct(5);
    page.i32(1, static_cast<std::int32_t>(col.values));
    page.i32(2, 0);  // PLAIN
    page.i32(3, 3);  // RLE definition levels
    page.i32(4, 3);  // RLE repetition levels (none: flat schema)
    page.end_struct();
    page.end_struct();
    const std::int64_t offset = static_cast<std::int64_t>(file.size());
    file += page.bytes();
    file += compressed;
    // The chunk sizes include the page header as well as the body.
    chunks.push_back({offset, static_cast<std::int64_t>(page.bytes().size() + compressed.size()),
                      static_cast<std::int64_t>(page.bytes().size() + col.page_body.size())});
  }

  meta.i32(1, 1);  // version
  // The schema list holds a root element with num_children, then one OPTIONAL element per column.
  meta.begin_list(2, kStruct, encoded.size() + 1);
  meta.begin_struct_element();
  meta.binary(4, "schema");
  meta.i32(5, static_cast<std::int32_t>(encoded.size()));
  meta.end_struct();
  for (const auto& col : encoded) {
    meta.begin_struct_element();
    meta.i32(1, static_cast<std::int32_t>(col.type.physical));
    meta.i32(3, 1);  // OPTIONAL
    meta.binary(4, col.name);
    if (auto ct = converted_type(col.type.logical)) meta.i32(6, *ct);
    write_logical_type(meta, col.type.logical);
    meta.end_struct();
  }
  // Next come num_rows and a single row group whose column chunks point at the pages written
  // above.
  meta.i64(3, row_count);
  meta.begin_list(4, kStruct, 1);
  meta.begin_struct_element();
  meta.begin_list(1, kStruct, encoded.size());
  std::int64_t total = 0;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const auto& col = encoded[i];
    const auto& chunk = chunks[i];
    total += chunk.uncompressed;
    meta.begin_struct_element();
    meta.i64(2, chunk.offset);  // file_offset
    meta.begin_struct(3);       // ColumnMetaData
    meta.i32(1, static_cast<std::int32_t>(col.type.physical));
    meta.begin_list(2, kI32, 2);
    meta.raw_i32(0);  // PLAIN
    meta.raw_i32(3);  // RLE
    meta.begin_list(3, kBinary, 1);
    meta.raw_binary(col.name);
    meta.i32(4, 1);  // SNAPPY
    meta.i64(5, col.values);
    meta.i64(6, chunk.uncompressed);
    meta.i64(7, chunk.compressed);
    meta.i64(9, chunk.offset);  // data_page_offset
    meta.end_struct();
    meta.end_struct();
  }
  // The row group's total_byte_size is the sum of the uncompressed chunk sizes.
  meta.i64(2, total);
  meta.i64(3, row_count);
  meta.end_struct();
  meta.binary(6, "Korvane Desktop");
  meta.end_struct();

  // The footer is followed by its own length as 4 little-endian bytes and the closing PAR1.
  file += meta.bytes();
  put_le(file, meta.bytes().size(), 4);
  file += "PAR1";
  return file;
}

// Builds the JSON value of a subtree from parser events: the column list, and cell values that
// are lists or objects.
class TreeBuilder {
 public:
  // Active while a subtree is being built; stack_ holds pointers to root_ and its open containers,
  // innermost last.
  bool active() const { return !stack_.empty(); }
  // Starts a subtree whose root is an object or array.
  void begin(Json root) {
    root_ = std::move(root);
    stack_ = {&root_};
  }
  void key(std::string k) { key_ = std::move(k); }
  // Adds a scalar, or opens a container (answers true when the subtree is complete).
  void value(Json v) { place(std::move(v)); }
  void open(Json container) { stack_.push_back(place(std::move(container))); }
  bool close() {
    stack_.pop_back();
    return stack_.empty();
  }
  Json take() { return std::move(root_); }

 private:
  // Inserts into the innermost open container, under the last key for an object or at the end for
  // an array, and returns the new element's address. A container receives children only while it
  // is innermost, so no open child is moved while its pointer sits on the stack.
  Json* place(Json v) {
    Json& top = *stack_.back();
    if (top.is_object()) return &(top[key_] = std::move(v));
    top.push_back(std::move(v));
    return &top.back();
  }
  Json root_;
  std::vector<Json*> stack_;
  std::string key_;
};

// Reads {"columns": [...], "rows": [{...}, ...]} as it is parsed, handing every cell straight to
// its column's encoder, so a large export never holds the whole document as a tree. A body that
// lists its rows before its columns is left to the tree reader (`needs_tree`).
class StreamingExport : public nlohmann::json_sax<Json> {
 public:
  // needs_tree is set when rows arrive before columns; the parse then stops so that the caller can
  // reparse the whole body.
  bool needs_tree = false;
  std::optional<Error> error;
  std::optional<std::vector<ColumnEncoder>> encoders;
  bool saw_rows = false, top_is_object = false;
  std::size_t rows = 0;

  bool null() override { return scalar(Json()); }
  bool boolean(bool v) override { return scalar(Json(v)); }
  bool number_integer(number_integer_t v) override { return scalar(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(Json(v)); }
  bool string(string_t& v) override { return scalar(Json(std::move(v))); }
  bool binary(binary_t&) override { return scalar(Json()); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  // depth_ is 1 inside the top object, where a key selects columns or rows, and 3 inside a row
  // object, where a key selects the cell's column, or −1 when the name is not a result column.
  bool key(string_t& k) override {
    if (tree_.active()) {
      tree_.key(std::move(k));
    } else if (depth_ == 1) {
      top_key_ = std::move(k);
    } else if (depth_ == 3 && in_rows_) {
      column_ = column_of(k);
    }
    return true;
  }

  // Any syntax error stops the parse, and write_result_document reports it as a malformed body.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Where a value lands: a subtree being built, the column list, a row's cell, or nowhere.
  bool scalar(Json v) {
    if (tree_.active()) {
      tree_.value(std::move(v));
      return true;
    }
    if (depth_ == 0) return true;  // a top-level scalar: not an object, reported after parsing
    // A scalar given as columns goes on to column_encoders, which rejects it.
    if (depth_ == 1 && top_key_ == "columns") return set_columns(std::move(v));
    if (depth_ == 1 && top_key_ == "rows")
      return fail(bad_request("'rows' must be a list of rows."));
    // A scalar inside the rows list counts as a row with no fields.
    if (depth_ == 2 && in_rows_) return row_without_fields();
    if (depth_ == 3 && in_rows_) return cell(std::move(v));
    return true;
  }

  // Containers that become trees (the column list, a cell, or anything ignored) undo their depth
  // increment, so depth_ counts only the levels of the top object, the rows list and the row
  // objects.
  bool open(Json container) {
    if (tree_.active()) {
      tree_.open(std::move(container));
      return true;
    }
    ++depth_;
    if (depth_ == 1) {
      top_is_object = container.is_object();
      return true;
    }
    if (depth_ == 2 && top_key_ == "columns") {
      tree_.begin(std::move(container));
      --depth_;  // the subtree's own levels are the builder's
      building_ = Building::Columns;
      return true;
    }
    if (depth_ == 2 && top_key_ == "rows") {
      if (!container.is_array()) return fail(bad_request("'rows' must be a list of rows."));
      // Rows cannot be encoded before the encoders exist; returning false ends the SAX parse
      // early.
      if (!encoders) {
        needs_tree = true;
        return false;
      }
      if (saw_rows) return fail(bad_request("'rows' is given twice."));
      saw_rows = in_rows_ = true;
      return true;
    }
    if (depth_ == 3 && in_rows_) {
      if (!container.is_object()) {
        --depth_;
        tree_.begin(std::move(container));
        building_ = Building::Ignored;
        return row_without_fields();
      }
      ++rows;
      // A new row resets which columns have a value, so each column gets exactly one add per row.
      seen_.assign(encoders->size(), false);
      column_ = -1;
      return true;
    }
    if (depth_ == 4 && in_rows_) {
      --depth_;
      tree_.begin(std::move(container));
      building_ = Building::Cell;
      return true;
    }
    // Anything else is not ours: skip its subtree.
    --depth_;
    tree_.begin(std::move(container));
    building_ = Building::Ignored;
    return true;
  }

  // A close finishes a subtree once the builder's stack empties and routes it by building_;
  // otherwise it leaves a tracked level.
  bool close() {
    if (tree_.active()) {
      if (!tree_.close()) return true;
      Json done = tree_.take();
      switch (building_) {
        case Building::Columns:
          return set_columns(std::move(done));
        case Building::Cell:
          return cell(std::move(done));
        case Building::Ignored:
          return true;
      }
      return true;
    }
    // At the end of a row, every column without a cell gets a null.
    if (depth_ == 3 && in_rows_) {
      for (std::size_t i = 0; i < seen_.size(); ++i)
        if (!seen_[i])
          if (auto s = (*encoders)[i].add(nullptr, rows); !s) return fail(s.error());
    }
    if (depth_ == 2 && in_rows_) in_rows_ = false;
    --depth_;
    return true;
  }

  bool set_columns(Json columns) {
    if (encoders) return fail(bad_request("'columns' is given twice."));
    auto made = column_encoders(columns);
    if (!made) return fail(made.error());
    encoders = std::move(made.value());
    // index_ maps each column name to its encoder, so a key resolves without scanning the
    // encoders.
    for (std::size_t i = 0; i < encoders->size(); ++i) index_[(*encoders)[i].name()] = i;
    return true;
  }

  int column_of(const std::string& name) const {
    auto it = index_.find(name);
    return it == index_.end() ? -1 : static_cast<int>(it->second);
  }

  // A cell of the row being read; a name given twice keeps its first value.
  bool cell(Json v) {
    // Unknown columns and repeated names are skipped, and a JSON null counts as no value.
    if (column_ < 0 || seen_[static_cast<std::size_t>(column_)]) return true;
    seen_[static_cast<std::size_t>(column_)] = true;
    const Json* value = v.is_null() ? nullptr : &v;
    if (auto s = (*encoders)[static_cast<std::size_t>(column_)].add(value, rows); !s)
      return fail(s.error());
    return true;
  }

  // A row that is not an object holds no value for any column.
  bool row_without_fields() {
    // The row still counts, so later rows keep their row numbers in error messages.
    ++rows;
    for (auto& e : *encoders)
      if (auto s = e.add(nullptr, rows); !s) return fail(s.error());
    return true;
  }

  // Records the error and returns false, which stops the parse.
  bool fail(Error e) {
    error = std::move(e);
    return false;
  }

  enum class Building { Columns, Cell, Ignored };
  TreeBuilder tree_;
  Building building_ = Building::Ignored;
  int depth_ = 0;
  std::string top_key_;
  bool in_rows_ = false;
  int column_ = -1;
  std::vector<bool> seen_;
  std::map<std::string, std::size_t> index_;
};

}  // namespace

// Encodes column by column over the whole parsed row list, so each column scans every row. A row
// that is not an object, lacks the column or holds null gives that column a null, and the file's
// row count is the length of rows.
Result<std::string> write_result(const Json& columns, const Json& rows) {
  auto encoders = column_encoders(columns);
  if (!encoders) return encoders.error();
  if (!rows.is_array()) return bad_request("'rows' must be a list of rows.");
  std::vector<EncodedColumn> encoded;
  for (auto& encoder : encoders.value()) {
    std::size_t index = 0;
    for (const auto& row : rows) {
      ++index;
      const Json* v = nullptr;
      if (row.is_object()) {
        auto it = row.find(encoder.name());
        if (it != row.end() && !it->is_null()) v = &*it;
      }
      if (auto s = encoder.add(v, index); !s) return s.error();
    }
    encoded.push_back(encoder.finish());
  }
  return assemble(std::move(encoded), static_cast<std::int64_t>(rows.size()));
}

Result<std::string> write_result_document(std::string_view body) {
  const Error malformed =
      bad_request("The request body must be a JSON object with columns and rows.");
  StreamingExport reader;
  // Parses strictly, so any text after the document fails the parse.
  bool parsed = Json::sax_parse(body, &reader, nlohmann::detail::input_format_t::json, true);
  // When rows come before columns, the body is parsed again as a whole tree and encoded through
  // write_result, so any errors come from that path.
  if (reader.needs_tree) {
    auto doc = Json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return malformed;
    return write_result(doc.value("columns", Json()), doc.value("rows", Json()));
  }
  // An error the reader recorded takes precedence over the generic malformed-body message, because
  // that error is what stopped the parse.
  if (reader.error) return *reader.error;
  if (!parsed || !reader.top_is_object) return malformed;
  // A well-formed object still needs both a column list and a rows list; a top-level array or a
  // bare number has already failed above as malformed.
  if (!reader.encoders) return bad_request("'columns' must be a non-empty list of result columns.");
  if (!reader.saw_rows) return bad_request("'rows' must be a list of rows.");
  std::vector<EncodedColumn> encoded;
  // Every row already went through the encoders during parsing, so only finishing remains.
  for (auto& encoder : *reader.encoders) encoded.push_back(encoder.finish());
  return assemble(std::move(encoded), static_cast<std::int64_t>(reader.rows));
}

}  // namespace dravik::parquet
