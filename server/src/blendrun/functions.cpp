/*
 * Implements the SQLite scalar functions behind the built-in operators, and the plain C++ routines
 * they call. Each callback fills a Call from the FunctionHost given as user data, reads its
 * optional JSON parameters through begin (cached per statement as auxdata), runs a routine on the
 * first argument's bytes and answers a blob or text. A failing value either stops the statement
 * or, unless on_error is "fail", becomes NULL and is counted on the host, whose take_skip_summary
 * reports and resets the count. Image routines pass probe_image's byte and pixel limits before stb
 * decodes them, and all re-encode through encode.
 */
#include "blendrun/functions.h"

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>

#include "import/readers.h"
#include "platform/platform.h"

namespace dravik::blendrun {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The counter is atomic and bumped outside the lock; only the first reason is kept, later ones are
// dropped.
void FunctionHost::note_skip(const std::string& reason) {
  ++skipped;
  std::lock_guard<std::mutex> lock(mutex);
  if (first_skip_reason.empty()) first_skip_reason = reason;
}

// Takes and resets both count and reason, so each summary covers only skips since the previous
// call. Three skips answer "3 value(s) could not be processed and were written as NULL (first:
// …)"; none answers an empty string.
std::string FunctionHost::take_skip_summary() {
  std::int64_t n = skipped.exchange(0);
  std::lock_guard<std::mutex> lock(mutex);
  std::string reason = std::move(first_skip_reason);
  first_skip_reason.clear();
  if (n == 0) return {};
  return std::to_string(n) +
         " value(s) could not be processed and were written as NULL (first: " + reason + ")";
}

namespace {

// Accepts JSON numbers and numeric text. std::stod reads a leading number, so "12px" gives 12,
// while "px" throws and falls back to `def`, as do null, missing and other types. Callers truncate
// with static_cast<int>, so 12.9 becomes 12.
double num(const Json& p, const char* key, double def) {
  auto it = p.find(key);
  if (it == p.end() || it->is_null()) return def;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) {
    try {
      return std::stod(it->get<std::string>());
    } catch (...) {
    }
  }
  return def;
}

// Non-text values come back as their JSON text, so a boolean true reads as "true" and the
// comparisons with "true" or "fail" also match booleans; the number 5 reads as "5".
std::string text(const Json& p, const char* key, const char* def) {
  auto it = p.find(key);
  if (it == p.end() || it->is_null()) return def;
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// `data` owns stb's decoded buffer and frees it with stbi_image_free; `owned` holds buffers made
// here. ptr() picks whichever is set; rows are w*ch bytes with no padding.
struct Pixels {
  int w = 0, h = 0, ch = 0;
  std::unique_ptr<unsigned char, void (*)(void*)> data{nullptr, stbi_image_free};
  std::vector<unsigned char> owned;  // when made here rather than by the decoder
  unsigned char* ptr() { return data ? data.get() : owned.data(); }
};

Result<Pixels> decode(std::string_view bytes, const ImageLimits& limits) {
  // The header is probed first so the byte and pixel limits reject a file before stb allocates the
  // whole image.
  auto info = probe_image(bytes, limits);
  if (!info) return info.error();
  Pixels px;
  // Only 3 or 4 channels ever come out: grey becomes RGB and grey with alpha becomes RGBA, so
  // enhance and compose can take c[0..2] as colour and c[3], when present, as alpha.
  int want = (info.value().channels == 2 || info.value().channels == 4) ? 4 : 3;
  int w = 0, h = 0, n = 0;
  unsigned char* d = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                           static_cast<int>(bytes.size()), &w, &h, &n, want);
  if (!d)
    return bad_request(std::string("the image cannot be decoded (") + stbi_failure_reason() + ")");
  px.data.reset(d);
  px.w = w;
  px.h = h;
  px.ch = want;
  return px;
}

Result<std::string> encode(Pixels& px, const std::string& format, int quality) {
  std::string out;
  // A lambda without captures converts to stb's function pointer; the output string arrives
  // through ctx, and each chunk stb writes is appended.
  auto sink = [](void* ctx, void* data, int size) {
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data),
                                           static_cast<std::size_t>(size));
  };
  int ok = 0;
  // "jpeg" is accepted like "jpg"; quality is used only for JPEG and clamped to 1..100. An unknown
  // name is echoed cut to 20 characters.
  if (format == "png")
    ok = stbi_write_png_to_func(sink, &out, px.w, px.h, px.ch, px.ptr(), px.w * px.ch);
  else if (format == "jpg" || format == "jpeg")
    ok = stbi_write_jpg_to_func(sink, &out, px.w, px.h, px.ch, px.ptr(),
                                std::clamp(quality, 1, 100));
  else if (format == "bmp")
    ok = stbi_write_bmp_to_func(sink, &out, px.w, px.h, px.ch, px.ptr());
  else
    return bad_request("unknown output format \"" + format.substr(0, 20) + "\" (png, jpg or bmp)");
  if (!ok) return internal_error("the image could not be encoded as " + format);
  return out;
}

