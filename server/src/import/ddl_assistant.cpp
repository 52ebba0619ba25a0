/*
 * Drafts an import's CREATE TABLE by asking the configured chat-completion model, and uses the DDL
 * inferred from the sample when the model cannot be used. propose_ddl infers first, then builds a
 * prompt from the header, at most ten clipped sample rows and that draft. ask_model sends the
 * prompt once, without streaming, and sql_of_answer pulls the SQL out of the reply. The answer is
 * accepted only when check_task_ddl passes and its column count equals the widest sample row. A
 * failure after the inference becomes an "inferred" proposal with a note and a reason word, not an
 * error.
 */
#include "import/ddl_assistant.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "ai/completion_stream.h"
#include "ai/model_endpoint.h"
#include "ai/upstream_call.h"
#include "import/table_shape.h"
#include "util/log.h"
#include "warehouse/names.h"

namespace dravik::imports {

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// The wizard shows a progress display while this runs; a model slower than this is not waited
// for, and the inference answers instead.
constexpr auto kHeaderTimeout = 45s;
// Bounds the body read after the headers arrive. The read loop stops at this deadline or at
// kMaxAnswerBytes, whichever comes first.
constexpr auto kAnswerTimeout = 60s;
constexpr std::size_t kMaxAnswerBytes = std::size_t{1} << 20;
// What of the sample the model sees: enough rows and characters to tell types apart.
constexpr std::size_t kPromptRows = 10;
constexpr std::size_t kPromptCellChars = 80;

// Cuts a cell to kPromptCellChars bytes, stepping back over UTF-8 continuation bytes so no
// character is split. Example: if byte 80 is the second byte of a three-byte character, n moves
// back to its lead byte at 79 and 79 bytes are kept before the ellipsis. If it is the third byte,
// 78 bytes are kept.
std::string clip(const std::string& s) {
  if (s.size() <= kPromptCellChars) return s;
  std::size_t n = kPromptCellChars;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;  // whole characters
  return s.substr(0, n) + "…";
}

std::string prompt_for(std::string_view table, std::string_view file_name,
                       const std::vector<Row>& sample, const std::string& inferred) {
  Json rows = Json::array();
  // Index 0 is the header, so r <= kPromptRows sends the header plus at most ten sample rows.
  for (std::size_t r = 0; r < sample.size() && r <= kPromptRows; ++r) {
    Json cells = Json::array();
    // Empty cells go as JSON null, as the prompt tells the model.
    for (const auto& c : sample[r]) cells.push_back(c ? Json(clip(*c)) : Json(nullptr));
    rows.push_back(std::move(cells));
  }
  return "Write the CREATE TABLE statement for importing the file \"" + std::string(file_name) +
         "\" into the table `" + std::string(table) +
         "`.\nRules:\n"
         "- Exactly one CREATE TABLE statement for `" +
         std::string(table) +
         "`, without project or schema, without PARTITIONED BY, nothing else.\n"
         "- One column per header cell, in the same order (" +
         std::to_string(sample.empty() ? 0 : sample[0].size()) +
         " columns); keep the names of the draft below, which match the header.\n"
         "- Types: BIGINT, INT, DOUBLE, DECIMAL(p,s), BOOLEAN, DATE, DATETIME, TIMESTAMP, STRING, "
         "BINARY. Choose the narrowest type every sample value fits; use STRING when unsure.\n"
         "- Add a short COMMENT to each column describing its content.\n"
         "- Answer with the statement in one ```sql code block.\n\n"
         "Header and sample rows (JSON, null is an empty cell):\n" +
         rows.dump(-1, ' ', false, Json::error_handler_t::replace) +
         "\n\nDraft inferred from the sample:\n" + inferred + "\n";
}

// Asks the model; answers its statement, or an error that says why it cannot be used.
Result<std::string> ask_model(const ai::ConnectionSettings& s, int own_port,
                              const std::string& prompt) {
  auto ep = ai::resolve_endpoint(s.api_url, own_port);
  if (!ep) return ep.error();
  Json request = {
      {"model", s.model},
      {"stream", false},
      {"temperature", 0},
      {"messages",
       Json::array({{{"role", "system"},
                     {"content",
                      "You design warehouse tables for data imports. You answer with SQL only."}},
                    {{"role", "user"}, {"content", prompt}}})}};
  auto call = ai::UpstreamCall::start(
      ep.value(), s.api_key, request.dump(-1, ' ', false, Json::error_handler_t::replace), false);
  if (!call) return call.error();
  // If no headers arrive within kHeaderTimeout, the attempt ends, and propose_ddl falls back to
  // the inference.
  if (auto h = call.value()->wait_for_headers(kHeaderTimeout); !h) return h.error();
  std::string body;
  const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
  // Pumps in 200 ms steps. A false pump stops the loop, as do the size bound and the deadline, so
  // a body cut off by the deadline then fails to parse below.
  while (body.size() <= kMaxAnswerBytes && std::chrono::steady_clock::now() < deadline)
    if (!call.value()->pump(200ms, body)) break;
  const int status = call.value()->status();
  log::info("DDL request to the model at " + ep.value().host + " answered " +
            std::to_string(status));
  if (status < 200 || status >= 300) {
    // At most 300 bytes of an error body are echoed, with the API key masked by hide_secret.
    std::string text = ai::hide_secret(body.substr(0, 300), s.api_key);
    return Error{502, "the model service answered " + std::to_string(status) +
                          (text.empty() ? std::string() : ": " + text)};
  }
  // The loop stops as soon as body passes the limit, so a size above it means reading stopped
  // there.
  if (body.size() > kMaxAnswerBytes) return Error{502, "the model's answer is too large"};
  // Parsing without exceptions gives a discarded value on bad JSON, which fails the shape checks
  // below.
  Json answer = Json::parse(body, nullptr, false);
  const Json* content = nullptr;
  if (answer.is_object() && answer.contains("choices") && answer["choices"].is_array() &&
      !answer["choices"].empty()) {
    const auto& choice = answer["choices"][0];
    if (choice.is_object() && choice.contains("message") && choice["message"].is_object() &&
        choice["message"].contains("content") && choice["message"]["content"].is_string())
      content = &choice["message"]["content"];
  }
  if (!content) return Error{502, "the model's answer is not a chat completion"};
  return sql_of_answer(content->get<std::string>());
}

}  // namespace

