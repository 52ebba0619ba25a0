/*
 * Turns a Parquet file into rows of text cells for import. start() checks the PAR1 marks at both
 * ends, takes the footer length from the last eight bytes, decodes the footer with ThriftReader
 * into a TStruct tree, and turns its schema list into Column records and its row groups into a
 * list of pointers into that tree. next() first returns a header row of column names, then opens
 * one ColumnCursor per column for each row group and takes one cell from each cursor per row. Each
 * cursor walks its column chunk page by page: it reads a page header, decompresses the body, sets
 * up HybridDecoder for definition levels and dictionary indices, and formats every value as text
 * by the column's Shape. Cursors hold references to the reader's file, columns and limits, and
 * groups_ points into root_, so the reader must outlive its cursors and root_ must stay as start()
 * left it.
 */
#include <snappy.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <variant>

#include "import/readers.h"
#include "platform/platform.h"

// Flat Parquet files, read a page at a time. Everything in the file is untrusted: the footer is
// parsed by a bounded Thrift reader (depth, list sizes and lengths checked against the bytes that
// are there), every page's sizes are checked against its column chunk and the limits, and every
// level, index and length inside a page is checked before it is used. A file outside what is read
// here (nested columns, other encodings or codecs) is refused with a message that names it.
namespace dravik::imports {

namespace {

// Every error for malformed bytes goes through here, so they share one prefix; e.g. damaged("no
// schema") yields "The Parquet file is damaged or not a Parquet file: no schema."
Error damaged(const std::string& what) {
  return bad_request("The Parquet file is damaged or not a Parquet file: " + what + ".");
}

// ---- Bytes from the file --------------------------------------------------------------------

class RandomAccess {
 public:
  // One interface for uploaded files and in-memory bytes, so ParquetReader and ColumnCursor need
  // not know which they read; the reader owns its RandomAccess through a unique_ptr.
  virtual ~RandomAccess() = default;
  virtual std::uint64_t size() const = 0;
  // Exactly n bytes at `offset` into out; the caller has checked the range.
  virtual Status read_at(std::uint64_t offset, std::size_t n, std::string& out) = 0;
};

class MemoryAccess : public RandomAccess {
 public:
  // The whole file is moved in once, and read_at copies slices out of that single buffer.
  explicit MemoryAccess(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  Status read_at(std::uint64_t offset, std::size_t n, std::string& out) override {
    // The range is checked by subtraction rather than by forming offset + n, so a huge n cannot
    // wrap around and pass the check.
    if (offset > bytes_.size() || n > bytes_.size() - offset) return damaged("a read past its end");
    out.assign(bytes_, static_cast<std::size_t>(offset), n);
    return {};
  }

 private:
  std::string bytes_;
};

class FileAccess : public RandomAccess {
 public:
  explicit FileAccess(platform::ReadOnlyFile file) : file_(std::move(file)) {}
  std::uint64_t size() const override { return file_.size(); }
  Status read_at(std::uint64_t offset, std::size_t n, std::string& out) override {
    // The same range check as MemoryAccess, so a bad offset reports damage before the file is
    // touched; a failing platform read of a valid range is reported as an internal error instead.
    if (offset > file_.size() || n > file_.size() - offset) return damaged("a read past its end");
    // out is sized first so the platform read writes straight into the string's buffer.
    out.resize(n);
    if (!file_.read_at(offset, n, out.data()))
      return internal_error("The uploaded file cannot be read.");
    return {};
  }

 private:
  platform::ReadOnlyFile file_;
};

// ---- Thrift compact protocol ----------------------------------------------------------------

// A decoded Thrift value. Structs keep their fields by id; unknown fields are decoded and kept
// like known ones, which costs nothing for the small structs of a footer.
struct TValue;
using TStruct = std::vector<std::pair<std::int16_t, TValue>>;
using TList = std::vector<TValue>;
// One decoded Thrift value: monostate while unset, int64 for every integer kind and for booleans,
// double, string for binary, TList for lists and sets, TStruct for nested structs.
struct TValue {
  std::variant<std::monostate, std::int64_t, double, std::string, TList, TStruct> v;
};

// Caps how deeply structs, lists and maps may nest, so a hostile footer cannot drive read_struct
// and read_value into deep recursion.
constexpr int kMaxThriftDepth = 32;

class ThriftReader {
 public:
  // max_values is one budget shared by struct fields and list elements across the whole read; the
  // footer gets limits_.max_parquet_metadata_values and each page header gets 1 << 20.
  ThriftReader(const char* p, std::size_t n, std::uint64_t max_values)
      : p_(reinterpret_cast<const unsigned char*>(p)), end_(p_ + n), budget_(max_values) {}
  // Bytes taken since `start`, which must be the pointer given to the constructor; read_header
  // uses it as the page header's length.
  std::size_t consumed(const char* start) const {
    return static_cast<std::size_t>(reinterpret_cast<const char*>(p_) - start);
  }
  // True when the reader ran out of bytes (the caller may try again with more).
  bool short_read() const { return short_; }

  // Compact-protocol struct: each field header byte holds the type in its low nibble and an id
  // delta in its high nibble, and a zero byte ends the struct; with delta 0 the id follows as a
  // zigzag varint. Example: last id 3 and byte 0x25 give type 5 (i32) and id 5.
  Status read_struct(TStruct& out, int depth = 0) {
    if (depth > kMaxThriftDepth) return damaged("metadata nested too deeply");
    std::int16_t last = 0;
    for (;;) {
      std::uint8_t b;
      if (!byte(b)) return truncated();
      if (b == 0) return {};
      const std::uint8_t type = b & 0x0F;
      const std::uint8_t delta = b >> 4;
      std::int16_t id;
      if (delta) {
        id = static_cast<std::int16_t>(last + delta);
      } else {
        std::int64_t raw;
        if (!zigzag(raw)) return truncated();
        if (raw < INT16_MIN || raw > INT16_MAX) return damaged("a field id out of range");
        id = static_cast<std::int16_t>(raw);
      }
      last = id;
      // Every field, booleans included, costs one unit of budget before it is decoded, so a footer
      // made of many tiny fields still reaches the limit.
      if (budget_ == 0) return too_many();
      --budget_;
      TValue value;
      // Inside a struct a boolean is carried by the type nibble itself (1 true, 2 false) with no
      // value byte, unlike booleans inside a list.
      if (type == 1 || type == 2) {
        value.v = std::int64_t{type == 1 ? 1 : 0};
      } else if (auto s = read_value(type, value, depth); !s) {
        return s;
      }
      // Fields with the same id are all kept in order; field() returns the first of them.
      out.emplace_back(id, std::move(value));
    }
  }

 private:
  Status too_many() {
    return bad_request("The Parquet file's metadata holds too many entries; it is refused.");
  }
  // Marks the read as short so read_header can retry with a larger window; damage that is not a
  // short read leaves short_ false and ends the retries.
  Status truncated() {
    short_ = true;
    return damaged("metadata cut off");
  }
  bool byte(std::uint8_t& b) {
    if (p_ >= end_) return false;
    b = *p_++;
    return true;
  }
  // Little-endian base 128: seven bits per byte, high bit set while more follow. Example: bytes
  // 0xAC 0x02 give 0x2C + (2 << 7) = 300. Fails when the bytes run out or a tenth byte still has
  // its high bit set.
  bool varint(std::uint64_t& out) {
    out = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      std::uint8_t b;
      if (!byte(b)) return false;
      out |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  }
  bool zigzag(std::int64_t& out) {
    std::uint64_t u;
    if (!varint(u)) return false;
    // Undoes the sign folding: u = 0, 1, 2, 3 become 0, -1, 1, -2; e.g. u = 5 gives (5 >> 1) ^ -1
    // = -3.
    out = static_cast<std::int64_t>(u >> 1) ^ -static_cast<std::int64_t>(u & 1);
    return true;
  }