// Sizes below 1 become 1, and the channel count follows the source; strides of 0 tell stb the rows
// are tightly packed.
Result<Pixels> scaled(Pixels& src, int w, int h) {
  Pixels out;
  out.w = std::max(1, w);
  out.h = std::max(1, h);
  out.ch = src.ch;
  out.owned.resize(static_cast<std::size_t>(out.w) * out.h * out.ch);
  if (!stbir_resize_uint8(src.ptr(), src.w, src.h, 0, out.owned.data(), out.w, out.h, 0, src.ch))
    return internal_error("the image could not be resized");
  return out;
}

// The size that fits within box × box without enlarging.
std::pair<int, int> fit(int w, int h, int box) {
  // Example: 1000×500 in a 128 box gives s = min(0.128, 0.256) = 0.128, so 128×64; a 100×50 image
  // is answered unchanged, never enlarged. Each side stays at least 1.
  if (w <= box && h <= box) return {w, h};
  double s = std::min(static_cast<double>(box) / w, static_cast<double>(box) / h);
  return {std::max(1, static_cast<int>(std::lround(w * s))),
          std::max(1, static_cast<int>(std::lround(h * s)))};
}

}  // namespace

Result<ImageInfo> probe_image(std::string_view bytes, const ImageLimits& limits) {
  // Cheapest checks first: emptiness, byte size, then the header alone through stbi_info. Sizes in
  // the message are shifted to whole MiB, so 20.7 MiB shows as 20.
  if (bytes.empty()) return bad_request("the value is empty, not an image");
  if (bytes.size() > limits.max_input_bytes)
    return bad_request("the image file is " + std::to_string(bytes.size() >> 20) +
                       " MiB, above the limit of " + std::to_string(limits.max_input_bytes >> 20) +
                       " MiB");
  int w = 0, h = 0, n = 0;
  if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                             static_cast<int>(bytes.size()), &w, &h, &n))
    return bad_request(std::string("the value is not an image this server can read (") +
                       stbi_failure_reason() + ")");
  // The product is taken in 64 bits so large dimensions cannot overflow int before the comparison.
  const std::int64_t pixels = static_cast<std::int64_t>(w) * h;
  if (w <= 0 || h <= 0 || pixels > limits.max_pixels)
    return bad_request("the image is " + std::to_string(w) + "×" + std::to_string(h) + " (" +
                       std::to_string(pixels / 1'000'000) + " megapixels), above the limit of " +
                       std::to_string(limits.max_pixels / 1'000'000) + " megapixels");
  return ImageInfo{w, h, n};
}

