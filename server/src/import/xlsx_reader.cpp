/*
 * Reads the first worksheet of an .xlsx file as rows. open_xlsx_file opens the zip with libzip,
 * and XlsxReader::start parses, in order, xl/workbook.xml for the first sheet's relationship id
 * and the 1904 date flag, the workbook relationships for the sheet's entry name, the shared
 * strings and the cell styles; these tables must be loaded before any cell is converted. The sheet
 * itself is parsed lazily: each next() feeds expat further chunks until at least one complete row
 * is queued. Every entry is read through one Archive, so the inflation cap applies to the sum of
 * all entries.
 */
#include <expat.h>
#include <zip.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "import/readers.h"

// The first sheet of an Office Open XML workbook. The archive and its XML are hostile until
// proven otherwise: entries are counted, every byte inflated is counted against a cap (a zip
// bomb's declared sizes mean nothing), and any document type declaration is refused, so no
// entity is ever expanded or fetched.
namespace dravik::imports {

namespace {

// Size of each inflated chunk fed to expat; step keeps the buffer on the stack.
constexpr std::size_t kReadChunk = 64 << 10;

struct ZipCloser {
  // zip_discard closes the archive without writing anything back to the file.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct ParserFree {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

// The local part of an element name (expat is run without namespace processing).
std::string_view local_name(const char* name) {
  std::string_view n(name);
  // Example: "x:row" gives "row", and "row" stays "row".
  auto colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

const char* attr(const char** atts, std::string_view name) {
  // expat passes attributes as a null-terminated array of name/value pairs. Matching by local name
  // lets "id" find "r:id", while "sheetId" stays distinct.
  for (int i = 0; atts[i]; i += 2)
    if (local_name(atts[i]) == name) return atts[i + 1];
  return nullptr;
}

class Archive {
 public:
  Archive(zip_t* z, const ReaderLimits& limits) : zip_(z), limits_(limits) {}
  zip_t* raw() const { return zip_.get(); }
  std::uint64_t inflated() const { return inflated_; }
  std::uint64_t compressed_total() const { return compressed_total_; }
  void set_compressed_total(std::uint64_t n) { compressed_total_ = n; }

  // Opens an entry by name; null when it is missing.
  std::unique_ptr<zip_file_t, EntryCloser> open(const std::string& name) {
    return std::unique_ptr<zip_file_t, EntryCloser>(zip_fopen(zip_.get(), name.c_str(), 0));
  }

  // Reads the next chunk of an entry, counting it against the cap.
  Result<std::size_t> read(zip_file_t* f, char* buf, std::size_t cap) {
    zip_int64_t n = zip_fread(f, buf, cap);
    if (n < 0) return bad_request("The workbook is damaged (an entry cannot be inflated).");
    // inflated_ accumulates over every entry read through this archive, so the workbook,
    // relationships, strings, styles and sheet all share one cap.
    inflated_ += static_cast<std::uint64_t>(n);
    if (inflated_ > limits_.max_xlsx_uncompressed)
      return bad_request("The workbook expands to more than " +
                         std::to_string(limits_.max_xlsx_uncompressed >> 20) +
                         " MiB; it is refused as a possible zip bomb.");
    return static_cast<std::size_t>(n);
  }

 private:
  std::unique_ptr<zip_t, ZipCloser> zip_;
  ReaderLimits limits_;
  std::uint64_t inflated_ = 0;
  std::uint64_t compressed_total_ = 0;
};

// An expat parser and the first refusal its handlers made.
struct SafeParser {
  // error holds a doctype or entity refusal; step prefers it to expat's own error code.
  std::unique_ptr<XML_ParserStruct, ParserFree> parser{XML_ParserCreate("UTF-8")};
  std::string error;
};

// What the documents are parsed into.
struct Handler {
  std::function<void(std::string_view, const char**)> start;
  std::function<void(std::string_view)> end;
  std::function<void(const char*, int)> text;
  // Set by EntryParser so the refusal handlers can record their message.
  SafeParser* owner = nullptr;
};

void XMLCALL h_start(void* p, const XML_Char* name, const XML_Char** atts) {
  // XML_UseParserAsHandlerArg makes the first argument the parser, so the Handler is recovered
  // from its user data.
  auto* h = static_cast<Handler*>(XML_GetUserData(static_cast<XML_Parser>(p)));
  if (h->start) h->start(local_name(name), atts);
}
void XMLCALL h_end(void* p, const XML_Char* name) {
  auto* h = static_cast<Handler*>(XML_GetUserData(static_cast<XML_Parser>(p)));
  if (h->end) h->end(local_name(name));
}
void XMLCALL h_text(void* p, const XML_Char* s, int len) {
  auto* h = static_cast<Handler*>(XML_GetUserData(static_cast<XML_Parser>(p)));
  if (h->text) h->text(s, len);
}
void XMLCALL h_doctype(void* p, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* h = static_cast<Handler*>(XML_GetUserData(static_cast<XML_Parser>(p)));
  h->owner->error = "The workbook's XML declares a document type, which is refused.";
  // Stopping with XML_FALSE makes the current XML_Parse call return an error, which step reports
  // with the message set just above.
  XML_StopParser(static_cast<XML_Parser>(p), XML_FALSE);
}
void XMLCALL h_entity(void* p, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                      const XML_Char*, const XML_Char*, const XML_Char*) {
  auto* h = static_cast<Handler*>(XML_GetUserData(static_cast<XML_Parser>(p)));
  h->owner->error = "The workbook's XML declares entities, which is refused.";
  XML_StopParser(static_cast<XML_Parser>(p), XML_FALSE);
}

// An entry parsed as it is inflated, chunk by chunk.
class EntryParser {
 public:
  EntryParser(Archive& archive, Handler handler) : archive_(archive), handler_(std::move(handler)) {
    // The parser keeps the address of handler_, and handler_.owner points at safe_, so an
    // EntryParser must stay where it was built; XlsxReader holds its sheet parser through a
    // unique_ptr.
    handler_.owner = &safe_;
    XML_Parser p = safe_.parser.get();
    XML_SetUserData(p, &handler_);
    XML_UseParserAsHandlerArg(p);
    XML_SetElementHandler(p, h_start, h_end);
    XML_SetCharacterDataHandler(p, h_text);
    XML_SetStartDoctypeDeclHandler(p, h_doctype);
    XML_SetEntityDeclHandler(p, h_entity);
    // External parameter entities are never read, in addition to the declaration handlers above.
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
  }

  Status open(const std::string& name) {
    file_ = archive_.open(name);
    if (!file_) return bad_request("The workbook has no " + name + ".");
    return {};
  }

  // Feeds one more chunk; false once the document is complete.
  Result<bool> step() {
    // Once the final chunk has been parsed, later calls return false without reading.
    if (done_) return false;
    char buf[kReadChunk];
    auto n = archive_.read(file_.get(), buf, sizeof buf);
    if (!n) return n.error();
    // zip_fread returns 0 at the end of the entry; that empty final call tells expat the document
    // is complete, which is when unclosed elements are reported.
    const bool last = n.value() == 0;
    if (XML_Parse(safe_.parser.get(), buf, static_cast<int>(n.value()), last) == XML_STATUS_ERROR) {
      // A stop requested by a handler surfaces as a parse error; the handler's message wins over
      // the generic abort text.
      if (!safe_.error.empty()) return bad_request(safe_.error);
      return bad_request(std::string("The workbook's XML is malformed: ") +
                         XML_ErrorString(XML_GetErrorCode(safe_.parser.get())) + ".");
    }
    if (last) done_ = true;
    return !done_;
  }

  Status run() {
    for (;;) {
      auto more = step();
      if (!more) return more.error();
      if (!more.value()) return {};
    }
  }

 private:
  Archive& archive_;
  Handler handler_;
  SafeParser safe_;
  std::unique_ptr<zip_file_t, EntryCloser> file_;
  bool done_ = false;
};

// Whether an Excel number format shows a date or time.
bool is_date_format(int id, const std::string& code) {
  // Built-in format ids in these ranges show dates or times even without a format code in
  // styles.xml.
  if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
      (id >= 50 && id <= 58))
    return true;
  if (code.empty()) return false;
  bool quoted = false, bracket = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    // Quoted literals and bracketed sections such as colours or locale tags are skipped, and a
    // backslash, underscore or asterisk escapes the next character; any remaining d, m, y, h or s
    // makes the format a date. Example: "yyyy-mm-dd" is a date, while "0.00" and "\"days\" 0" are
    // not.
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '[') bracket = true;
    if (c == ']') bracket = false;
    if (bracket) continue;
    if (c == '\\' || c == '_' || c == '*') {
      ++i;
      continue;
    }
    char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (l == 'd' || l == 'm' || l == 'y' || l == 'h' || l == 's') return true;
  }
  return false;
}

bool has_time_part(int id, const std::string& code) {
  // Built-in ids 18 to 22 and 45 to 47 include a time; otherwise an h or s anywhere in the code
  // does. An m alone is not counted, since it can also mean month.
  if (id >= 18 && id <= 22) return true;
  if (id == 45 || id == 46 || id == 47) return true;
  for (char c : code)
    if (c == 'h' || c == 'H' || c == 's' || c == 'S') return true;
  return false;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March so the leap day is the last day of the year; an era is 400 years
  // or 146097 days, and 719468 moves day 0 to 1970-01-01. Example: 1970-01-01 gives era 4, yoe
  // 369, doy 306 and doe 135080, and 4*146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
void civil_from_days(std::int64_t z, int& y, unsigned& m, unsigned& d) {
  // The inverse of days_from_civil with the same March-based eras; month indices 10 and 11 map
  // back to January and February of the next year.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400);
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

std::optional<std::string> serial_to_text(double serial, bool date1904, bool with_time) {
  // Values that are not finite or lie outside 0..2958466 are not converted, and the caller keeps
  // the cell's raw text.
  if (!std::isfinite(serial) || serial < 0 || serial > 2958466) return std::nullopt;
  std::int64_t day = static_cast<std::int64_t>(std::floor(serial));
  std::int64_t secs = std::llround((serial - static_cast<double>(day)) * 86400.0);
  // Rounding can reach a full day: serial 1.9999999 rounds to 86400 seconds and becomes day 2 at
  // 00:00:00.
  if (secs >= 86400) ++day, secs -= 86400;
  std::int64_t epoch;
  if (date1904) {
    epoch = days_from_civil(1904, 1, 1);
  } else {
    // Serial 60 is the 29 February 1900 that never was; serials before it count from one day
    // later so that 1 is 1900-01-01.
    epoch = day < 60 ? days_from_civil(1899, 12, 31) : days_from_civil(1899, 12, 30);
  }
  int y;
  unsigned m, d;
  // In the 1900 system serial 1 is 1900-01-01, serials 59 and 60 are both 1900-02-28, and 61 is
  // 1900-03-01; in the 1904 system serial 0 is 1904-01-01.
  civil_from_days(epoch + day, y, m, d);
  char buf[40];
  // A time is printed when the style has one or the serial has a fraction; for example, a fraction
  // of 0.5 adds 12:00:00.
  if (with_time || secs != 0)
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", y, m, d,
                  static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                  static_cast<int>(secs % 60));
  else
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, m, d);
  return std::string(buf);
}

// "BC12" → 54 (0-based column); -1 when the reference has no letters.
int column_of(const char* ref) {
  if (!ref) return -1;
  int col = 0, letters = 0;
  // Letters are base 26 with A=1: "BC" is 2*26+3 = 55, and 1 is subtracted on return. Passing
  // 16384 stops early with -2, which the caller keeps so sheet_end drops the cell; -1 instead
  // places the cell after the row's last one.
  for (; *ref && std::isalpha(static_cast<unsigned char>(*ref)); ++ref, ++letters) {
    col = col * 26 + (std::toupper(static_cast<unsigned char>(*ref)) - 'A' + 1);
    if (col > 16384) return -2;
  }
  return letters ? col - 1 : -1;
}

class XlsxReader : public RowReader {
 public:
  XlsxReader(std::unique_ptr<Archive> archive, std::uint64_t file_size)
      : archive_(std::move(archive)), file_size_(file_size) {}