  // Decodes one value of compact type `type`; depth counts the enclosing lists, maps and structs
  // for kMaxThriftDepth.
  Status read_value(std::uint8_t type, TValue& out, int depth) {
    switch (type) {
      case 1:
      case 2: {  // a boolean inside a list: one byte
        std::uint8_t b;
        if (!byte(b)) return truncated();
        // Any byte other than 1 reads as false.
        out.v = std::int64_t{b == 1 ? 1 : 0};
        return {};
      }
      case 3: {  // byte
        std::uint8_t b;
        if (!byte(b)) return truncated();
        // Sign-extends through int8, so 0xFF becomes -1.
        out.v = std::int64_t{static_cast<std::int8_t>(b)};
        return {};
      }
      // i16, i32 and i64 share the zigzag varint form; all are stored as int64 without a range
      // check per width.
      case 4:
      case 5:
      case 6: {
        std::int64_t v;
        if (!zigzag(v)) return truncated();
        out.v = v;
        return {};
      }
      case 7: {
        if (end_ - p_ < 8) return truncated();
        double d;
        std::memcpy(&d, p_, 8);
        p_ += 8;
        out.v = d;
        return {};
      }
      case 8: {
        std::uint64_t n;
        if (!varint(n)) return truncated();
        // The string length is checked against the bytes that remain before anything is allocated.
        if (n > static_cast<std::uint64_t>(end_ - p_)) return truncated();
        out.v = std::string(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(n));
        p_ += n;
        return {};
      }
      case 9:
      case 10: {
        std::uint8_t h;
        if (!byte(h)) return truncated();
        // List header: size in the high nibble, element type in the low; size nibble 15 means the
        // real size follows as a varint. Example: 0x3C is three structs, and 0xF8 followed by
        // varint 20 is twenty strings.
        std::uint64_t n = h >> 4;
        std::uint8_t elem = h & 0x0F;
        if (n == 15 && !varint(n)) return truncated();
        // Every element takes at least one byte, so a longer list cannot be there.
        if (n > static_cast<std::uint64_t>(end_ - p_)) return truncated();
        if (depth + 1 > kMaxThriftDepth) return damaged("metadata nested too deeply");
        TList list;
        list.reserve(static_cast<std::size_t>(n));
        // The whole list is charged to the budget before its elements are read, so a list of n
        // one-byte elements costs n units at once.
        if (n > budget_) return too_many();
        budget_ -= n;
        for (std::uint64_t i = 0; i < n; ++i) {
          TValue e;
          if (auto s = read_value(elem, e, depth + 1); !s) return s;
          list.push_back(std::move(e));
        }
        out.v = std::move(list);
        return {};
      }
      case 11: {  // map: not used by the footer; read and drop
        std::uint64_t n;
        if (!varint(n)) return truncated();
        // An empty map has no kinds byte, so it returns before reading one.
        if (n == 0) return {};
        std::uint8_t kinds;
        if (!byte(kinds)) return truncated();
        // The same one-byte-per-entry bound as for lists; keys and values are decoded only to step
        // over them.
        if (n > static_cast<std::uint64_t>(end_ - p_)) return truncated();
        for (std::uint64_t i = 0; i < n; ++i) {
          TValue k, v;
          if (auto s = read_value(kinds >> 4, k, depth + 1); !s) return s;
          if (auto s = read_value(kinds & 0x0F, v, depth + 1); !s) return s;
        }
        return {};
      }
      case 12: {
        TStruct s;
        // Nested structs go through read_struct with depth + 1, which checks the depth bound on
        // entry.
        if (auto st = read_struct(s, depth + 1); !st) return st;
        out.v = std::move(s);
        return {};
      }
      default:
        return damaged("an unknown metadata type");
    }
  }