Result<std::string> process_image(std::string_view bytes, const Json& params,
                                  const ImageLimits& limits) {
  // The image is decoded before the operation is checked, so an unknown operation on an unreadable
  // image reports the image error.
  const std::string op = text(params, "operation", "thumbnail");
  const std::string format = text(params, "format", op == "convert" ? "jpg" : "png");
  const int quality = static_cast<int>(num(params, "quality", 90));
  auto px = decode(bytes, limits);
  if (!px) return px.error();
  if (op == "convert") return encode(px.value(), format, quality);
  int w, h;
  if (op == "thumbnail") {
    // Sizes are clamped to 1..8192 here whatever bounds the catalogue gives the form.
    int box = std::clamp(static_cast<int>(num(params, "max_size", 128)), 1, 8192);
    std::tie(w, h) = fit(px.value().w, px.value().h, box);
  } else if (op == "resize") {
    w = std::clamp(static_cast<int>(num(params, "width", 256)), 1, 8192);
    h = std::clamp(static_cast<int>(num(params, "height", 256)), 1, 8192);
  } else {
    return bad_request("unknown image operation \"" + op.substr(0, 20) + "\"");
  }
  // When the target equals the source size the resample is skipped and the decoded pixels are
  // re-encoded.
  if (w == px.value().w && h == px.value().h) return encode(px.value(), format, quality);
  auto out = scaled(px.value(), w, h);
  if (!out) return out.error();
  return encode(out.value(), format, quality);
}

Result<std::string> enhance_image(std::string_view bytes, const Json& params,
                                  const ImageLimits& limits) {
  auto px = decode(bytes, limits);
  if (!px) return px.error();
  // Brightness -100..100 becomes about -255..255 pixel levels; contrast is a factor where 100
  // leaves levels as they are. Example: contrast 150 and brightness 20 on level 200 give (200 −
  // 128) × 1.5 + 128 + 51 = 287, clamped to 255.
  const double brightness = std::clamp(num(params, "brightness", 0), -100.0, 100.0) * 2.55;
  const double contrast = std::clamp(num(params, "contrast", 100), 0.0, 300.0) / 100.0;
  const bool gray = text(params, "grayscale", "false") == "true";
  auto& p = px.value();
  unsigned char* d = p.ptr();
  const std::size_t count = static_cast<std::size_t>(p.w) * p.h;
  // With four channels only the first three are adjusted; alpha stays as decoded.
  const int colour = p.ch == 4 ? 3 : p.ch;
  for (std::size_t i = 0; i < count; ++i) {
    unsigned char* c = d + i * p.ch;
    if (gray) {
      // The +0.5 rounds before the truncating cast; grey runs before the contrast step, which then
      // applies to the grey level.
      auto y = static_cast<unsigned char>(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2] + 0.5);
      c[0] = c[1] = c[2] = y;
    }
    for (int k = 0; k < colour; ++k) {
      double v = (c[k] - 128.0) * contrast + 128.0 + brightness;
      c[k] = static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 255.0)));
    }
  }
  return encode(p, text(params, "format", "png"), static_cast<int>(num(params, "quality", 90)));
}

Result<std::string> compose_image(std::string_view bytes, const Json& params,
                                  const ImageLimits& limits) {
  auto px = decode(bytes, limits);
  if (!px) return px.error();
  const int size = std::clamp(static_cast<int>(num(params, "canvas_size", 256)), 1, 8192);
  const std::string bg = text(params, "background", "white");
  // Any background other than "black" or "gray" is white.
  const unsigned char fill = bg == "black" ? 0 : bg == "gray" ? 128 : 255;
  // Example: 300×150 on a 256 canvas fits as 256×128, so ox = 0 and oy = 64, centring it
  // vertically.
  auto [w, h] = fit(px.value().w, px.value().h, size);
  Pixels* src = &px.value();
  // `resized` keeps the scaled buffer alive while `src` points into it; without a resize `src`
  // stays on the decoded image.
  Result<Pixels> resized = Pixels{};
  if (w != src->w || h != src->h) {
    resized = scaled(*src, w, h);
    if (!resized) return resized.error();
    src = &resized.value();
  }
  Pixels canvas;
  canvas.w = canvas.h = size;
  canvas.ch = 3;
  // The canvas always has three channels: transparency is flattened against the fill, not kept.
  canvas.owned.assign(static_cast<std::size_t>(size) * size * 3, fill);
  const int ox = (size - w) / 2, oy = (size - h) / 2;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char* s = src->ptr() + (static_cast<std::size_t>(y) * w + x) * src->ch;
      unsigned char* t =
          canvas.owned.data() + (static_cast<std::size_t>(y + oy) * size + x + ox) * 3;
      // Blends over the background: level 0 with alpha 128 on white gives 0 × 0.502 + 255 × 0.498
      // ≈ 127.
      const double a = src->ch == 4 ? s[3] / 255.0 : 1.0;
      for (int k = 0; k < 3; ++k)
        t[k] = static_cast<unsigned char>(std::lround(s[k] * a + fill * (1 - a)));
    }
  return encode(canvas, text(params, "format", "png"),
                static_cast<int>(num(params, "quality", 90)));
}

