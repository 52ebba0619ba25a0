/*
 * Reads delimited text into rows, and hands .xlsx and .parquet files to their own readers. Bytes
 * flow from a ByteSource (a file or a string) into Decoder. Decoder drops a UTF-8 BOM, refuses
 * UTF-16 and binary data, and either passes UTF-8 through or converts GB18030 with iconv.
 * DelimitedReader then sniffs the delimiter from the first 64 KiB and parses one record per next()
 * with a quote-aware state machine. start() must succeed before next(); open_delimited and
 * open_reader return only started readers.
 */
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "import/readers.h"

namespace dravik::imports {

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;
// Enough of the file's start to tell its encoding and delimiter from.
constexpr std::size_t kSniffBytes = std::size_t{64} << 10;

// Serves a string in pieces; read returns 0 once everything has been handed out.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<std::size_t> read(char* buf, std::size_t cap) override {
    std::size_t n = std::min(cap, bytes_.size() - pos_);
    std::memcpy(buf, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  std::uint64_t consumed() const override { return pos_; }
  std::uint64_t total() const override { return bytes_.size(); }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

// Length of the longest prefix of [p, p+n) that is whole, valid UTF-8, and whether what follows
// it is only a sequence cut off by the end of the buffer.
struct Utf8Check {
  std::size_t valid = 0;
  bool truncated = false;
};
// Walks sequences by their lead byte and rejects overlong forms (cp < min), values above U+10FFFF
// and surrogates. Example: "A" then E4 B8 at the buffer's end gives valid 1 and truncated true,
// because more bytes could complete the sequence. E4 followed by 41 gives valid 1 and truncated
// false.
Utf8Check check_utf8(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned min = 0;
    unsigned cp = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    } else {
      // A continuation byte, or a byte from F8 to FF, where a lead byte should be.
      return {i, false};
    }
    if (i + len > n) {
      for (std::size_t k = i + 1; k < n; ++k)
        if ((p[k] & 0xC0) != 0x80) return {i, false};
      return {i, true};
    }
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return {i, false};
      cp = cp << 6 | (p[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {i, false};
    i += len;
  }
  return {n, false};
}

// Turns the raw bytes into UTF-8: a leading BOM is dropped, text that is not UTF-8 is read as
// GB18030 (a superset of GBK and GB2312, the encodings spreadsheet programs save Chinese CSV in).
class Decoder {
 public:
  explicit Decoder(std::unique_ptr<ByteSource> src) : src_(std::move(src)) {}
  ~Decoder() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  const ByteSource& source() const { return *src_; }

  // Fills up to kSniffBytes. The source is taken as ended only when a read returns 0.
  Status start() {
    raw_.resize(kSniffBytes);
    std::size_t have = 0;
    while (have < raw_.size()) {
      auto n = src_->read(raw_.data() + have, raw_.size() - have);
      if (!n) return n.error();
      if (n.value() == 0) {
        eof_ = true;
        break;
      }
      have += n.value();
    }
    raw_.resize(have);
    auto* u = reinterpret_cast<const unsigned char*>(raw_.data());
    std::size_t skip = 0;
    // Only the UTF-8 BOM is skipped; a UTF-16 BOM is refused.
    if (have >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
      skip = 3;
    } else if (have >= 2 && ((u[0] == 0xFF && u[1] == 0xFE) || (u[0] == 0xFE && u[1] == 0xFF))) {
      return bad_request(
          "The file is UTF-16 text, which cannot be imported; save it as UTF-8 CSV instead.");
    }
    // A NUL byte anywhere in the sniffed start marks the file as binary, before any encoding is
    // tried.
    if (std::memchr(raw_.data(), 0, have))
      return bad_request("The file holds binary data; it is not delimited text.");
    raw_.erase(0, skip);
    auto check = check_utf8(reinterpret_cast<const unsigned char*>(raw_.data()), raw_.size());
    // Only the sniffed start decides the encoding. Pass-through mode is kept when that start is
    // valid UTF-8, or valid up to a sequence cut off by the window while more bytes follow. Later
    // chunks pass through as read.
    if (check.valid == raw_.size() || (check.truncated && !eof_)) return {};
    // Not UTF-8: GB18030 when the start converts cleanly.
    cd_ = iconv_open("UTF-8", "GB18030");
    if (cd_ == reinterpret_cast<iconv_t>(-1))
      return internal_error("The GB18030 converter is not available on this system.");
    std::string probe;
    // The probe converts a copy, so raw_ still holds every sniffed byte for the real conversion in
    // next().
    std::string rest = raw_;
    if (auto s = convert(rest, probe, eof_); !s) return s;
    // Resets iconv's conversion state after the probe, so the real conversion starts from the
    // initial state.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    gb18030_ = true;
    return {};
  }

  bool gb18030() const { return gb18030_; }

  // Appends the next decoded bytes to out; false at the end.
  Result<bool> next(std::string& out) {
    // UTF-8 mode hands over the sniffed bytes once. After that it appends source chunks straight
    // to out, without going through raw_.
    if (!gb18030_) {
      if (!raw_.empty()) {
        out += raw_;
        raw_.clear();
        return true;
      }
      if (eof_) return false;
      std::size_t old = out.size();
      out.resize(old + kChunk);
      auto n = src_->read(out.data() + old, kChunk);
      if (!n) return n.error();
      out.resize(old + n.value());
      if (n.value() == 0) eof_ = true;
      return n.value() > 0;
    }
    // In GB18030 mode, raw_ can hold an incomplete sequence left from the last chunk, and new
    // bytes are appended after it.
    if (raw_.empty() && eof_) return false;
    if (!eof_) {
      std::size_t old = raw_.size();
      raw_.resize(old + kChunk);
      auto n = src_->read(raw_.data() + old, kChunk);
      if (!n) return n.error();
      raw_.resize(old + n.value());
      if (n.value() == 0) eof_ = true;
    }
    std::size_t before = out.size();
    if (auto s = convert(raw_, out, eof_); !s) return s.error();
    // Returns true while output grew, bytes remain or the source may have more. A chunk that
    // yields no text yet therefore does not end the stream.
    return out.size() > before || !raw_.empty() || !eof_;
  }

 private:
  // Converts `in` into `out`, leaving in `in` an incomplete sequence at its end (unless final).
  Status convert(std::string& in, std::string& out, bool final) {
    char* inp = in.data();
    std::size_t inleft = in.size();
    std::array<char, 16384> buf;
    while (inleft > 0) {
      char* outp = buf.data();
      std::size_t outleft = buf.size();
      std::size_t r = iconv(cd_, &inp, &inleft, &outp, &outleft);
      out.append(buf.data(), buf.size() - outleft);
      if (r != static_cast<std::size_t>(-1)) continue;
      // E2BIG only means the 16 KiB buffer filled; its contents were already appended, so
      // conversion goes on. EINVAL is an incomplete sequence at the end of in: it is kept for the
      // next chunk unless final, when it is an error like EILSEQ.
      if (errno == E2BIG) continue;
      if (errno == EINVAL && !final) break;
      return bad_request("The file is not text in UTF-8 or GB18030 (undecodable bytes near byte " +
                         std::to_string(src_->consumed() - inleft) + ").");
    }
    // Drops the converted bytes; what remains is the incomplete tail left by the EINVAL break, or
    // nothing.
    in.erase(0, in.size() - inleft);
    return {};
  }

  std::unique_ptr<ByteSource> src_;
  std::string raw_;
  bool eof_ = false;
  bool gb18030_ = false;
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

// Picks the delimiter that splits the first lines most consistently.
char sniff_delimiter(std::string_view text) {
  const char candidates[] = {',', '\t', ';'};
  std::vector<std::array<std::size_t, 3>> lines;
  std::array<std::size_t, 3> counts{};
  bool quoted = false;
  bool any = false;
  // Quotes toggle a flag, so delimiters and line breaks inside quoted fields are not counted. A
  // doubled quote toggles twice and changes nothing. Counts are kept per line for up to 20
  // non-blank lines.
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '\n') {
      if (any) lines.push_back(counts);
      counts = {};
      any = false;
      if (lines.size() >= 20) break;
      continue;
    }
    if (c != '\r') any = true;
    for (int k = 0; k < 3; ++k)
      if (c == candidates[k]) ++counts[static_cast<std::size_t>(k)];
  }
  // A line without a final newline counts only when it is the only line. Otherwise a last line cut
  // off by the sniff window could spoil the consistency test.
  if (any && lines.empty()) lines.push_back(counts);
  int best = -1;
  std::size_t best_count = 0;
  // First choice is a candidate whose count is nonzero and the same on every line. The highest
  // count wins, and ties go to the earlier of comma, tab and semicolon. Example:
  // "a,b;c\n1,2;3\n4,5\n" has commas 1,1,1 and semicolons 1,1,0, so comma wins.
  for (int k = 0; k < 3; ++k) {
    auto kk = static_cast<std::size_t>(k);
    if (lines.empty() || lines[0][kk] == 0) continue;
    bool same = std::all_of(lines.begin(), lines.end(),
                            [&](const auto& l) { return l[kk] == lines[0][kk]; });
    if (same && lines[0][kk] > best_count) best = k, best_count = lines[0][kk];
  }
  if (best >= 0) return candidates[best];
  // Otherwise the candidate with the most occurrences over all lines wins; if none occurs at all,
  // the answer is comma.
  std::size_t most = 0;
  for (int k = 0; k < 3; ++k) {
    std::size_t total = 0;
    for (const auto& l : lines) total += l[static_cast<std::size_t>(k)];
    if (total > most) most = total, best = k;
  }
  return best >= 0 ? candidates[best] : ',';
}

class DelimitedReader : public RowReader {
 public:
  DelimitedReader(std::unique_ptr<ByteSource> src, const ReaderLimits& limits)
      : decoder_(std::move(src)), limits_(limits) {}