  // p_ is the next unread byte and end_ one past the last; both come from the constructor and
  // never move backwards.
  const unsigned char* p_;
  const unsigned char* end_;
  // Units left for fields and list elements; reaching zero refuses the metadata as too large.
  std::uint64_t budget_;
  bool short_ = false;
};

// Linear search for the first field with this id; null when the struct has none.
const TValue* field(const TStruct& s, std::int16_t id) {
  for (const auto& [fid, v] : s)
    if (fid == id) return &v;
  return nullptr;
}
// A present field of another kind, such as a string where a number was expected, counts as absent,
// so callers fall back on their value_or defaults; str_field, struct_field and list_field below
// keep the same rule.
std::optional<std::int64_t> int_field(const TStruct& s, std::int16_t id) {
  auto* v = field(s, id);
  if (!v) return std::nullopt;
  if (auto* i = std::get_if<std::int64_t>(&v->v)) return *i;
  return std::nullopt;
}
const std::string* str_field(const TStruct& s, std::int16_t id) {
  auto* v = field(s, id);
  return v ? std::get_if<std::string>(&v->v) : nullptr;
}
const TStruct* struct_field(const TStruct& s, std::int16_t id) {
  auto* v = field(s, id);
  return v ? std::get_if<TStruct>(&v->v) : nullptr;
}
const TList* list_field(const TStruct& s, std::int16_t id) {
  auto* v = field(s, id);
  return v ? std::get_if<TList>(&v->v) : nullptr;
}

// ---- Schema ---------------------------------------------------------------------------------

enum Physical { kBoolean = 0, kInt32, kInt64, kInt96, kFloat, kDouble, kByteArray, kFixed };

// How a column's values are written as text.
enum class Shape {
  Plain,   // the physical value as it is
  Text,    // UTF-8 text (strings, enums, JSON)
  Binary,  // bytes shown as X'…'
  Date,    // days since 1970-01-01
  TimeMs,  // time of day
  TimeUs,
  TimeNs,
  StampMs,  // date and time
  StampUs,
  StampNs,
  Decimal,   // unscaled integer and a scale
  Unsigned,  // unsigned integers
  Uuid,
  Float16,
};

// One leaf column of a flat schema as read_schema builds it; ColumnCursor keeps a reference to it
// while reading a row group.
struct Column {
  std::string name;
  // Holds a Physical value; read_schema checks it lies in 0..7.
  int physical = kByteArray;
  // Byte width of fixed-length values; read_schema requires 1 to 1 MiB for kFixed.
  int type_length = 0;
  // True for repetition 1; only optional columns carry definition levels in their pages.
  bool optional = false;
  Shape shape = Shape::Plain;
  // Digits after the decimal point; used only by Shape::Decimal.
  int scale = 0;
};

// Prefers the logical type (field 10) when its kind is handled, then the converted type (field 6),
// then the physical type; scale is first taken from field 7 and overwritten by a DECIMAL logical
// type's own scale.
Result<Shape> shape_of(const TStruct& el, int physical, int& scale) {
  scale = static_cast<int>(int_field(el, 7).value_or(0));
  if (const TStruct* logical = struct_field(el, 10)) {
    if (logical->empty()) return damaged("an empty logical type");
    // The logical type is a union: the id of its single set field names the kind, and that field's
    // body holds the kind's parameters.
    const auto& [kind, body] = logical->front();
    const TStruct* inner = std::get_if<TStruct>(&body.v);
    // Reads the unit union at field 2 of a TIME or TIMESTAMP body and returns the id of its set
    // member, or 0 when absent; 0 and 3 both fall through to the nanosecond shapes below.
    auto unit = [&]() -> int {  // 1 millis, 2 micros, 3 nanos
      const TStruct* u = inner ? struct_field(*inner, 2) : nullptr;
      return u && !u->empty() ? u->front().first : 0;
    };
    switch (kind) {
      case 1:   // STRING
      case 4:   // ENUM
      case 12:  // JSON
        return Shape::Text;
      case 13:  // BSON
        return Shape::Binary;
      case 5:  // DECIMAL
        scale = inner ? static_cast<int>(int_field(*inner, 1).value_or(0)) : 0;
        return Shape::Decimal;
      case 6:
        return Shape::Date;
      case 7: {
        int u = unit();
        return u == 1 ? Shape::TimeMs : u == 2 ? Shape::TimeUs : Shape::TimeNs;
      }
      case 8: {
        int u = unit();
        return u == 1 ? Shape::StampMs : u == 2 ? Shape::StampUs : Shape::StampNs;
      }
      case 10: {  // INTEGER
        // Field 2 of INTEGER says whether it is signed; a missing body or field counts as signed.
        bool is_signed = inner ? int_field(*inner, 2).value_or(1) != 0 : true;
        return is_signed ? Shape::Plain : Shape::Unsigned;
      }
      case 14:
        return Shape::Uuid;
      case 15:
        return Shape::Float16;
      case 11:  // UNKNOWN (always null)
        return Shape::Plain;
      default:
        break;  // fall back on the converted type
    }
  }
  // Consulted only when there is no logical type or its kind is not one handled above.
  if (auto ct = int_field(el, 6)) {
    switch (*ct) {
      case 0:   // UTF8
      case 4:   // ENUM
      case 19:  // JSON
        return Shape::Text;
      case 5:
        return Shape::Decimal;
      case 6:
        return Shape::Date;
      case 7:
        return Shape::TimeMs;
      case 8:
        return Shape::TimeUs;
      case 9:
        return Shape::StampMs;
      case 10:
        return Shape::StampUs;
      case 11:
      case 12:
      case 13:
      case 14:
        // The unsigned integer converted types; their values print from the unsigned bits.
        return Shape::Unsigned;
      case 20:
        return Shape::Binary;
      case 1:
      case 2:
      case 3:
        // Map and list annotations mark nested columns, which read_schema cannot flatten.
        return bad_request("Nested Parquet columns (maps and lists) cannot be imported.");
      default:
        break;
    }
  }
  // Bytes with no annotation are shown as hex rather than guessed to be text.
  if (physical == kByteArray || physical == kFixed) return Shape::Binary;
  return Shape::Plain;
}

// The flat columns of the schema; nested or repeated ones are refused.
Result<std::vector<Column>> read_schema(const TList& elements, std::size_t max_columns) {
  // The first element is the root, and its child count (field 5) must equal the remaining
  // elements, which holds only when every child is a leaf: a root with 3 leaf children gives 4
  // elements, while a group child would add its own children to the list.
  if (elements.empty()) return damaged("no schema");
  const TStruct* root = std::get_if<TStruct>(&elements[0].v);
  if (!root) return damaged("a schema element that is not a structure");
  const auto children = int_field(*root, 5).value_or(0);
  if (children <= 0) return bad_request("The Parquet file has no columns.");
  if (static_cast<std::uint64_t>(children) != elements.size() - 1) {
    return bad_request(
        "The Parquet file has nested columns (groups, lists or maps); only flat tables can be "
        "imported.");
  }
  if (elements.size() - 1 > max_columns)
    return bad_request("The Parquet file has more than " + std::to_string(max_columns) +
                       " columns.");
  std::vector<Column> out;
  for (std::size_t i = 1; i < elements.size(); ++i) {
    const TStruct* el = std::get_if<TStruct>(&elements[i].v);
    if (!el) return damaged("a schema element that is not a structure");
    Column c;
    const std::string* name = str_field(*el, 4);
    // An unnamed column gets "col_" and its one-based position, e.g. col_2 for the second leaf.
    c.name = name ? *name : "col_" + std::to_string(i);
    // A child with children of its own, or without a physical type in field 1, is a group and is
    // refused as nested.
    if (int_field(*el, 5).value_or(0) > 0 || !int_field(*el, 1))
      return bad_request("Column '" + c.name +
                         "' of the Parquet file is nested; only flat tables can be imported.");
    c.physical = static_cast<int>(*int_field(*el, 1));
    if (c.physical < 0 || c.physical > 7)
      return damaged("column '" + c.name + "' has no known type");
    // Repetition 0 is required, 1 optional, 2 repeated; a missing field counts as required.
    const auto repetition = int_field(*el, 3).value_or(0);
    if (repetition == 2)
      return bad_request("Column '" + c.name +
                         "' of the Parquet file is repeated; only flat tables can be imported.");
    c.optional = repetition == 1;
    c.type_length = static_cast<int>(int_field(*el, 2).value_or(0));
    // The fixed width is bounded at 1 MiB so a single value cannot demand more than that.
    if (c.physical == kFixed && (c.type_length <= 0 || c.type_length > (1 << 20)))
      return damaged("column '" + c.name + "' has a bad fixed length");
    auto shape = shape_of(*el, c.physical, c.scale);
    if (!shape) return shape.error();
    c.shape = shape.value();
    // The scale is bounded to 0..76 before scaled_text pads digits by it.
    if (c.shape == Shape::Decimal && (c.scale < 0 || c.scale > 76))
      return damaged("column '" + c.name + "' has a bad decimal scale");
    out.push_back(std::move(c));
  }
  return out;
}

// ---- Values as text -------------------------------------------------------------------------

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Shifts days since 1970-01-01 onto an epoch whose years start in March, so each leap day falls
  // last in its year; 146097 is the days in 400 Gregorian years. Example: z = 0 becomes 719468,
  // era 4, doe 135080, yoe 369, doy 306, mp 10, giving d = 1, m = 1 and y = 1970.
  z += 719468;
  // Floor division, so negative day counts land in the era before.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // mp 10 and 11 are January and February, which belong to the next civil year in the March-based
  // count.
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

std::string date_text(std::int64_t days) {
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  char buf[32];
  // Years are padded to four digits; a negative year keeps its minus sign and a larger one prints
  // more digits.
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  return buf;
}

// Time of day from a count of `per_second` units; the fraction only when there is one.
std::string time_text(std::int64_t units, std::int64_t per_second) {
  const std::int64_t day = 86400 * per_second;
  // Reduces into 0..day-1 even for negative input: with per_second 1000, units -1 becomes
  // 86399999, shown as 23:59:59.999.
  units = ((units % day) + day) % day;
  const std::int64_t secs = units / per_second, frac = units % per_second;
  char buf[48];
  int n =
      std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(secs / 3600),
                    static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  // The fraction is printed at the unit's full width and its trailing zeros dropped: 1500 ms gives
  // frac 500, ".500", and finally "00:00:01.5".
  if (frac) {
    // Any unit other than milli or micro is printed with nine digits.
    int digits = per_second == 1000 ? 3 : per_second == 1000000 ? 6 : 9;
    std::snprintf(buf + n, sizeof buf - n, ".%0*lld", digits, static_cast<long long>(frac));
    // trailing zeros say nothing
    std::string s(buf);
    while (s.back() == '0') s.pop_back();
    return s;
  }
  return buf;
}

std::string stamp_text(std::int64_t units, std::int64_t per_second) {
  const std::int64_t day = 86400 * per_second;
  // Example: units -1 in milliseconds first gives days 0 and rest -1, then days -1 and rest
  // 86399999, shown as 1969-12-31 23:59:59.999.
  std::int64_t days = units / day, rest = units % day;
  if (rest < 0) {  // floor division, without forming days * day (which can overflow)
    --days;
    rest += day;
  }
  return date_text(days) + " " + time_text(rest, per_second);
}

// An unscaled integer as decimal text with `scale` digits after the point.
std::string scaled_text(std::string digits, bool negative, int scale) {
  // Pads with zeros so a digit stays before the point: digits "5" with scale 3 become "0005" and
  // then "0.005".
  if (scale > 0) {
    if (digits.size() <= static_cast<std::size_t>(scale))
      digits.insert(0, static_cast<std::size_t>(scale) - digits.size() + 1, '0');
    digits.insert(digits.size() - static_cast<std::size_t>(scale), 1, '.');
  }
  // The minus sign is added only when some digit is not zero, so a zero value never prints as
  // "-0.00".
  return negative && digits.find_first_not_of("0.") != std::string::npos ? "-" + digits : digits;
}

std::string decimal_text(std::int64_t v, int scale) {
  const bool neg = v < 0;
  // Negates in unsigned arithmetic so the magnitude of INT64_MIN, 9223372036854775808, fits.
  std::uint64_t mag = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  return scaled_text(std::to_string(mag), neg, scale);
}

// A big-endian two's complement integer of any width as decimal text.
std::string decimal_text(std::string_view be, int scale) {
  // No bytes read as zero at the column's scale, e.g. "0.00" for scale 2.
  if (be.empty()) return scaled_text("0", false, scale);
  std::vector<std::uint8_t> mag(be.begin(), be.end());
  // The top bit of the first byte is the sign of the whole value.
  const bool neg = mag[0] & 0x80;
  if (neg) {  // magnitude = two's complement negation
    for (auto& b : mag) b = static_cast<std::uint8_t>(~b);
    // Example: FF 85 inverts to 00 7A and adding one gives 00 7B = 123, so the value is -123.
    for (auto it = mag.rbegin(); it != mag.rend(); ++it)
      if (++*it != 0) break;
  }
  std::string digits;
  std::size_t start = 0;
  // Repeated long division of the big-endian magnitude by 10, each pass yielding the lowest
  // remaining digit; leading zero bytes are skipped so the passes shorten. Example: 01 00 (256)
  // gives 00 19 remainder 6, then 02 remainder 5, then remainder 2, reversed to "256". An all-zero
  // magnitude yields "0".
  while (start < mag.size()) {
    unsigned rem = 0;
    for (std::size_t i = start; i < mag.size(); ++i) {
      unsigned cur = rem * 256 + mag[i];
      mag[i] = static_cast<std::uint8_t>(cur / 10);
      rem = cur % 10;
    }
    digits.push_back(static_cast<char>('0' + rem));
    while (start < mag.size() && mag[start] == 0) ++start;
  }
  std::reverse(digits.begin(), digits.end());
  return scaled_text(digits, neg, scale);
}

std::string double_text(double d) {
  // NaN and infinities get words of their own; to_chars then gives the shortest text that reads
  // back to the same double.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

// Each byte becomes two uppercase hex digits inside X'…': bytes 0x0A 0xFF give X'0AFF', and no
// bytes give X''.
std::string hex_text(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "X'";
  out.reserve(bytes.size() * 2 + 3);
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  out.push_back('\'');
  return out;
}

// Checks each lead byte's sequence length, that all continuation bytes are 10xxxxxx, and rejects
// the lead bytes C0, C1 and those above F4.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  while (i < s.size()) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (!len || i + len > s.size() || c == 0xC0 || c == 0xC1 || c > 0xF4) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// memcpy reads without needing alignment; le64 below does the same for eight bytes.
std::uint32_t le32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
std::uint64_t le64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Half precision: 5 exponent bits biased by 15 and 10 mantissa bits; subnormals are mant·2^-24 and
// normals (1024 + mant)·2^(exp - 25). Example: 0x3C00 has exp 15 and mant 0, giving 1024·2^-10 =
// 1, printed "1".
std::string half_text(std::uint16_t h) {
  const int exp = (h >> 10) & 0x1F, mant = h & 0x3FF;
  double v;
  if (exp == 0)
    v = std::ldexp(mant, -24);
  else if (exp == 31)
    v = mant ? NAN : INFINITY;
  else
    v = std::ldexp(mant + 1024, exp - 25);
  return double_text(h & 0x8000 ? -v : v);
}

// ---- Hybrid RLE / bit-packed runs -----------------------------------------------------------

// Levels, dictionary indices and RLE booleans, read value by value from a bounded buffer.
class HybridDecoder {
 public:
  // An empty decoder: next() returns false until one is assigned.
  HybridDecoder() = default;
  // bit_width is the bits per value; callers pass 0 to 32.
  HybridDecoder(const char* p, std::size_t n, int bit_width)
      : p_(reinterpret_cast<const unsigned char*>(p)), end_(p_ + n), width_(bit_width) {}

  // Returns values across runs; false when the bytes end, a run header is too long, or a run holds
  // no values.
  bool next(std::uint32_t& out) {
    while (left_ == 0) {
      if (!start_run()) return false;
    }
    --left_;
    if (!packed_) {
      out = run_value_;
      return true;
    }
    // bit-packed: values least significant bit first
    std::uint32_t v = 0;
    // Example: width 3 over byte 0xD1 (bits 1,0,0,0,1,0,1,1 from the low end) gives 1 for the
    // first value and 2 for the second.
    for (int got = 0; got < width_;) {
      const std::size_t byte = bit_ >> 3;
      const int off = static_cast<int>(bit_ & 7);
      const int take = std::min(8 - off, width_ - got);
      v |= static_cast<std::uint32_t>((packed_data_[byte] >> off) & ((1u << take) - 1)) << got;
      got += take;
      bit_ += static_cast<std::size_t>(take);
    }
    out = v;
    return true;
  }

 private:
  // The run header is a varint whose low bit picks the run kind: 1 is a bit-packed run of header
  // >> 1 groups of eight values, 0 is header >> 1 repeats of one value; the shift cap limits the
  // header to five bytes.
  bool start_run() {
    std::uint64_t header = 0;
    for (int shift = 0;; shift += 7) {
      if (p_ >= end_ || shift > 35) return false;
      const unsigned char b = *p_++;
      header |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) break;
    }
    if (header & 1) {
      const std::uint64_t groups = header >> 1;
      // Each group of eight values at width w takes exactly w bytes.
      const std::uint64_t bytes = groups * static_cast<std::uint64_t>(width_);
      // A last run may be cut short by the writer: take what is there, whole values only.
      const std::uint64_t avail = static_cast<std::uint64_t>(end_ - p_);
      const std::uint64_t have = std::min(bytes, avail);
      packed_ = true;
      packed_data_ = p_;
      bit_ = 0;
      // Counts whole values in the bytes actually present, capped at what the header claims: width
      // 3 with 2 groups (6 bytes) but 4 left gives 32 / 3 = 10 values. Width 0 needs no bytes and
      // every value is 0.
      left_ = width_ == 0 ? groups * 8 : have * 8 / static_cast<std::uint64_t>(width_);
      left_ = std::min<std::uint64_t>(left_, groups * 8);
      p_ += have;
      // A run with no groups, or whose bytes cannot hold one whole value, ends decoding.
      return groups > 0 && (left_ > 0 || width_ == 0);
    }
    left_ = header >> 1;
    packed_ = false;
    const int bytes = (width_ + 7) / 8;
    if (end_ - p_ < bytes) return false;
    run_value_ = 0;
    // The repeated value is little-endian in ceil(width / 8) bytes: width 10 reads two bytes, so
    // 0x05 0x01 is 261.
    for (int i = 0; i < bytes; ++i) run_value_ |= static_cast<std::uint32_t>(p_[i]) << (8 * i);
    p_ += bytes;
    return left_ > 0;
  }

  const unsigned char* p_ = nullptr;
  const unsigned char* end_ = nullptr;
  int width_ = 0;
  // Values left in the current run; next() starts a new run when it reaches zero.
  std::uint64_t left_ = 0;
  bool packed_ = false;
  std::uint32_t run_value_ = 0;
  const unsigned char* packed_data_ = nullptr;
  // Bit offset into packed_data_ for the next bit-packed value.
  std::size_t bit_ = 0;
};

// ---- Column chunks --------------------------------------------------------------------------

enum Encoding { kPlain = 0, kPlainDictionary = 2, kRle = 3, kBitPacked = 4, kRleDictionary = 8 };

// Names used only in refusal messages.
const char* encoding_name(std::int64_t e) {
  switch (e) {
    case 5:
      return "DELTA_BINARY_PACKED";
    case 6:
      return "DELTA_LENGTH_BYTE_ARRAY";
    case 7:
      return "DELTA_BYTE_ARRAY";
    case 9:
      return "BYTE_STREAM_SPLIT";
    case 4:
      return "BIT_PACKED";
    default:
      return "an unknown encoding";
  }
}

const char* codec_name(std::int64_t c) {
  switch (c) {
    case 3:
      return "LZO";
    case 4:
      return "BROTLI";
    case 5:
      return "LZ4";
    case 7:
      return "LZ4_RAW";
    default:
      return "an unknown codec";
  }
}

// Fills out with exactly `expected` bytes and fails when the codec yields any other size; the
// codec numbers are those of Parquet's compression codecs: 0 none, 1 Snappy, 2 GZIP, 6 ZSTD.
Status decompress(std::int64_t codec, std::string_view in, std::size_t expected, std::string& out) {
  out.resize(expected);
  switch (codec) {
    case 0:
      if (in.size() != expected) return damaged("a page whose sizes disagree");
      std::memcpy(out.data(), in.data(), expected);
      return {};
    case 1: {
      std::size_t n = 0;
      // Snappy records its uncompressed length up front; checking it against expected before
      // RawUncompress keeps the write inside out.
      if (!snappy::GetUncompressedLength(in.data(), in.size(), &n) || n != expected ||
          !snappy::RawUncompress(in.data(), in.size(), out.data()))
        return damaged("a Snappy page that does not decompress");
      return {};
    }
    case 2: {
      z_stream z{};
      // Window bits 15 + 32 let zlib detect a gzip or zlib header by itself.
      if (inflateInit2(&z, 15 + 32) != Z_OK) return internal_error("zlib cannot start.");
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      z.avail_in = static_cast<uInt>(in.size());
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(expected);
      // One inflate with Z_FINISH into the sized buffer; the stream must end exactly at expected
      // bytes.
      int rc = inflate(&z, Z_FINISH);
      const std::size_t produced = expected - z.avail_out;
      inflateEnd(&z);
      if (rc != Z_STREAM_END || produced != expected)
        return damaged("a GZIP page that does not decompress to its size");
      return {};
    }
    case 6: {
      // ZSTD_decompress writes at most expected bytes and returns either the size written or an
      // error code.
      const std::size_t n = ZSTD_decompress(out.data(), expected, in.data(), in.size());
      if (ZSTD_isError(n) || n != expected)
        return damaged("a ZSTD page that does not decompress to its size");
      return {};
    }
    default:
      return bad_request(std::string("The Parquet file is compressed with ") + codec_name(codec) +
                         ", which cannot be read; write it with SNAPPY, GZIP, ZSTD or no "
                         "compression.");
  }
}

// One column of one row group, read a page at a time.
class ColumnCursor {
 public:
  // Holds references to the file, column and limits, which must outlive the cursor.
  ColumnCursor(RandomAccess& file, const Column& column, const ReaderLimits& limits)
      : file_(file), col_(column), limits_(limits) {}

