/*
 * Builds the operator catalogue a task can wire, as JSON records of one shape: two fixed lists
 * made once on first use, and a user library that is checked, normalised and kept in memory. Each
 * record names its UDF, its category and labels in both languages, its parameters for the
 * workbench form, and the column types it takes and gives, which input_type and output_type read
 * back. CustomLibrary guards its list with a mutex: reload reads the file again, and upload checks
 * a document before it writes it and makes it current. find searches the built-in list, then the
 * AI list, then the user's, so a user operator that reuses a built-in id is never answered.
 */
#include "blendrun/catalogue.h"

#include <fstream>
#include <sstream>

#include "platform/platform.h"

namespace dravik::blendrun {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Every built-in text the workbench shows comes in both languages: the Chinese one under the
// record's historical key and the English one beside it with `_en`.
struct Text {
  const char* cn;
  const char* en;
};

// A numeric form field; default, min and max are stored as JSON numbers.
Json number_param(const char* name, Text label, double def, double min, double max) {
  return {{"name", name},
          {"label", label.cn},
          {"label_en", label.en},
          {"ui", "input_number"},
          {"default", def},
          {"min", min},
          {"max", max}};
}

// Each option keeps its value and both labels. The default is stored as the value text, so a
// yes/no choice such as grayscale arrives as the string "false" or "true", not as a JSON boolean.
Json select_param(const char* name, Text label, const char* def,
                  std::initializer_list<std::pair<const char*, Text>> options) {
  Json opts = Json::array();
  for (const auto& [v, l] : options)
    opts.push_back({{"value", v}, {"label", l.cn}, {"label_en", l.en}});
  return {{"name", name},   {"label", label.cn}, {"label_en", label.en},
          {"ui", "select"}, {"options", opts},   {"default", def}};
}

Json text_param(const char* name, Text label, const char* def) {
  return {{"name", name},
          {"label", label.cn},
          {"label_en", label.en},
          {"ui", "input_text"},
          {"default", def}};
}

// These three values are the formats that encode in functions.cpp accepts; only the default
// differs between operators.
Json format_param(const char* def) {
  return select_param(
      "format", {"输出格式", "Output format"}, def,
      {{"png", {"PNG", "PNG"}}, {"jpg", {"JPEG", "JPEG"}}, {"bmp", {"BMP", "BMP"}}});
}

// "skip" is also what the SQL functions assume when on_error is absent; only the value "fail"
// makes a bad value stop the statement.
Json on_error_param() {
  return select_param("on_error", {"出错时", "On error"}, "skip",
                      {{"skip", {"跳过（写入 NULL）", "Skip (write NULL)"}},
                       {"fail", {"失败并停止任务", "Fail and stop the task"}}});
}

// Note that `description` holds the English text and `description_cn` the Chinese, while labels
// keep Chinese under the plain key. `fixed_params` carries values the user cannot edit, such as
// the operation image_process_udf reads. execution_mode is always "udf" here; callers overwrite it
// afterwards when they need another mode.
Json op(const char* id, const char* category, Text category_name, Text name, const char* udf,
        Text description, const char* in, const char* out, Json params, Json fixed = Json::object(),
        const char* availability = "available") {
  return {{"id", id},
          {"category", category},
          {"category_cn", category_name.cn},
          {"category_en", category_name.en},
          {"name_cn", name.cn},
          {"name_en", name.en},
          {"udf_name", udf},
          {"description", description.en},
          {"description_cn", description.cn},
          {"availability", availability},
          {"execution_mode", "udf"},
          {"config_params", std::move(params)},
          {"fixed_params", std::move(fixed)},
          {"primary_input", {{"column_type", in}}},
          {"primary_output", {{"column_type", out}}}};
}

constexpr Text kImageProcess{"图片处理", "Image processing"};
constexpr Text kDocuments{"文档解析", "Documents"};

}  // namespace