  // Sniffs from at least kSniffBytes of decoded text, or from all of it if the file is shorter.
  // buf_ keeps that text, and next() starts parsing from its beginning.
  Status start() {
    if (auto s = decoder_.start(); !s) return s;
    while (buf_.size() < kSniffBytes) {
      auto more = decoder_.next(buf_);
      if (!more) return more.error();
      if (!more.value()) break;
    }
    delimiter_ = sniff_delimiter(buf_);
    return {};
  }

  Result<bool> next(Row& row) override {
    row.clear();
    std::string field;
    // Start is the beginning of a field, Plain an unquoted field, Quoted inside quotes, and
    // QuoteSeen just after a quote inside quotes.
    enum class St { Start, Plain, Quoted, QuoteSeen } st = St::Start;
    // Set by a delimiter, an opening quote or any field content. A line holding only "," or "\"\""
    // is therefore a record, while an empty line is not.
    bool record_has_content = false;
    std::size_t record_bytes = 0;
    record_line_ = line_;
    auto end_field = [&] {
      row.emplace_back(std::move(field));
      field.clear();
      st = St::Start;
    };
    for (;;) {
      // Refills the buffer when it is used up; the loop ends only when the decoder has nothing
      // more to give.
      if (pos_ >= buf_.size()) {
        buf_.clear();
        pos_ = 0;
        auto more = decoder_.next(buf_);
        if (!more) return more.error();
        if (!more.value() && buf_.empty()) break;
        continue;
      }
      char c = buf_[pos_++];
      // A \r ended the previous record or line, so a \n right after it belongs to that break, even
      // across a buffer refill.
      if (skip_lf_) {
        skip_lf_ = false;
        if (c == '\n') continue;
      }
      if (c == '\0')
        return bad_request("The file holds binary data at line " + std::to_string(line_) +
                           "; it is not delimited text.");
      // Counts every character since the record began, with blank lines before it excluded. This
      // bounds how far an unclosed quote can run.
      if (++record_bytes > limits_.max_record_bytes)
        return bad_request("The record at line " + std::to_string(record_line_) +
                           " is longer than " + std::to_string(limits_.max_record_bytes >> 20) +
                           " MiB; the file is not delimited text as expected.");
      const bool newline = c == '\n' || c == '\r';
      switch (st) {
        case St::Quoted:
          if (c == '"') {
            st = St::QuoteSeen;
          } else {
            // Line breaks inside quotes still advance line_ for messages; a \r directly followed
            // by \n is counted once, at the \n.
            if (c == '\n' || (c == '\r' && peek() != '\n')) ++line_;
            field.push_back(c);
          }
          continue;
        case St::QuoteSeen:
          // A doubled quote inside quotes is one literal quote.
          if (c == '"') {
            field.push_back('"');
            st = St::Quoted;
            continue;
          }
          if (c != delimiter_ && !newline) {
            // A stray quote inside a quoted field: keep what follows as written.
            field.push_back(c);
            st = St::Plain;
            continue;
          }
          // A delimiter or line break after the closing quote falls through and ends the field.
          // Example: "a,b",c gives a,b and c, while "ab"c gives abc.
          break;
        case St::Start:
          // A quote opens quoting only at a field's start; anywhere else it is kept as an ordinary
          // character.
          if (c == '"') {
            st = St::Quoted;
            record_has_content = true;
            continue;
          }
          break;
        case St::Plain:
          break;
      }
      if (c == delimiter_) {
        record_has_content = true;
        end_field();
        continue;
      }
      if (newline) {
        ++line_;
        // A lone \r also ends a record; skip_lf_ makes \r\n count as one break.
        if (c == '\r') skip_lf_ = true;
        if (!record_has_content && field.empty() && row.empty()) {
          // A blank line is no record.
          record_bytes = 0;
          record_line_ = line_;
          continue;
        }
        end_field();
        return true;
      }
      field.push_back(c);
      record_has_content = true;
      st = St::Plain;
    }
    // At the end of input, an open quote is an error. A last record without a final line break is
    // still returned, and nothing pending means the end.
    if (st == St::Quoted)
      return bad_request("A quoted field that starts at line " + std::to_string(record_line_) +
                         " is never closed.");
    if (!record_has_content && field.empty() && row.empty()) return false;
    end_field();
    return true;
  }