  // Sets the byte range of the chunk from its metadata (field 3): from the data page offset (field
  // 9), moved back to the dictionary page offset (field 11) when that is positive and earlier, for
  // the total compressed size (field 7). Example: dictionary at 4, data at 1000 and size 5000 read
  // bytes 4 to 5004.
  Status open(const TStruct& chunk, std::int64_t rows) {
    // Field 1 names another file holding the chunk's data.
    if (str_field(chunk, 1))
      return bad_request("The Parquet file keeps column data in other files.");
    const TStruct* meta = struct_field(chunk, 3);
    if (!meta) return damaged("a column chunk without metadata");
    // The chunk's physical type must match the schema's, since the values are decoded by the
    // schema's type.
    if (int_field(*meta, 1).value_or(-1) != col_.physical)
      return damaged("column '" + col_.name + "' changes its type");
    codec_ = int_field(*meta, 4).value_or(0);
    const auto values = int_field(*meta, 5).value_or(-1);
    const auto size = int_field(*meta, 7).value_or(-1);
    auto start = int_field(*meta, 9).value_or(-1);
    if (auto dict = int_field(*meta, 11); dict && *dict > 0 && *dict < start) start = *dict;
    // For a flat column every row is one value, nulls included, so the count must equal the
    // group's rows.
    if (values != rows) return damaged("column '" + col_.name + "' holds a different row count");
    // A start of at least 4 keeps reads past the leading PAR1 mark; the range is checked by
    // subtraction so it cannot wrap.
    if (start < 4 || size < 0 || static_cast<std::uint64_t>(start) > file_.size() ||
        static_cast<std::uint64_t>(size) > file_.size() - static_cast<std::uint64_t>(start))
      return damaged("column '" + col_.name + "' lies outside the file");
    pos_ = static_cast<std::uint64_t>(start);
    end_ = pos_ + static_cast<std::uint64_t>(size);
    rows_left_ = rows;
    // Resets the per-chunk state that load_page and next build up.
    dict_.clear();
    has_dict_ = false;
    page_left_ = 0;
    return {};
  }