// Built once by a static local initialiser, which C++ makes thread-safe, and returned by reference
// for the life of the program.
const Json& builtin_operators() {
  static const Json list = [] {
    Json l = Json::array();
    // Thumbnail, resize and convert share the UDF image_process_udf and differ only by the fixed
    // operation, which process_image reads to choose its branch.
    l.push_back(
        op("image_thumbnail", "image.process", kImageProcess, {"图片缩略图", "Image thumbnail"},
           "image_process_udf",
           {"将图片按比例缩小到给定尺寸的正方形内。",
            "Scales an image down to fit a square of the given size, keeping its aspect "
            "ratio."},
           "binary", "binary",
           {number_param("max_size", {"最长边（像素）", "Longest side (pixels)"}, 128, 8, 2048),
            format_param("png"), on_error_param()},
           {{"operation", "thumbnail"}}));
    l.push_back(op("image_resize", "image.process", kImageProcess, {"图片缩放", "Image resize"},
                   "image_process_udf",
                   {"将图片缩放为给定的宽度和高度。",
                    "Resizes an image to exactly the given width and height."},
                   "binary", "binary",
                   {number_param("width", {"宽度（像素）", "Width (pixels)"}, 256, 1, 4096),
                    number_param("height", {"高度（像素）", "Height (pixels)"}, 256, 1, 4096),
                    format_param("png"), on_error_param()},
                   {{"operation", "resize"}}));
    // The "jpg" default agrees with process_image, which also falls back to jpg for convert when
    // no format is given.
    l.push_back(
        op("image_convert", "image.process", kImageProcess,
           {"图片格式转换", "Image format conversion"}, "image_process_udf",
           {"将图片重新编码为 PNG、JPEG 或 BMP。", "Re-encodes an image as PNG, JPEG or BMP."},
           "binary", "binary",
           {format_param("jpg"), number_param("quality", {"JPEG 质量", "JPEG quality"}, 90, 1, 100),
            on_error_param()},
           {{"operation", "convert"}}));
    l.push_back(op("image_enhance", "image.enhance", {"图片增强", "Image enhancement"},
                   {"图片增强", "Image enhance"}, "image_enhance",
                   {"调整亮度和对比度，可转为灰度。",
                    "Adjusts brightness and contrast, optionally to grey scale."},
                   "binary", "binary",
                   {number_param("brightness", {"亮度", "Brightness"}, 0, -100, 100),
                    number_param("contrast", {"对比度（%）", "Contrast (%)"}, 100, 0, 300),
                    select_param("grayscale", {"灰度", "Grey scale"}, "false",
                                 {{"false", {"否", "No"}}, {"true", {"是", "Yes"}}}),
                    format_param("png"), on_error_param()}));
    l.push_back(op(
        "image_compose", "image.compose", {"图片合成", "Image composition"},
        {"图片画布合成", "Image on canvas"}, "image_compose",
        {"将图片按比例缩放后放在正方形画布的中央。",
         "Places the image, scaled to fit, in the middle of a square canvas."},
        "binary", "binary",
        {number_param("canvas_size", {"画布尺寸（像素）", "Canvas size (pixels)"}, 256, 16, 2048),
         select_param("background", {"背景色", "Background"}, "white",
                      {{"white", {"白色", "White"}},
                       {"black", {"黑色", "Black"}},
                       {"gray", {"灰色", "Grey"}}}),
         format_param("png"), on_error_param()}));
    // The vision records take images and give text; they work only when a model is configured on
    // the function host.
    l.push_back(op(
        "image_tag", "ai.vision", {"AI 视觉", "AI vision"}, {"图片标签", "Image tags"}, "image_tag",
        {"请已配置的模型给出描述图片的简短标签。",
         "Asks the configured model for short tags describing the image."},
        "binary", "string",
        {number_param("max_tags", {"标签数", "Number of tags"}, 5, 1, 20), on_error_param()},
        Json::object(), "experimental"));
    l.push_back(op(
        "image_analysis", "ai.vision", {"AI 视觉", "AI vision"},
        {"图片理解", "Image understanding"}, "image_analysis",
        {"用提示词向已配置的模型询问图片内容。",
         "Asks the configured model the prompt about the image."},
        "binary", "string",
        {text_param("prompt", {"提示词", "Prompt"}, "请用一句话描述这张图片。"), on_error_param()},
        Json::object(), "experimental"));
    l.push_back(
        op("pdf_extract", "document.pdf", kDocuments, {"PDF 文本提取", "PDF text extraction"},
           "pdf_extract",
           {"逐页提取 PDF 文档的文本。", "Extracts the text of a PDF document, page by page."},
           "binary", "string",
           {number_param("max_pages", {"最多页数", "Maximum pages"}, 100, 1, 2000),
            on_error_param()}));
    l.push_back(op("excel_read", "document.excel", kDocuments, {"Excel 读取", "Excel reader"},
                   "excel_read",
                   {"将 .xlsx 工作簿的第一个工作表读为 CSV 或 JSON 文本。",
                    "Reads the first sheet of an .xlsx workbook as CSV or JSON text."},
                   "binary", "string",
                   {number_param("max_rows", {"最多行数", "Maximum rows"}, 1000, 1, 100000),
                    select_param("output", {"输出", "Output"}, "csv",
                                 {{"csv", {"CSV", "CSV"}}, {"json", {"JSON", "JSON"}}}),
                    on_error_param()}));
    l.push_back(op(
        "jieba_cut", "text.nlp", {"中文文本", "Chinese text"},
        {"中文分词", "Chinese word segmentation"}, "jieba_cut",
        {"用 ICU 的词典分词器把中文文本切分为词。",
         "Splits Chinese text into words with ICU's dictionary word breaker."},
        "string", "string",
        {select_param(
            "separator", {"分隔符", "Separator"}, " ",
            {{" ", {"空格", "Space"}}, {"/", {"/", "/"}}, {"|", {"|", "|"}}, {",", {",", ","}}})}));
    // register_functions registers no function under this name; unavailable_reason is added after
    // op builds the record.
    Json video =
        op("video_extract_frame", "video.process", {"视频处理", "Video processing"},
           {"视频抽帧", "Video frame extraction"}, "video_extract_frame",
           {"不可用：本服务未内置视频解码器。", "Unavailable: this server has no video decoder."},
           "binary", "binary", Json::array(), Json::object(), "disabled");
    video["unavailable_reason"] = "this server has no video decoder";
    l.push_back(video);
    return l;
  }();
  return list;
}

