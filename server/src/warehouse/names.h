#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace dravik::warehouse {

// Warehouse, project and schema names become directory and file names, so they are held to a
// plain alphabet that can never name a parent directory, a separator or a device: letters,
// digits and underscores (and hyphens for warehouses), starting with a letter or digit.
Status check_warehouse_name(std::string_view name);
Status check_project_name(std::string_view name);
Status check_schema_name(std::string_view name);
// Table and column names end up in SQL, always quoted; they must still be plain identifiers.
Status check_table_name(std::string_view name);

// "name" with double quotes doubled, for SQLite.
std::string quote_ident(std::string_view name);

// How a connection reaches its warehouse: a local warehouse served by this server, or a
// remote Korvane service that it cannot serve.
struct Endpoint {
  enum class Kind { Local, Remote } kind;
  std::string warehouse;  // the NAME of local://NAME
};
// Errors are 400s with a message for the user; the endpoint text itself is echoed only when it
// is short and printable.
Result<Endpoint> parse_endpoint(std::string_view text);

std::string trim(std::string_view s);

}  // namespace dravik::warehouse