  Status start(const ReaderLimits& limits) {
    zip_int64_t entries = zip_get_num_entries(archive_->raw(), 0);
    // The entry count comes from the central directory before anything is inflated.
    if (entries < 0 || static_cast<std::uint64_t>(entries) > limits.max_xlsx_entries)
      return bad_request("The workbook holds too many entries (" + std::to_string(entries) +
                         "); it is refused as a possible zip bomb.");
    std::string sheet;
    // Order matters: the workbook gives the sheet's entry name and date1904_, and the strings and
    // styles must be loaded before cell_value converts any cell.
    if (auto s = read_workbook(sheet); !s) return s;
    if (auto s = read_shared_strings(); !s) return s;
    if (auto s = read_styles(); !s) return s;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(archive_->raw(), sheet.c_str(), 0, &st) == 0 && (st.valid & ZIP_STAT_COMP_SIZE))
      sheet_compressed_ = st.comp_size;
    // Bytes inflated so far belong to the other entries; bytes_done subtracts this so it counts
    // only the sheet.
    sheet_start_ = archive_->inflated();
    Handler h;
    h.start = [this](std::string_view n, const char** a) { sheet_start(n, a); };
    h.end = [this](std::string_view n) { sheet_end(n); };
    h.text = [this](const char* s, int len) {
      // Text is collected only inside a value or inline-string element, so whitespace between
      // elements is dropped.
      if (in_text_) cell_text_.append(s, static_cast<std::size_t>(len));
    };
    sheet_ = std::make_unique<EntryParser>(*archive_, std::move(h));
    // Only the entry is opened here; the sheet is parsed as next() asks for rows.
    return sheet_->open(sheet);
  }