// Built like the built-ins, then switched to execution_mode "sql_ai" and marked disabled with a
// reason.
const Json& ai_operators() {
  static const Json list = [] {
    Json l = Json::array();
    for (const auto& [id, name, udf] :
         std::initializer_list<std::tuple<const char*, Text, const char*>>{
             {"ai_generate", {"大模型生成", "LLM generation"}, "AI_GENERATE"},
             {"ml_predict", {"模型预测", "Model prediction"}, "ML_PREDICT"}}) {
      Json o = op(id, "ai.llm", {"大模型", "Large language models"}, name, udf,
                  {"不可用：本地仓库没有此 AI Function。",
                   "Unavailable: the local warehouse has no such AI function."},
                  "string", "string", Json::array(), Json::object(), "disabled");
      o["execution_mode"] = "sql_ai";
      o["unavailable_reason"] = "the local warehouse has no such AI function";
      l.push_back(o);
    }
    return l;
  }();
  return list;
}

// Answers empty when primary_input is missing, is not an object or has no text column_type, so
// callers can compare without checking first.
std::string input_type(const Json& op) {
  auto it = op.find("primary_input");
  if (it == op.end() || !it->is_object()) return {};
  auto t = it->find("column_type");
  return t != it->end() && t->is_string() ? t->get<std::string>() : std::string();
}

std::string output_type(const Json& op) {
  auto it = op.find("primary_output");
  if (it == op.end() || !it->is_object()) return {};
  auto t = it->find("column_type");
  return t != it->end() && t->is_string() ? t->get<std::string>() : std::string();
}