  // Progress is in raw source bytes, so it matches bytes_total even when GB18030 text changes
  // length as it is decoded.
  std::uint64_t bytes_done() const override { return decoder_.source().consumed(); }
  std::uint64_t bytes_total() const override { return decoder_.source().total(); }
  // Reports the line where the current record began, not where parsing stopped.
  std::string position() const override { return "line " + std::to_string(record_line_); }

 private:
  char peek() const { return pos_ < buf_.size() ? buf_[pos_] : '\0'; }

  Decoder decoder_;
  ReaderLimits limits_;
  std::string buf_;
  std::size_t pos_ = 0;
  char delimiter_ = ',';
  bool skip_lf_ = false;
  std::uint64_t line_ = 1;
  std::uint64_t record_line_ = 1;
};

// Owns the FILE* and closes it in the destructor. A read fails only when fread returns nothing and
// the stream's error flag is set.
class FileSource : public ByteSource {
 public:
  FileSource(std::FILE* f, std::uint64_t size) : f_(f), size_(size) {}
  ~FileSource() override { std::fclose(f_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  Result<std::size_t> read(char* buf, std::size_t cap) override {
    std::size_t n = std::fread(buf, 1, cap, f_);
    if (n == 0 && std::ferror(f_)) return internal_error("The uploaded file cannot be read.");
    done_ += n;
    return n;
  }
  std::uint64_t consumed() const override { return done_; }
  std::uint64_t total() const override { return size_; }

 private:
  std::FILE* f_;
  std::uint64_t size_;
  std::uint64_t done_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> memory_source(std::string bytes) {
  return std::make_unique<MemorySource>(std::move(bytes));
}

Result<std::unique_ptr<RowReader>> open_delimited(std::unique_ptr<ByteSource> source,
                                                  const ReaderLimits& limits) {
  auto reader = std::make_unique<DelimitedReader>(std::move(source), limits);
  if (auto s = reader->start(); !s) return s.error();
  return std::unique_ptr<RowReader>(std::move(reader));
}

// Case-insensitive suffix check: "DATA.CSV" is Csv, and a name without a known suffix is Other.
Format format_for_name(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto ends = [&](std::string_view suffix) {
    return lower.size() >= suffix.size() &&
           lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (ends(".csv")) return Format::Csv;
  if (ends(".xlsx")) return Format::Xlsx;
  if (ends(".xls")) return Format::Xls;
  if (ends(".parquet")) return Format::Parquet;
  return Format::Other;
}

Result<std::unique_ptr<RowReader>> open_reader(const std::filesystem::path& file, Format format,
                                               const ReaderLimits& limits) {
  switch (format) {
    case Format::Xls:
      return bad_request(
          "Excel 97-2003 workbooks (.xls) cannot be read; save the sheet as .xlsx or CSV.");
    case Format::Xlsx:
      return open_xlsx_file(file, limits);
    case Format::Parquet:
      return open_parquet_file(file, limits);
    // Csv and Other both fall through to the delimited reader, which also sniffs tab- and
    // semicolon-separated text.
    case Format::Csv:
    case Format::Other:
      break;
  }
  std::error_code ec;
  // The size is taken before opening and becomes bytes_total for progress.
  auto size = std::filesystem::file_size(file, ec);
  if (ec) return not_found("The uploaded file is gone.");
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return not_found("The uploaded file cannot be opened.");
  return open_delimited(std::make_unique<FileSource>(f, size), limits);
}

}  // namespace dravik::imports