  Result<bool> next(Row& row) override {
    // One chunk can finish many rows or none, so chunks are fed until a row is queued or the sheet
    // ends; queued rows are handed out before the parser is stepped again.
    while (ready_.empty()) {
      if (sheet_done_) return false;
      auto more = sheet_->step();
      if (!more) return more.error();
      if (!more.value()) sheet_done_ = true;
    }
    row = std::move(ready_.front().second);
    // position_ is the row's number from the sheet, so position() names the row last returned.
    position_ = ready_.front().first;
    ready_.pop_front();
    return true;
  }

  std::uint64_t bytes_done() const override {
    // The sheet's inflated bytes against its compressed size is no measure; the share of the
    // archive read so far is close enough.
    return std::min<std::uint64_t>(file_size_, (archive_->inflated() - sheet_start_) / 8);
  }
  std::uint64_t bytes_total() const override { return file_size_; }
  std::string position() const override { return "sheet row " + std::to_string(position_); }

 private:
  Status read_workbook(std::string& sheet_path) {
    std::string rel_id;
    Handler wb;
    wb.start = [&](std::string_view n, const char** a) {
      // Only the first sheet element sets rel_id; "id" matches its r:id attribute, not sheetId.
      if (n == "sheet" && rel_id.empty()) {
        if (const char* id = attr(a, "id")) rel_id = id;
      } else if (n == "workbookPr") {
        const char* v = attr(a, "date1904");
        // Any other value, or no attribute, means the 1900 date system.
        date1904_ = v && (std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0);
      }
    };
    EntryParser p(*archive_, std::move(wb));
    if (auto s = p.open("xl/workbook.xml"); !s)
      return bad_request("The file is not an Excel workbook (.xlsx).");
    if (auto s = p.run(); !s) return s;
    if (rel_id.empty()) return bad_request("The workbook has no sheet.");
    std::string target;
    Handler rels;
    rels.start = [&](std::string_view n, const char** a) {
      if (n != "Relationship") return;
      const char* id = attr(a, "Id");
      const char* t = attr(a, "Target");
      if (id && t && rel_id == id) target = t;
    };
    EntryParser r(*archive_, std::move(rels));
    if (auto s = r.open("xl/_rels/workbook.xml.rels"); !s) return s;
    if (auto s = r.run(); !s) return s;
    // An absolute target such as "/xl/worksheets/sheet1.xml" loses its leading slash, and a
    // relative one such as "worksheets/sheet1.xml" is taken relative to xl/.
    if (target.empty()) return bad_request("The workbook's first sheet cannot be found.");
    // Entry names only: the archive is never unpacked to disk.
    sheet_path = target.front() == '/' ? target.substr(1) : "xl/" + target;
    return {};
  }