// Takes a bare array or an object holding "operators", caps it at 1000 entries and answers
// normalised copies; the first bad entry rejects the whole document. Messages count from 1, so the
// third entry is "Operator 3".
Result<Json> parse_library(const Json& doc) {
  const Json* list = &doc;
  if (doc.is_object()) {
    auto it = doc.find("operators");
    if (it == doc.end()) return bad_request("The library has no \"operators\" list.");
    list = &*it;
  }
  if (!list->is_array()) return bad_request("The library must be a list of operators.");
  if (list->size() > 1000) return bad_request("The library holds more than 1000 operators.");
  Json out = Json::array();
  std::size_t index = 0;
  for (const auto& o : *list) {
    ++index;
    std::string where = "Operator " + std::to_string(index);
    if (!o.is_object()) return bad_request(where + " is not an object.");
    // Ids are not compared with one another, so with duplicates find answers the first.
    for (const char* key : {"id", "udf_name"}) {
      auto it = o.find(key);
      if (it == o.end() || !it->is_string() || it->get<std::string>().empty())
        return bad_request(where + " needs a text \"" + key + "\".");
    }
    // The record is copied whole, so keys this function does not know pass through unchanged.
    Json r = o;
    // name_cn falls back to the id and the others to "": {"id":"x","udf_name":"f"} gets name_cn
    // "x", description "" and, by the next line, category "custom".
    for (const char* key : {"category", "category_cn", "name_cn", "description"})
      if (!r.contains(key) || !r[key].is_string())
        r[key] = key == std::string("name_cn") ? o["id"] : Json("");
    if (r["category"].get<std::string>().empty()) r["category"] = "custom";
    if (!r.contains("execution_mode") || !r["execution_mode"].is_string())
      r["execution_mode"] = "udf";
    if (!r.contains("availability") || !r["availability"].is_string())
      r["availability"] = "available";
    if (!r.contains("config_params") || !r["config_params"].is_array())
      r["config_params"] = Json::array();
    // Only each parameter's name is checked; its ui, default and bounds are taken as given.
    for (const auto& p : r["config_params"])
      if (!p.is_object() || !p.contains("name") || !p["name"].is_string())
        return bad_request(where + " has a parameter without a text \"name\".");
    // column_type inside these objects is not checked; input_type answers empty when it is not
    // text.
    for (const char* key : {"primary_input", "primary_output"})
      if (r.contains(key) && !r[key].is_object())
        return bad_request(where + ": \"" + key + "\" must be an object with column_type.");
    out.push_back(std::move(r));
  }
  return out;
}

// The folder must exist first because the platform call writes a temporary file beside the target
// before renaming it.
Status write_file_atomically(const fs::path& file, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec)
    return internal_error("cannot create " + file.parent_path().string() + ": " + ec.message());
  return platform::write_file_atomically(file, bytes, platform::FileAccess::private_to_user);
}

// Reads nothing: the list stays empty until reload or upload succeeds.
CustomLibrary::CustomLibrary(fs::path file) : file_(std::move(file)) {}

// A copy taken under the lock, so callers can use it while an upload replaces the list.
Json CustomLibrary::operators() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return operators_;
}

Status CustomLibrary::reload() {
  // An upload may replace the file while it is read (on Windows an ordinary open would stop it).
  auto read = platform::read_shared_file(file_);
  if (!read) return internal_error(read.error().message);
  // A missing file is not an error: it means an empty library.
  if (!read.value()) {
    std::lock_guard<std::mutex> lock(mutex_);
    operators_ = Json::array();
    return {};
  }
  const std::string shown = platform::path_to_utf8(file_);
  // Exceptions are off, so bad JSON yields a discarded value; every failure below returns before
  // the assignment, keeping the previous list.
  Json doc = Json::parse(*read.value(), nullptr, false);
  if (doc.is_discarded()) return internal_error(shown + " is not valid JSON.");
  auto parsed = parse_library(doc);
  if (!parsed) return internal_error(shown + ": " + parsed.error().message);
  // Only the swap is under the lock; reading and parsing happen outside it.
  std::lock_guard<std::mutex> lock(mutex_);
  operators_ = std::move(parsed.value());
  return {};
}

// Rejected documents never reach disk. The file gets the document as received, indented by two,
// not the normalised records; memory is replaced only after the write succeeds, so a failed write
// changes nothing. Answers the normalised count.
Result<std::size_t> CustomLibrary::upload(const Json& library) {
  auto parsed = parse_library(library);
  if (!parsed) return parsed.error();
  if (auto s = write_file_atomically(file_, library.dump(2)); !s) return s.error();
  std::lock_guard<std::mutex> lock(mutex_);
  operators_ = std::move(parsed.value());
  return operators_.size();
}

// The fixed lists never change after construction and are read without the lock, which covers only
// the user list.
std::optional<Json> CustomLibrary::find(const std::string& id) const {
  for (const auto* list : {&builtin_operators(), &ai_operators()})
    for (const auto& o : *list)
      if (o["id"] == id) return o;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& o : operators_)
    if (o.value("id", "") == id) return o;
  return std::nullopt;
}

}  // namespace dravik::blendrun
