#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/result.h"

namespace dravik::parquet {

// Result exports hold at most this many columns; the rest are dropped.
inline constexpr std::size_t kMaxColumns = 20;

// Writes a query result (`columns`: [{name, type, vexaType?}], `rows`: [{name: value}]) as one
// Parquet file: a flat schema of optional columns, one row group, plain encoding, pages
// compressed with Snappy. Types follow the result's column types (the warehouse type where the
// result has one); values that do not fit their column's type are errors, never silently lost.
Result<std::string> write_result(const nlohmann::json& columns, const nlohmann::json& rows);

// The same from the export request's JSON text ({"columns": …, "rows": …}), read as it is parsed
// so that no tree of the whole document is built; malformed text is a clear 400 error.
Result<std::string> write_result_document(std::string_view body);

}  // namespace dravik::parquet
