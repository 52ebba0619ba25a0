#pragma once

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "util/result.h"

namespace dravik::blendrun {

// The operators a task can wire: the ones this server carries out itself, the warehouse's
// AI functions, and the user's own library read from a JSON file.
const nlohmann::json& builtin_operators();
const nlohmann::json& ai_operators();

// The column type an operator takes or gives ("binary", "blob", "string", "other"; empty when
// the record does not say).
std::string input_type(const nlohmann::json& op);
std::string output_type(const nlohmann::json& op);

// The user's operator library: one JSON file, replaced atomically on upload so a failed write
// never leaves half a library behind.
class CustomLibrary {
 public:
  // `file` is where uploads go and what is read; `shown_default` is how the default place is
  // named to the user.
  explicit CustomLibrary(std::filesystem::path file);

  const std::filesystem::path& path() const { return file_; }
  // The operators of the last successful read (an empty list without a file).
  nlohmann::json operators() const;
  // Reads the file again; a damaged file is an error and keeps the previous list.
  Status reload();
  // Checks `text` as a library (a list of operators, or an object with `operators`), writes it
  // and makes it current. Answers the number of operators.
  Result<std::size_t> upload(const nlohmann::json& library);

  // An operator of any list by id.
  std::optional<nlohmann::json> find(const std::string& id) const;

 private:
  std::filesystem::path file_;
  mutable std::mutex mutex_;
  nlohmann::json operators_ = nlohmann::json::array();
};

// Checks a library document and answers its operators in the record shape.
Result<nlohmann::json> parse_library(const nlohmann::json& doc);

// Writes bytes to `file` through a temporary file in the same folder, flushed before the rename.
Status write_file_atomically(const std::filesystem::path& file, const std::string& bytes);

}  // namespace dravik::blendrun