  // Header and stored body bytes of each page read so far, for progress.
  std::uint64_t bytes_read() const { return bytes_read_; }

  // The next value of the column: text, or nothing for a null.
  Status next(Cell& cell) {
    // A cursor yields exactly the rows given to open().
    if (rows_left_ <= 0) return damaged("column '" + col_.name + "' has more rows than it holds");
    // Loops because a data page may hold zero values; load_page itself skips dictionary and index
    // pages.
    while (page_left_ == 0)
      if (auto s = load_page(); !s) return s;
    --page_left_;
    --rows_left_;
    // Optional columns first read one definition level: 0 is a null and 1 a present value. Nulls
    // store no value bytes, so they consume nothing from the values or indices.
    if (col_.optional) {
      std::uint32_t level;
      if (!levels_.next(level) || level > 1)
        return damaged("column '" + col_.name + "' has bad definition levels");
      if (level == 0) {
        cell.reset();
        return {};
      }
    }
    return value(cell);
  }

 private:
  // Page headers carry no length, so a window of 256 bytes is read and grown fourfold (256, 1 KiB,
  // 4 KiB, …) while the Thrift read runs short, stopping at the chunk end or 16 MiB.
  Status read_header(TStruct& header, std::size_t& header_size) {
    std::size_t window = 256;
    for (;;) {
      const std::uint64_t avail = end_ - pos_;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(window, avail));
      if (n == 0) return damaged("column '" + col_.name + "' ends before its last page");
      if (auto s = file_.read_at(pos_, n, scratch_); !s) return s;
      ThriftReader reader(scratch_.data(), n, 1 << 20);
      header.clear();
      auto s = reader.read_struct(header);
      if (s) {
        header_size = reader.consumed(scratch_.data());
        return {};
      }
      // Statistics can make a header long; read more of it, up to a bound.
      if (!reader.short_read() || n == avail || window >= (std::size_t{16} << 20)) return s;
      window *= 4;
    }
  }

  // Reads pages until one holds values: dictionary pages (type 2) are loaded and passed over, data
  // pages v1 (type 0) and v2 (type 3) set up their values and return.
  Status load_page() {
    for (;;) {
      TStruct header;
      std::size_t header_size = 0;
      if (auto s = read_header(header, header_size); !s) return s;
      const auto type = int_field(header, 1).value_or(-1);
      const auto raw_size = int_field(header, 2).value_or(-1);
      const auto stored_size = int_field(header, 3).value_or(-1);
      if (raw_size < 0 || stored_size < 0) return damaged("a page without sizes");
      // The uncompressed size is checked against the limit before decompress allocates it.
      if (static_cast<std::uint64_t>(raw_size) > limits_.max_parquet_page_bytes)
        return bad_request("A page of column '" + col_.name + "' expands to more than " +
                           std::to_string(limits_.max_parquet_page_bytes >> 20) +
                           " MiB; the file is refused.");
      // The body follows the header and must end within the chunk.
      const std::uint64_t body_at = pos_ + header_size;
      if (body_at > end_ || static_cast<std::uint64_t>(stored_size) > end_ - body_at)
        return damaged("a page of column '" + col_.name + "' runs past its column");
      if (auto s = file_.read_at(body_at, static_cast<std::size_t>(stored_size), stored_); !s)
        return s;
      bytes_read_ += header_size + static_cast<std::uint64_t>(stored_size);
      // pos_ moves past the body before the page is decoded, so the next load_page starts at the
      // next header.
      pos_ = body_at + static_cast<std::uint64_t>(stored_size);

      if (type == 2) {
        if (auto s = load_dictionary(header, static_cast<std::size_t>(raw_size)); !s) return s;
        continue;
      }
      if (type == 0) return load_data_v1(header, static_cast<std::size_t>(raw_size));
      if (type == 3) return load_data_v2(header, static_cast<std::size_t>(raw_size));
      // Index pages and pages of unknown kinds carry no rows.
    }
  }