  Status read_shared_strings() {
    // Shared strings are optional: without them strings_ stays empty, and every cell of type s has
    // no value.
    if (zip_name_locate(archive_->raw(), "xl/sharedStrings.xml", 0) < 0) return {};
    std::string current;
    bool in_t = false;
    int phonetic = 0;
    Handler h;
    h.start = [&](std::string_view n, const char**) {
      if (n == "si") current.clear();
      if (n == "rPh") ++phonetic;
      // The text of every t run in an si is concatenated, so rich text becomes one plain string;
      // runs inside rPh phonetic hints are skipped, and the counter handles nesting.
      if (n == "t" && phonetic == 0) in_t = true;
    };
    h.end = [&](std::string_view n) {
      if (n == "t") in_t = false;
      if (n == "rPh") --phonetic;
      // Indexes into strings_ follow the order of si elements, which is what a cell of type s
      // refers to.
      if (n == "si") strings_.push_back(std::move(current));
    };
    h.text = [&](const char* s, int len) {
      if (in_t) current.append(s, static_cast<std::size_t>(len));
    };
    EntryParser p(*archive_, std::move(h));
    if (auto s = p.open("xl/sharedStrings.xml"); !s) return s;
    return p.run();
  }

  Status read_styles() {
    // Without styles.xml, style_dates_ is empty and no number is shown as a date.
    if (zip_name_locate(archive_->raw(), "xl/styles.xml", 0) < 0) return {};
    std::map<int, std::string> formats;
    bool in_xfs = false;
    std::vector<int> xf_formats;
    Handler h;
    h.start = [&](std::string_view n, const char** a) {
      if (n == "numFmt") {
        const char* id = attr(a, "numFmtId");
        const char* code = attr(a, "formatCode");
        if (id && code) formats[std::atoi(id)] = code;
      } else if (n == "cellXfs") {
        in_xfs = true;
      } else if (n == "xf" && in_xfs) {
        const char* id = attr(a, "numFmtId");
        xf_formats.push_back(id ? std::atoi(id) : 0);
      }
    };
    h.end = [&](std::string_view n) {
      if (n == "cellXfs") in_xfs = false;
    };
    EntryParser p(*archive_, std::move(h));
    if (auto s = p.open("xl/styles.xml"); !s) return s;
    if (auto s = p.run(); !s) return s;
    for (int id : xf_formats) {
      auto it = formats.find(id);
      // A format id with no custom code is judged by the built-in id ranges alone.
      const std::string code = it == formats.end() ? std::string() : it->second;
      int kind = is_date_format(id, code) ? (has_time_part(id, code) ? 2 : 1) : 0;
      style_dates_.push_back(kind);
    }
    return {};
  }

