#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "util/result.h"
#include "warehouse/engine.h"

// The catalog as the workbench's explorer draws it: nodes with ids unique within one
// connection's tree. Ids are built from names, so a refreshed tree keeps the ids of the nodes
// the user had open.
namespace dravik::catalog {

using Json = nlohmann::json;

constexpr std::int64_t kPageSize = 200;

// The root node of a project: its schemas (`default` first), each with a table group holding
// the first page of tables and, when there are more, a load-more node.
Result<Json> project_tree(warehouse::Engine& engine, const std::string& project);

// One page of a schema's tables: {tables, hasMore, nextOffset, total}.
Result<Json> table_page(warehouse::Engine& engine, const std::string& project,
                        const std::string& schema, std::int64_t offset, std::int64_t page_size);

// The children of a table node: its columns and, for a partitioned table, a partition group.
Result<Json> table_children(warehouse::Engine& engine, const std::string& project,
                            const std::string& schema, const std::string& table);

}  // namespace dravik::catalog