  // A page may not claim more values than the rows still owed; nulls count as values here.
  Status check_count(std::int64_t n) {
    if (n < 0 || n > rows_left_)
      return damaged("a page of column '" + col_.name + "' with a bad value count");
    return {};
  }

  // The dictionary is decoded once into text cells, so each index on a data page copies a finished
  // cell.
  Status load_dictionary(const TStruct& header, std::size_t raw_size) {
    const TStruct* h = struct_field(header, 7);
    if (!h) return damaged("a dictionary page without its header");
    if (has_dict_) return damaged("column '" + col_.name + "' has two dictionaries");
    const auto n = int_field(*h, 1).value_or(-1);
    const auto enc = int_field(*h, 2).value_or(0);
    if (enc != kPlain && enc != kPlainDictionary)
      return bad_request(std::string("Dictionary of column '") + col_.name + "' is encoded as " +
                         encoding_name(enc) + ", which cannot be read.");
    // Each entry takes at least one bit (booleans), so more than raw_size * 8 + 8 entries cannot
    // be present; the count must also stay within the configured limit.
    if (n < 0 || static_cast<std::uint64_t>(n) > raw_size * 8 + 8 ||
        static_cast<std::uint64_t>(n) > limits_.max_parquet_dictionary)
      return damaged("a dictionary with a bad size");
    if (auto s = decompress(codec_, stored_, raw_size, page_); !s) return s;
    // Points plain_ at the dictionary so plain_value decodes its entries; start_values later
    // points it at a data page.
    plain_ = page_.data();
    plain_end_ = page_.data() + page_.size();
    bool_bit_ = 0;
    dict_.clear();
    dict_.reserve(static_cast<std::size_t>(n));
    std::uint64_t text_bytes = 0;
    for (std::int64_t i = 0; i < n; ++i) {
      Cell c;
      if (auto s = plain_value(c); !s) return s;
      text_bytes += c->size();
      // Binary values are written as twice their size in hex: keep that bounded too.
      if (text_bytes > 4 * static_cast<std::uint64_t>(limits_.max_parquet_page_bytes))
        return bad_request("The dictionary of column '" + col_.name + "' is too large.");
      dict_.push_back(std::move(*c));
    }
    has_dict_ = true;
    return {};
  }

  // Sets up the levels and values of a page whose levels start at `p`.
  Status start_values(std::int64_t encoding, const char* p, const char* end) {
    // Plain values are read straight from the page bytes after the levels.
    if (encoding == kPlain) {
      mode_ = Mode::Plain;
      plain_ = p;
      plain_end_ = end;
      bool_bit_ = 0;
      return {};
    }
    if (encoding == kPlainDictionary || encoding == kRleDictionary) {
      if (!has_dict_) return damaged("column '" + col_.name + "' refers to a missing dictionary");
      if (p >= end) {
        // A page of nulls only may hold no index bytes at all.
        mode_ = Mode::Dictionary;
        indices_ = HybridDecoder(p, 0, 0);
        return {};
      }
      // The first byte is the bit width of the indices, e.g. 3 for up to 8 entries; the hybrid
      // runs follow it.
      const int width = static_cast<unsigned char>(*p);
      if (width > 32) return damaged("dictionary indices with a bad bit width");
      mode_ = Mode::Dictionary;
      indices_ = HybridDecoder(p + 1, static_cast<std::size_t>(end - p - 1), width);
      return {};
    }
    // RLE booleans: a 4-byte little-endian length, then hybrid runs of width 1.
    if (encoding == kRle && col_.physical == kBoolean) {
      if (end - p < 4) return damaged("boolean values without their length");
      const std::uint32_t n = le32(p);
      if (n > static_cast<std::uint64_t>(end - p - 4)) return damaged("boolean runs past the page");
      mode_ = Mode::RleBoolean;
      indices_ = HybridDecoder(p + 4, n, 1);
      return {};
    }
    return bad_request(std::string("Column '") + col_.name + "' is encoded as " +
                       encoding_name(encoding) +
                       ", which cannot be read; write it with PLAIN or dictionary encoding.");
  }

  // In a v1 page the whole body is compressed together; an optional column's definition levels
  // come first as a 4-byte length and hybrid runs of width 1, which covers levels 0 and 1.
  // Required columns have no level bytes.
  Status load_data_v1(const TStruct& header, std::size_t raw_size) {
    const TStruct* h = struct_field(header, 5);
    if (!h) return damaged("a data page without its header");
    const auto n = int_field(*h, 1).value_or(-1);
    if (auto s = check_count(n); !s) return s;
    if (auto s = decompress(codec_, stored_, raw_size, page_); !s) return s;
    const char* p = page_.data();
    const char* end = p + page_.size();
    if (col_.optional) {
      // A missing level encoding counts as RLE.
      const auto level_enc = int_field(*h, 3).value_or(kRle);
      if (level_enc != kRle)
        return bad_request(std::string("Definition levels of column '") + col_.name +
                           "' are encoded as " + encoding_name(level_enc) +
                           ", which cannot be read.");
      if (end - p < 4) return damaged("definition levels without their length");
      const std::uint32_t len = le32(p);
      if (len > static_cast<std::uint64_t>(end - p - 4))
        return damaged("definition levels run past the page");
      levels_ = HybridDecoder(p + 4, len, 1);
      // p moves past the levels so start_values sees only the values.
      p += 4 + len;
    }
    page_left_ = n;
    return start_values(int_field(*h, 2).value_or(kPlain), p, end);
  }

  // In a v2 page the header gives the definition and repetition level lengths (fields 5 and 6);
  // the levels are stored uncompressed before the values, and field 7 (true when absent) says
  // whether the values part is compressed.
  Status load_data_v2(const TStruct& header, std::size_t raw_size) {
    const TStruct* h = struct_field(header, 8);
    if (!h) return damaged("a data page without its header");
    const auto n = int_field(*h, 1).value_or(-1);
    if (auto s = check_count(n); !s) return s;
    const auto def_len = int_field(*h, 5).value_or(-1);
    const auto rep_len = int_field(*h, 6).value_or(-1);
    const bool compressed = int_field(*h, 7).value_or(1) != 0;
    // Each length is bounded on its own before the sum is compared, and the levels must fit both
    // the stored and the raw size.
    if (def_len < 0 || rep_len < 0 || static_cast<std::uint64_t>(def_len) > stored_.size() ||
        static_cast<std::uint64_t>(rep_len) > stored_.size() ||
        static_cast<std::uint64_t>(def_len + rep_len) > stored_.size() ||
        static_cast<std::uint64_t>(def_len + rep_len) > raw_size)
      return damaged("level lengths that do not fit the page");
    // Only repeated columns have repetition levels.
    if (rep_len > 0)
      return bad_request("Column '" + col_.name + "' is repeated; it cannot be imported.");
    const std::size_t levels = static_cast<std::size_t>(def_len);
    // The levels are never compressed; the values after them may be.
    std::string values;
    std::string_view stored_values = std::string_view(stored_).substr(levels);
    if (compressed) {
      if (auto s = decompress(codec_, stored_values, raw_size - levels, values); !s) return s;
    } else {
      if (stored_values.size() != raw_size - levels) return damaged("a page whose sizes disagree");
      values.assign(stored_values);
    }
    // page_ becomes the levels followed by the values, so both decoders point into one buffer:
    // def_len 10 and raw_size 110 give 100 decompressed value bytes starting at page_ + 10.
    page_.assign(stored_, 0, levels);
    page_ += values;
    const char* p = page_.data();
    if (col_.optional) levels_ = HybridDecoder(p, levels, 1);
    page_left_ = n;
    return start_values(int_field(*h, 4).value_or(kPlain), p + levels, page_.data() + page_.size());
  }

