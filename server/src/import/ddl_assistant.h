#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_settings.h"
#include "import/readers.h"
#include "util/result.h"

// The CREATE TABLE of an import, written by the configured language model from the file's
// sample and checked like any task's DDL; the sample's own inference when there is no model or
// when the model's answer cannot be used.
namespace dravik::imports {

struct DdlProposal {
  std::string ddl;
  // "model" when the model's statement is used, "inferred" otherwise.
  std::string source;
  // Why the inference was used (no model configured, what was wrong with the model's answer).
  std::string note;
  // The same as a word the workbench translates: "no_model", "model_unusable" or "".
  std::string reason;
};

// `sample` is the header row then sample rows. Errors only for a request the inference itself
// cannot serve (a bad table name, no header); a model that fails falls back with a note.
Result<DdlProposal> propose_ddl(const ai::SettingsStore& settings, int own_port,
                                std::string_view table, std::string_view file_name,
                                const std::vector<Row>& sample);

// The SQL of a model's answer: the first fenced code block, or the whole text.
std::string sql_of_answer(std::string_view answer);

}  // namespace dravik::imports