  void sheet_start(std::string_view n, const char** a) {
    if (n == "row") {
      row_.clear();
      const char* r = attr(a, "r");
      // A row without r takes the previous row's number plus one.
      row_number_ = r ? std::strtoull(r, nullptr, 10) : row_number_ + 1;
    } else if (n == "c") {
      const char* t = attr(a, "t");
      // A cell without t is a number, and a cell without s uses style 0.
      cell_type_ = t ? t : "n";
      const char* s = attr(a, "s");
      cell_style_ = s ? std::atoi(s) : 0;
      int col = column_of(attr(a, "r"));
      cell_col_ = col == -1 ? static_cast<int>(row_.size()) : col;
      cell_text_.clear();
      has_value_ = false;
    } else if (n == "v" || (n == "t" && cell_type_ == "inlineStr")) {
      in_text_ = true;
      has_value_ = true;
    }
  }

  void sheet_end(std::string_view n) {
    if (n == "v" || n == "t") {
      in_text_ = false;
    } else if (n == "c") {
      if (cell_col_ < 0) return;  // a reference beyond the sheet's last column
      auto col = static_cast<std::size_t>(cell_col_);
      // Columns skipped before this cell are filled with default cells, and a cell without a value
      // element leaves its slot default.
      if (row_.size() <= col) row_.resize(col + 1);
      if (has_value_) row_[col] = cell_value();
    } else if (n == "row") {
      // Rows are queued with their number; next() hands them out in document order.
      ready_.emplace_back(row_number_, std::move(row_));
      row_.clear();
    }
  }