  // Decodes one present value in the way the current page set up.
  Status value(Cell& cell) {
    switch (mode_) {
      case Mode::Plain:
        return plain_value(cell);
      case Mode::Dictionary: {
        std::uint32_t i;
        if (!indices_.next(i) || i >= dict_.size())
          return damaged("column '" + col_.name + "' has a bad dictionary index");
        // Copies the dictionary's text for this index.
        cell = dict_[i];
        return {};
      }
      case Mode::RleBoolean: {
        std::uint32_t b;
        if (!indices_.next(b)) return damaged("column '" + col_.name + "' ends early");
        cell = b ? "true" : "false";
        return {};
      }
    }
    return {};
  }

  // The next n bytes of the plain values at `at`, or an error when the page ends first.
  Status take(std::size_t n, const char*& at) {
    // Compares n with the bytes remaining, so plain_ never moves past plain_end_.
    if (static_cast<std::size_t>(plain_end_ - plain_) < n)
      return damaged("column '" + col_.name + "' ends before its values");
    at = plain_;
    plain_ += n;
    return {};
  }

  // INT32 and INT64 values as text: v is the signed value, u the same bits unsigned. Dates and
  // millisecond times are INT32 shapes, the other times and stamps INT64 ones; on the other
  // width they show the number as it is.
  std::string integer_text(std::int64_t v, std::uint64_t u, bool wide) const {
    // Times of day and stamps: the width each is written in and its units per second.
    struct Timed {
      Shape shape;
      bool wide, stamp;
      std::int64_t per_second;
    };
    // Millisecond times are written in INT32 and every other time and stamp in INT64. Example:
    // TimeUs on INT64 with v = 3723000000 gives 3723 seconds, shown as 01:02:03.
    static constexpr Timed kTimed[] = {
        {Shape::TimeMs, false, false, 1000},      {Shape::TimeUs, true, false, 1000000},
        {Shape::TimeNs, true, false, 1000000000}, {Shape::StampMs, true, true, 1000},
        {Shape::StampUs, true, true, 1000000},    {Shape::StampNs, true, true, 1000000000},
    };
    // A time or stamp shape read on the other width matches no entry and falls through to the
    // plain number.
    for (const auto& t : kTimed)
      if (col_.shape == t.shape && wide == t.wide)
        return t.stamp ? stamp_text(v, t.per_second) : time_text(v, t.per_second);
    // Dates count days in INT32 only.
    if (col_.shape == Shape::Date && !wide) return date_text(v);
    // Integer decimals are the unscaled value: v = -12345 with scale 2 gives "-123.45".
    if (col_.shape == Shape::Decimal) return decimal_text(v, col_.scale);
    // Prints the unsigned bits: an INT32 of 0xFFFFFFFF shows 4294967295, not -1.
    if (col_.shape == Shape::Unsigned) return std::to_string(u);
    return std::to_string(v);
  }

  // Decodes one PLAIN value at plain_ and advances; used by data pages and by load_dictionary.
  Status plain_value(Cell& cell) {
    const char* at = nullptr;
    switch (col_.physical) {
      case kBoolean: {
        // Booleans are bit-packed from the lowest bit; bool_bit_ counts bits from plain_, which
        // stays put for booleans.
        const std::size_t byte = bool_bit_ >> 3;
        if (byte >= static_cast<std::size_t>(plain_end_ - plain_))
          return damaged("column '" + col_.name + "' ends before its values");
        const bool b = (static_cast<unsigned char>(plain_[byte]) >> (bool_bit_ & 7)) & 1;
        ++bool_bit_;
        cell = b ? "true" : "false";
        return {};
      }
      case kInt32: {
        if (auto s = take(4, at); !s) return s;
        const std::uint32_t u = le32(at);
        // The INT32 bits are cast through int32 so the signed value keeps its sign in the int64
        // argument.
        cell = integer_text(static_cast<std::int32_t>(u), u, false);
        return {};
      }
      case kInt64: {
        if (auto s = take(8, at); !s) return s;
        const std::uint64_t u = le64(at);
        cell = integer_text(static_cast<std::int64_t>(u), u, true);
        return {};
      }
      case kInt96: {  // legacy timestamps: nanoseconds of the day, then the Julian day
        if (auto s = take(12, at); !s) return s;
        const auto nanos = static_cast<std::int64_t>(le64(at));
        const auto julian = static_cast<std::int32_t>(le32(at + 8));
        // Subtracting 2440588 turns the Julian day into days since 1970-01-01: Julian day 2440589
        // with 3600·10^9 nanoseconds gives 1970-01-02 01:00:00.
        const std::int64_t days = static_cast<std::int64_t>(julian) - 2440588;
        // The nanoseconds must lie within one day.
        if (nanos < 0 || nanos >= 86400LL * 1000000000LL)
          return damaged("column '" + col_.name + "' has a bad timestamp");
        cell = date_text(days) + " " + time_text(nanos, 1000000000);
        return {};
      }
      case kFloat: {
        if (auto s = take(4, at); !s) return s;
        float f;
        std::memcpy(&f, at, 4);
        // NaN and infinities take double_text's words so float and double columns agree.
        if (std::isnan(f) || std::isinf(f)) {
          cell = double_text(f);
        } else {
          char buf[32];
          auto r = std::to_chars(buf, buf + sizeof buf, f);  // shortest text of the float itself
          cell = std::string(buf, r.ptr);
        }
        return {};
      }
      case kDouble: {
        if (auto s = take(8, at); !s) return s;
        double d;
        std::memcpy(&d, at, 8);
        cell = double_text(d);
        return {};
      }
      case kByteArray: {
        // A BYTE_ARRAY value is a 4-byte little-endian length and then that many bytes; both take
        // calls check the page end.
        if (auto s = take(4, at); !s) return s;
        const std::uint32_t n = le32(at);
        if (auto s = take(n, at); !s) return s;
        bytes_value(std::string_view(at, n), cell);
        return {};
      }
      case kFixed: {
        // Fixed values have the schema's width and no length prefix.
        const auto n = static_cast<std::size_t>(col_.type_length);
        if (auto s = take(n, at); !s) return s;
        bytes_value(std::string_view(at, n), cell);
        return {};
      }
    }
    return damaged("an unknown type");
  }

  // Formats raw bytes by the column's shape; other shapes, and values of the wrong size for a
  // decimal, UUID or half float, fall back to hex.
  void bytes_value(std::string_view b, Cell& cell) {
    switch (col_.shape) {
      case Shape::Text:
        // Text that is not valid UTF-8 is shown as hex rather than passed on.
        cell = valid_utf8(b) ? std::string(b) : hex_text(b);
        return;
      case Shape::Decimal:
        // 38 digits need 16 bytes; anything far wider is not a decimal of any real writer.
        if (b.size() <= 64) {
          cell = decimal_text(b, col_.scale);
          return;
        }
        break;
      case Shape::Uuid:
        if (b.size() == 16) {
          // The 32 hex digits are lowercased and split 8-4-4-4-12 with hyphens.
          std::string h = hex_text(b).substr(2, 32);
          std::transform(h.begin(), h.end(), h.begin(),
                         [](unsigned char c) { return std::tolower(c); });
          cell = h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" +
                 h.substr(16, 4) + "-" + h.substr(20);
          return;
        }
        break;
      case Shape::Float16:
        if (b.size() == 2) {
          // The half float is little-endian: b[0] is the low byte.
          cell = half_text(static_cast<std::uint16_t>(static_cast<unsigned char>(b[0]) |
                                                      static_cast<unsigned char>(b[1]) << 8));
          return;
        }
        break;
      default:
        break;
    }
    cell = hex_text(b);
  }

  enum class Mode { Plain, Dictionary, RleBoolean };

