#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "import/readers.h"
#include "util/result.h"
#include "warehouse/engine.h"

// How imported text meets a table: column types guessed from a sample, the CREATE TABLE a task
// may run, and each cell turned into a value of its column's type.
namespace dravik::imports {

// BIGINT, DOUBLE, BOOLEAN, DATETIME or STRING: the narrowest type every non-empty sample fits.
std::string infer_type(const std::vector<std::string_view>& samples);

// A plain column name for a header text (letters, digits, underscores; not starting with a
// digit), unique among `taken` (compared without case), which it joins.
std::string column_name_for(std::string_view header, std::size_t index,
                            std::vector<std::string>& taken);

// A CREATE TABLE for `table` from sample rows, the header first: one column per header cell,
// named by column_name_for, typed by infer_type, the header text kept as its comment.
Result<std::string> generate_ddl(std::string_view table, const std::vector<Row>& sample);

// The definition a task's DDL creates. It must be exactly one CREATE TABLE, of `table` (in the
// task's project and default schema when it names them); anything else is refused before
// anything runs.
Result<warehouse::TableInfo> check_task_ddl(std::string_view ddl, std::string_view table,
                                            std::string_view project);

// A cell as a value of a column of warehouse type `type`; errors say what was expected.
// An empty cell is null, except in text columns, where it stays the empty text.
Result<warehouse::Value> convert_cell(const Cell& cell, std::string_view type);

}  // namespace dravik::imports
