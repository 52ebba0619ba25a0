#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/result.h"

// The operators as functions of the local engine. Each takes the input value and a JSON text of
// its parameters: f(value, '{"name": value, …}'). A NULL input gives NULL. A value the operator
// cannot process either fails the statement (parameter on_error = "fail") or gives NULL and is
// counted (on_error = "skip", the default), so one odd row among many does not stop a task
// unless the user asks for that.
namespace dravik::blendrun {

struct ImageLimits {
  // Checked from the header before a single pixel is decoded: a small file may announce a
  // picture that would take gigabytes to hold.
  std::int64_t max_pixels = 40'000'000;
  std::size_t max_input_bytes = std::size_t{64} << 20;
};

// Asks the configured model about an image: (prompt, image bytes, MIME type) → its answer.
using VisionCall = std::function<Result<std::string>(
    const std::string& prompt, const std::string& image, const std::string& mime_type)>;

struct FunctionHost {
  ImageLimits limits;
  VisionCall vision;  // answers a clear error when no model is configured
  // The bytes a BLOB cell's reference names.
  std::function<Result<std::string>(const std::string& reference)> read_blob;

  // What the skipping operators left out while a statement ran.
  std::atomic<std::int64_t> skipped{0};
  std::mutex mutex;
  std::string first_skip_reason;
  void note_skip(const std::string& reason);
  // "N values skipped (first: …)" or empty; resets the count.
  std::string take_skip_summary();
};

// Registers every operator function on the connection; `host` must outlive it.
Status register_functions(sqlite3* db, FunctionHost* host);

// The same work called directly (tests and the benchmark use these).
struct ImageInfo {
  int width = 0, height = 0, channels = 0;
};
Result<ImageInfo> probe_image(std::string_view bytes, const ImageLimits& limits);
// operation "thumbnail", "resize" or "convert", with that operator's parameters.
Result<std::string> process_image(std::string_view bytes, const nlohmann::json& params,
                                  const ImageLimits& limits);
Result<std::string> enhance_image(std::string_view bytes, const nlohmann::json& params,
                                  const ImageLimits& limits);
Result<std::string> compose_image(std::string_view bytes, const nlohmann::json& params,
                                  const ImageLimits& limits);
Result<std::string> extract_pdf_text(std::string_view bytes, int max_pages);
Result<std::string> read_excel(std::string_view bytes, int max_rows, bool as_json);
std::string cut_words(std::string_view text, const std::string& separator);
// The image MIME type by signature, empty when not an image format the model takes.
std::string image_mime_type(std::string_view bytes);

}  // namespace dravik::blendrun