Result<std::string> extract_pdf_text(std::string_view bytes, int max_pages) {
  // The static initialiser runs once per process, so poppler stays silent for every later call.
  static const bool quiet = [] {
    // Damaged files make poppler talk on standard error; the caller gets the failure instead.
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    return true;
  }();
  (void)quiet;
  // The header check and the 256 MiB cap come before poppler sees the bytes.
  if (bytes.size() < 5 || bytes.substr(0, 5) != "%PDF-")
    return bad_request("the value is not a PDF document");
  if (bytes.size() > (std::size_t{256} << 20)) return bad_request("the PDF is larger than 256 MiB");
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) return bad_request("the PDF document is damaged and cannot be read");
  if (doc->is_locked()) return bad_request("the PDF document is encrypted");
  std::string out;
  // At least one page is read even when max_pages is 0 or negative, and never more than the
  // document has.
  const int pages = std::min(doc->pages(), std::max(1, max_pages));
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    // Pages poppler cannot create are skipped; the others are joined by a blank line.
    if (!page) continue;
    auto utf8 = page->text().to_utf8();
    if (!out.empty()) out += "\n\n";
    out.append(utf8.begin(), utf8.end());
  }
  // Lines end as the page laid them out; trailing blanks say nothing.
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\r'))
    out.pop_back();
  return out;
}

namespace {

// Quotes only fields holding a comma, quote, CR or LF, doubling inner quotes: a"b becomes "a""b".
std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// A private temporary file removed when it goes out of scope.
struct TempFile {
  fs::path path;
  // Removal errors are ignored; an empty path means there is nothing to remove.
  ~TempFile() {
    std::error_code ec;
    if (!path.empty()) fs::remove(path, ec);
  }
};

}  // namespace

Result<std::string> read_excel(std::string_view bytes, int max_rows, bool as_json) {
  // Only the leading archive bytes are compared here; the reader decides whether the archive is a
  // workbook.
  if (bytes.size() < 4 || bytes.substr(0, 4) != std::string_view("PK\x03\x04", 4))
    return bad_request("the value is not an .xlsx workbook");
  // The workbook reader works on files (it seeks in the archive).
  TempFile tmp{fs::temp_directory_path() / platform::unique_temp_name("blendrun-xlsx")};
  // The file is new and private to the user; tmp's destructor removes it on every return below,
  // errors included.
  if (auto s = platform::write_new_file(tmp.path, bytes, platform::FileAccess::private_to_user);
      !s) {
    return internal_error("cannot write the workbook to a temporary file: " + s.error().message);
  }
  imports::ReaderLimits limits;
  // Caps the archive's uncompressed size at 256 MiB.
  limits.max_xlsx_uncompressed = std::uint64_t{256} << 20;
  auto reader = imports::open_xlsx_file(tmp.path, limits);
  if (!reader) return bad_request("the workbook cannot be read: " + reader.error().message);
  std::string csv;
  Json rows = Json::array();
  imports::Row row;
  // At least one row is read even for max_rows 0 or below. next answers an error, false at the end
  // of the sheet, or true with `row` filled.
  for (int n = 0; n < std::max(1, max_rows); ++n) {
    auto more = reader.value()->next(row);
    if (!more) return bad_request("the workbook cannot be read: " + more.error().message);
    if (!more.value()) break;
    if (as_json) {
      Json r = Json::array();
      // Absent cells become JSON null here and empty fields in CSV.
      for (const auto& c : row) r.push_back(c ? Json(*c) : Json(nullptr));
      rows.push_back(std::move(r));
    } else {
      for (std::size_t i = 0; i < row.size(); ++i)
        csv += (i ? "," : "") + (row[i] ? csv_field(*row[i]) : std::string());
      csv += "\n";
    }
  }
  // The replace handler substitutes invalid UTF-8 in cell text instead of throwing during dump.
  return as_json ? rows.dump(-1, ' ', false, Json::error_handler_t::replace) : csv;
}

