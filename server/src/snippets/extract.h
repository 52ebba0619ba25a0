#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dravik::snippets {

// A named piece of SQL marked in a SQL file by comment annotations:
//   -- @snippet NAME
//   -- @description text      (optional)
//   -- @keywords a, b, c      (optional)
//   -- @rewrite text          (optional)
//   SELECT …;                 (the snippet ends with its statement)
struct Extracted {
  std::string name;
  std::string description;
  std::vector<std::string> keywords;
  std::string rewrite_policy;
  std::string sql_text;
  std::vector<std::string> tables;  // as the statement names them, in first-seen order
  bool has_date_literal = false;
};

// The snippets of one file, in file order. An annotation without a name starts nothing.
std::vector<Extracted> extract_snippets(std::string_view content);

// Tables a statement reads or writes: names after FROM, JOIN, INTO, UPDATE and TABLE.
std::vector<std::string> statement_tables(std::string_view sql);

// Whether the statement holds a date literal: a quoted yyyy-MM-dd, yyyyMMdd or yyyy/MM/dd.
bool has_date_literal(std::string_view sql);

// Whether `word` appears in the statement as a whole identifier (outside quotes and comments).
bool uses_identifier(std::string_view sql, std::string_view word);

}  // namespace dravik::snippets