  Cell cell_value() {
    if (cell_type_ == "s") {
      // Example: type s with text "3" returns strings_[3]; an index past the table gives a cell
      // with no value.
      auto index = std::strtoull(cell_text_.c_str(), nullptr, 10);
      if (index < strings_.size()) return strings_[index];
      return std::nullopt;
    }
    if (cell_type_ == "b") return std::string(cell_text_ == "1" ? "true" : "false");
    // Dates apply only to number cells whose style index lies within style_dates_ and is marked 1
    // or 2.
    if (cell_type_ == "n" && cell_style_ >= 0 &&
        static_cast<std::size_t>(cell_style_) < style_dates_.size() &&
        style_dates_[static_cast<std::size_t>(cell_style_)] != 0) {
      char* end = nullptr;
      double serial = std::strtod(cell_text_.c_str(), &end);
      // Only text that strtod consumes entirely is converted; otherwise, or when serial_to_text
      // refuses, the raw text is kept.
      if (end && *end == '\0') {
        if (auto text = serial_to_text(serial, date1904_,
                                       style_dates_[static_cast<std::size_t>(cell_style_)] == 2))
          return *text;
      }
    }
    // Other types, such as str, e and inlineStr, keep their text as read.
    return cell_text_;
  }

  std::unique_ptr<Archive> archive_;
  std::uint64_t file_size_;
  std::uint64_t sheet_start_ = 0;
  std::uint64_t sheet_compressed_ = 0;
  bool date1904_ = false;
  std::vector<std::string> strings_;
  std::vector<int> style_dates_;  // per cell style: 0 no date, 1 date, 2 date and time
  std::unique_ptr<EntryParser> sheet_;
  bool sheet_done_ = false;
  std::deque<std::pair<std::uint64_t, Row>> ready_;
  Row row_;
  std::uint64_t row_number_ = 0;
  std::uint64_t position_ = 0;
  std::string cell_type_;
  int cell_style_ = 0;
  int cell_col_ = 0;
  std::string cell_text_;
  bool in_text_ = false;
  bool has_value_ = false;
};

}  // namespace

Result<std::unique_ptr<RowReader>> open_xlsx_file(const std::filesystem::path& file,
                                                  const ReaderLimits& limits) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  // A missing upload is reported as not found rather than as a bad file.
  if (ec) return not_found("The uploaded file is gone.");
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &err);
  if (!z) return bad_request("The file is not an Excel workbook (.xlsx): it is not a zip archive.");
  // The Archive owns z from here, so it is discarded on every later return path.
  auto archive = std::make_unique<Archive>(z, limits);
  auto reader = std::make_unique<XlsxReader>(std::move(archive), size);
  // If start fails, the reader and the archive it owns are destroyed here.
  if (auto s = reader->start(limits); !s) return s.error();
  return std::unique_ptr<RowReader>(std::move(reader));
}

}  // namespace dravik::imports