// When ICU cannot create the word iterator the text comes back unchanged. Pieces made only of
// white space are dropped; every other piece is kept and joined with `separator`.
std::string cut_words(std::string_view text, const std::string& separator) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createWordInstance(icu::Locale::getChinese(), status));
  if (U_FAILURE(status) || !it) return std::string(text);
  it->setText(u);
  std::string out;
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    icu::UnicodeString piece = u.tempSubStringBetween(start, end);
    bool blank = true;
    for (int32_t i = 0; i < piece.length() && blank; ++i) blank = u_isUWhiteSpace(piece.charAt(i));
    if (blank) continue;
    std::string word;
    piece.toUTF8String(word);
    if (!out.empty()) out += separator;
    out += word;
  }
  return out;
}

// Compares leading bytes for the four formats the vision model takes; anything else answers empty,
// which vision_function turns into an error.
std::string image_mime_type(std::string_view b) {
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8))
    return "image/png";
  if (b.size() >= 3 && b.substr(0, 3) == std::string_view("\xFF\xD8\xFF", 3)) return "image/jpeg";
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a"))
    return "image/gif";
  if (b.size() >= 2 && b.substr(0, 2) == "BM") return "image/bmp";
  return {};
}

namespace {

// The function's name, host and parameters, shared by every operator's SQLite callback.
struct Call {
  sqlite3_context* ctx;
  const char* name;
  FunctionHost* host;
  Json params;
  bool fail_on_error;