// Returns the text between the first ``` fence line and the next ```, skipping the fence line's
// language tag. Example: "Here:\n```sql\nCREATE TABLE t (a INT)\n```" gives "CREATE TABLE t (a
// INT)". Without a newline after the opening fence, or without a closing fence, the whole answer
// is trimmed and returned.
std::string sql_of_answer(std::string_view answer) {
  auto fence = answer.find("```");
  if (fence != std::string_view::npos) {
    auto line_end = answer.find('\n', fence);
    if (line_end != std::string_view::npos) {
      auto close = answer.find("```", line_end + 1);
      if (close != std::string_view::npos)
        return warehouse::trim(answer.substr(line_end + 1, close - line_end - 1));
    }
  }
  return warehouse::trim(answer);
}

Result<DdlProposal> propose_ddl(const ai::SettingsStore& settings, int own_port,
                                std::string_view table, std::string_view file_name,
                                const std::vector<Row>& sample) {
  // Inference errors, such as a bad name or no header, are the only errors returned; every later
  // problem falls back.
  auto inferred = generate_ddl(table, sample);
  if (!inferred) return inferred.error();
  const std::string name = warehouse::trim(table);
  // reason defaults to model_unusable; only the missing-configuration case passes no_model.
  auto fallback = [&](std::string why, const char* reason = "model_unusable") {
    return DdlProposal{inferred.value(), "inferred",
                       why + "; the column types were inferred from the sample.", reason};
  };
  auto s = settings.load();
  if (!s) return fallback("The AI settings cannot be read (" + s.error().message + ")");
  if (!s.value().complete()) return fallback("No AI model is configured", "no_model");

  auto answer =
      ask_model(s.value(), own_port, prompt_for(name, file_name, sample, inferred.value()));
  if (!answer) return fallback("The model could not be used: " + answer.error().message);
  // The model's statement goes through the same check as a task's DDL, so whatever the sample
  // made it say, only one CREATE TABLE of this table can come out.
  auto info = check_task_ddl(answer.value(), name, "");
  if (!info) return fallback("The model's DDL was not used: " + info.error().message);
  // The widest row sets the expected count, so a sample row longer than the header raises it.
  std::size_t width = 0;
  for (const auto& r : sample) width = std::max(width, r.size());
  if (info.value().columns.size() != width)
    return fallback("The model's DDL was not used: it has " +
                    std::to_string(info.value().columns.size()) + " columns, the file " +
                    std::to_string(width));
  return DdlProposal{answer.value(), "model", "", ""};
}

}  // namespace dravik::imports