  RandomAccess& file_;
  const Column& col_;
  const ReaderLimits& limits_;
  std::int64_t codec_ = 0;
  // pos_ is the next unread byte of the chunk, end_ one past its last byte.
  std::uint64_t pos_ = 0, end_ = 0, bytes_read_ = 0;
  // rows_left_ counts rows still owed by the chunk, page_left_ values left on the current page.
  std::int64_t rows_left_ = 0, page_left_ = 0;
  // scratch_ holds a header window, stored_ a page body as read, page_ the decompressed body that
  // the decoders and plain_ point into.
  std::string scratch_, stored_, page_;
  std::vector<std::string> dict_;
  bool has_dict_ = false;
  Mode mode_ = Mode::Plain;
  // Both decoders point into page_ and stay valid until the next page is loaded.
  HybridDecoder levels_, indices_;
  const char* plain_ = nullptr;
  const char* plain_end_ = nullptr;
  std::size_t bool_bit_ = 0;
};

// ---- The reader -----------------------------------------------------------------------------

class ParquetReader : public RowReader {
 public:
  // Copies the limits; cursors reference this copy.
  ParquetReader(std::unique_ptr<RandomAccess> file, const ReaderLimits& limits)
      : file_(std::move(file)), limits_(limits) {}

  // Layout checked: "PAR1", data, footer, 4-byte little-endian footer length, "PAR1"; the two
  // marks and the length make the 12-byte minimum.
  Status start() {
    const std::uint64_t size = file_->size();
    if (size < 12) return bad_request("The file is too short to be a Parquet file.");
    std::string tail;
    if (auto s = file_->read_at(size - 8, 8, tail); !s) return s;
    std::string head;
    if (auto s = file_->read_at(0, 4, head); !s) return s;
    if (tail.compare(4, 4, "PAR1") != 0 || head != "PAR1") {
      // A "PARE" end mark means an encrypted footer.
      if (tail.compare(4, 4, "PARE") == 0)
        return bad_request("The Parquet file is encrypted; it cannot be imported.");
      return bad_request("The file is not a Parquet file (its PAR1 marks are missing).");
    }
    const std::uint32_t footer = le32(tail.data());
    // The footer must lie between the two marks, so at most size - 12 bytes.
    if (footer == 0 || footer > size - 12) return damaged("a footer length that does not fit");
    if (footer > limits_.max_parquet_footer_bytes)
      return bad_request("The Parquet file's metadata is larger than " +
                         std::to_string(limits_.max_parquet_footer_bytes >> 20) +
                         " MiB; it is refused.");
    std::string meta;
    // The footer ends just before the 4-byte length and the closing mark.
    if (auto s = file_->read_at(size - 8 - footer, footer, meta); !s) return s;
    ThriftReader reader(meta.data(), meta.size(), limits_.max_parquet_metadata_values);
    // root_ is a member because groups_ keeps pointers into it.
    TStruct& root = root_;
    if (auto s = reader.read_struct(root); !s) return s;
    // The schema is field 2 of the file metadata and the row groups field 4.
    const TList* schema = list_field(root, 2);
    if (!schema) return damaged("no schema");
    auto columns = read_schema(*schema, limits_.max_parquet_columns);
    if (!columns) return columns.error();
    columns_ = std::move(columns.value());
    if (const TList* groups = list_field(root, 4)) {
      for (const auto& g : *groups) {
        const TStruct* rg = std::get_if<TStruct>(&g.v);
        if (!rg) return damaged("a row group that is not a structure");
        const TList* chunks = list_field(*rg, 1);
        const auto rows = int_field(*rg, 3).value_or(-1);
        // Every group needs one chunk per column and a row count, which open_group relies on
        // without checking again.
        if (!chunks || chunks->size() != columns_.size() || rows < 0)
          return damaged("a row group that does not match the schema");
        // Empty groups are skipped, so open_group never opens a group with zero rows.
        if (rows == 0) continue;
        groups_.push_back(rg);
      }
    }
    header_pending_ = true;
    return {};
  }

  // The first call returns the column names; later calls return one row each, and false once every
  // group is read.
  Result<bool> next(Row& row) override {
    if (header_pending_) {
      header_pending_ = false;
      row.assign(columns_.size(), Cell{});
      for (std::size_t i = 0; i < columns_.size(); ++i) row[i] = columns_[i].name;
      return true;
    }
    // group_rows_left_ is 0 before the first group, so the first data row opens it.
    while (group_rows_left_ == 0) {
      if (next_group_ >= groups_.size()) return false;
      if (auto s = open_group(*groups_[next_group_++]); !s) return s.error();
    }
    // Each cursor writes the cell for its column; a null leaves the cell empty.
    row.resize(columns_.size());
    for (std::size_t i = 0; i < cursors_.size(); ++i)
      if (auto s = cursors_[i]->next(row[i]); !s) return s.error();
    --group_rows_left_;
    ++row_number_;
    return true;
  }

  // Bytes of finished groups plus the open cursors' bytes, capped at the file size so progress
  // never passes bytes_total.
  std::uint64_t bytes_done() const override {
    std::uint64_t n = done_bytes_;
    for (const auto& c : cursors_) n += c->bytes_read();
    return std::min(n, file_->size());
  }
  std::uint64_t bytes_total() const override { return file_->size(); }
  // Counts data rows only; after the first data row it reads "row 1".
  std::string position() const override { return "row " + std::to_string(row_number_); }

 private:
  // Folds the finished cursors' bytes into done_bytes_ before dropping them, so progress does not
  // go back.
  Status open_group(const TStruct& group) {
    for (const auto& c : cursors_) done_bytes_ += c->bytes_read();
    cursors_.clear();
    // Dereferenced without checks because start() kept only groups with a chunk list of the right
    // size and a row count.
    const TList& chunks = *list_field(group, 1);
    const auto rows = *int_field(group, 3);
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      const TStruct* chunk = std::get_if<TStruct>(&chunks[i].v);
      if (!chunk) return damaged("a column chunk that is not a structure");
      // Each cursor refers to columns_[i], so columns_ must not change while cursors exist.
      auto cursor = std::make_unique<ColumnCursor>(*file_, columns_[i], limits_);
      if (auto s = cursor->open(*chunk, rows); !s) return s;
      cursors_.push_back(std::move(cursor));
    }
    group_rows_left_ = rows;
    return {};
  }

  std::unique_ptr<RandomAccess> file_;
  ReaderLimits limits_;
  std::vector<Column> columns_;
  TStruct root_;
  std::vector<const TStruct*> groups_;
  std::size_t next_group_ = 0;
  std::vector<std::unique_ptr<ColumnCursor>> cursors_;
  std::int64_t group_rows_left_ = 0;
  std::uint64_t row_number_ = 0, done_bytes_ = 0;
  bool header_pending_ = false;
};

// Runs start() before handing out the reader; when start fails the reader is destroyed and only
// the error is returned.
Result<std::unique_ptr<RowReader>> open_parquet(std::unique_ptr<RandomAccess> file,
                                                const ReaderLimits& limits) {
  auto reader = std::make_unique<ParquetReader>(std::move(file), limits);
  if (auto s = reader->start(); !s) return s.error();
  return std::unique_ptr<RowReader>(std::move(reader));
}

}  // namespace

Result<std::unique_ptr<RowReader>> open_parquet_file(const std::filesystem::path& file,
                                                     const ReaderLimits& limits) {
  auto opened = platform::ReadOnlyFile::open(file);
  // Any failure to open the path is reported as not found.
  if (!opened) return not_found("The uploaded file cannot be opened.");
  return open_parquet(std::make_unique<FileAccess>(std::move(opened.value())), limits);
}

Result<std::unique_ptr<RowReader>> open_parquet_memory(std::string bytes,
                                                       const ReaderLimits& limits) {
  // The bytes are moved into MemoryAccess, which keeps them for the reader's lifetime.
  return open_parquet(std::make_unique<MemoryAccess>(std::move(bytes)), limits);
}

}  // namespace dravik::imports