  // With on_error "fail" the message stops the statement; otherwise it is counted on the host and
  // the row gets NULL.
  void error(const std::string& message) {
    std::string text = std::string(name) + ": " + message;
    if (fail_on_error) {
      sqlite3_result_error(ctx, text.c_str(), static_cast<int>(text.size()));
    } else {
      host->note_skip(text);
      sqlite3_result_null(ctx);
    }
  }
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may be destroyed after
  // the call.
  void blob(const std::string& bytes) {
    sqlite3_result_blob64(ctx, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  }
  void text_result(const std::string& s) {
    sqlite3_result_text64(ctx, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
};

// The parameters of a call, parsed once per statement: SQLite keeps the parsed copy beside a
// constant argument for as long as the statement runs, so each row does not parse it again.
const Json* call_params(sqlite3_context* ctx, int argc, sqlite3_value** argv, const char* name) {
  // A missing or NULL parameter argument is answered with one shared empty object.
  static const Json empty = Json::object();
  if (argc < 2 || sqlite3_value_type(argv[1]) == SQLITE_NULL) return &empty;
  if (auto* cached = static_cast<const Json*>(sqlite3_get_auxdata(ctx, 1))) return cached;
  const char* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  auto parsed = std::make_unique<Json>(Json::parse(p ? p : "{}", nullptr, false));
  // Invalid JSON parses as discarded, so it fails this check too; the error is set on the context
  // and nullptr tells begin.
  if (!parsed->is_object()) {
    std::string msg = std::string(name) + ": the parameters are not a JSON object";
    sqlite3_result_error(ctx, msg.c_str(), -1);
    return nullptr;
  }
  sqlite3_set_auxdata(ctx, 1, parsed.release(), [](void* j) { delete static_cast<Json*>(j); });
  // When SQLite cannot keep it (the argument is not a constant), it has already freed it and
  // the caller parses the text itself.
  return static_cast<const Json*>(sqlite3_get_auxdata(ctx, 1));
}

// Reads the arguments; false when the call is already answered (NULL input or bad parameters).
// The input is read in place: it stays valid until the function returns and is never changed.
bool begin(sqlite3_context* ctx, int argc, sqlite3_value** argv, Call& call,
           std::string_view& input) {
  call.ctx = ctx;
  const Json* params = call_params(ctx, argc, argv, call.name);
  if (!params) {
    // Either the parameters were refused (answered already) or SQLite could not keep them.
    if (argc >= 2 && sqlite3_value_type(argv[1]) != SQLITE_NULL) {
      // If call_params refused the text, this parse fails the same way and the error it set
      // stands; if SQLite only dropped the cache, this copy is used.
      const char* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
      call.params = Json::parse(p ? p : "{}", nullptr, false);
      if (!call.params.is_object()) return false;
    }
  } else {
    call.params = *params;
  }
  // on_error is read before the input check so every later error knows it.
  call.fail_on_error = text(call.params, "on_error", "skip") == "fail";
  // A NULL input answers NULL without running the routine or counting a skip.
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return false;
  }
  // sqlite3_value_blob also gives the bytes of text values; a zero-length value may give a null
  // pointer, which becomes an empty view.
  const void* data = sqlite3_value_blob(argv[0]);
  int n = sqlite3_value_bytes(argv[0]);
  input = std::string_view(static_cast<const char*>(data ? data : ""), static_cast<std::size_t>(n));
  return true;
}

template <Result<std::string> (*Fn)(std::string_view, const Json&, const ImageLimits&)>
void image_function(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto* host = static_cast<FunctionHost*>(sqlite3_user_data(ctx));
  Call call{ctx, nullptr, host, {}, false};
  // The name is chosen by comparing the template's function pointer, so one template serves all
  // three image UDFs.
  call.name = Fn == &process_image   ? "image_process_udf"
              : Fn == &enhance_image ? "image_enhance"
                                     : "image_compose";
  std::string_view input;
  if (!begin(ctx, argc, argv, call, input)) return;
  auto out = Fn(input, call.params, host->limits);
  if (!out) return call.error(out.error().message);
  call.blob(out.value());
}

void pdf_function(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto* host = static_cast<FunctionHost*>(sqlite3_user_data(ctx));
  Call call{ctx, "pdf_extract", host, {}, false};
  std::string_view input;
  if (!begin(ctx, argc, argv, call, input)) return;
  auto out = extract_pdf_text(input, static_cast<int>(num(call.params, "max_pages", 100)));
  if (!out) return call.error(out.error().message);
  call.text_result(out.value());
}

void excel_function(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto* host = static_cast<FunctionHost*>(sqlite3_user_data(ctx));
  Call call{ctx, "excel_read", host, {}, false};
  std::string_view input;
  if (!begin(ctx, argc, argv, call, input)) return;
  auto out = read_excel(input, static_cast<int>(num(call.params, "max_rows", 1000)),
                        text(call.params, "output", "csv") == "json");
  if (!out) return call.error(out.error().message);
  call.text_result(out.value());
}

void jieba_function(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto* host = static_cast<FunctionHost*>(sqlite3_user_data(ctx));
  Call call{ctx, "jieba_cut", host, {}, false};
  std::string_view input;
  if (!begin(ctx, argc, argv, call, input)) return;
  // Segmentation has no failure path, so on_error never applies here.
  call.text_result(cut_words(input, text(call.params, "separator", " ")));
}

void vision_function(sqlite3_context* ctx, int argc, sqlite3_value** argv, bool tags) {
  auto* host = static_cast<FunctionHost*>(sqlite3_user_data(ctx));
  Call call{ctx, tags ? "image_tag" : "image_analysis", host, {}, false};
  std::string_view input;
  if (!begin(ctx, argc, argv, call, input)) return;
  // The byte and pixel limits apply before the image is sent to the model.
  if (auto info = probe_image(input, host->limits); !info) return call.error(info.error().message);
  std::string mime = image_mime_type(input);
  if (mime.empty()) return call.error("the model takes PNG, JPEG, GIF or BMP images");
  std::string prompt =
      tags ? "List at most " + std::to_string(static_cast<int>(num(call.params, "max_tags", 5))) +
                 " short tags for this image, separated by commas, and nothing else."
           : text(call.params, "prompt", "请用一句话描述这张图片。");
  // A missing model and a model error both stop the statement, even with on_error "skip".
  if (!host->vision) {
    std::string msg = std::string(call.name) + ": no model is configured";
    sqlite3_result_error(ctx, msg.c_str(), -1);
    return;
  }
  auto answer = host->vision(prompt, std::string(input), mime);
  if (!answer) {
    // No model, or the model refused: that is the same for every row, so it always stops.
    std::string msg = std::string(call.name) + ": " + answer.error().message;
    sqlite3_result_error(ctx, msg.c_str(), -1);
    return;
  }
  call.text_result(answer.value());
}

// Takes a text reference and answers the bytes host->read_blob finds for it; NULL answers NULL,
// while a missing reader or failed read stops the statement.
void blob_bytes_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* host = static_cast<FunctionHost*>(sqlite3_user_data(ctx));
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  const char* ref = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (!host->read_blob) return sqlite3_result_error(ctx, "blob cells cannot be read here", -1);
  auto bytes = host->read_blob(ref ? ref : "");
  if (!bytes) {
    std::string msg = "reading a blob: " + bytes.error().message;
    return sqlite3_result_error(ctx, msg.c_str(), -1);
  }
  sqlite3_result_blob64(ctx, bytes.value().data(), bytes.value().size(), SQLITE_TRANSIENT);
}

}  // namespace

// Each entry is registered for one and two arguments, so the parameter object is optional;
// SQLITE_DIRECTONLY keeps them out of triggers, views and schema expressions. `host` is passed as
// user data and not owned, so it must outlive any use of these functions on `db`. The first
// failing registration returns, leaving earlier ones in place.
Status register_functions(sqlite3* db, FunctionHost* host) {
  struct Entry {
    const char* name;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
  };
  static const Entry entries[] = {
      {"image_process_udf", &image_function<&process_image>},
      {"image_enhance", &image_function<&enhance_image>},
      {"image_compose", &image_function<&compose_image>},
      {"pdf_extract", &pdf_function},
      {"excel_read", &excel_function},
      {"jieba_cut", &jieba_function},
      {"image_tag",
       [](sqlite3_context* c, int n, sqlite3_value** v) { vision_function(c, n, v, true); }},
      {"image_analysis",
       [](sqlite3_context* c, int n, sqlite3_value** v) { vision_function(c, n, v, false); }},
  };
  for (const auto& e : entries)
    for (int argc : {1, 2})
      if (sqlite3_create_function_v2(db, e.name, argc, SQLITE_UTF8 | SQLITE_DIRECTONLY, host, e.fn,
                                     nullptr, nullptr, nullptr) != SQLITE_OK)
        return internal_error(std::string("cannot register ") + e.name + ": " + sqlite3_errmsg(db));
  // One argument only: this function takes no parameters.
  if (sqlite3_create_function_v2(db, "blendrun_blob_bytes", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                 host, &blob_bytes_function, nullptr, nullptr,
                                 nullptr) != SQLITE_OK)
    return internal_error(std::string("cannot register blendrun_blob_bytes: ") +
                          sqlite3_errmsg(db));
  return {};
}

}  // namespace dravik::blendrun
