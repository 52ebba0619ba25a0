/*
 * Turns the warehouse engine's schema, table and column listings into the JSON nodes of the
 * explorer tree. Node ids are composed from names: a schema is "project:schema", its table group
 * adds ":tables", a table ":table:name", and columns and partitions hang off the table id.
 * project_tree loads each schema's first page, table_page serves the following pages that a
 * load-more node asks for, and table_children expands one table on demand. Any engine error aborts
 * the whole answer.
 */
#include "catalog/catalog_tree.h"

namespace dravik::catalog {

namespace {

std::string schema_id(const std::string& project, const std::string& schema) {
  return project + ":" + schema;
}
std::string group_id(const std::string& project, const std::string& schema) {
  return schema_id(project, schema) + ":tables";
}
std::string table_id(const std::string& project, const std::string& schema,
                     const std::string& table) {
  // For project "sales", schema "default" and table "orders" this gives
  // "sales:default:table:orders".
  return schema_id(project, schema) + ":table:" + table;
}

Json table_node(const std::string& project, const std::string& schema,
                const warehouse::TableInfo& t) {
  Json meta = {{"project", project},
               {"schema", schema},
               {"comment", t.comment},
               {"partitioned", !t.partition_columns.empty()},
               {"createdAt", t.created_at}};
  // Lifecycle appears only when the table has one; partitionColumns carries just names, their
  // types come with table_children.
  if (t.lifecycle) meta["lifecycle"] = *t.lifecycle;
  if (!t.partition_columns.empty()) {
    Json names = Json::array();
    for (const auto& c : t.partition_columns) names.push_back(c.name);
    meta["partitionColumns"] = names;
  }
  return {{"id", table_id(project, schema, t.name)},
          {"name", t.name},
          {"type", "table"},
          {"metadata", meta}};
}

// The offset is the number of tables already shown, which is where table_page should continue.
Json load_more_node(const std::string& project, const std::string& schema, std::int64_t offset) {
  return {{"id", group_id(project, schema) + ":load-more"},
          {"name", "加载更多..."},
          {"type", "load-more"},
          {"metadata", {{"project", project}, {"schema", schema}, {"offset", offset}}}};
}

Json column_node(const std::string& id, const char* type, const std::string& project,
                 const std::string& schema, const std::string& table,
                 const warehouse::ColumnInfo& c) {
  return {{"id", id},
          {"name", c.name},
          {"type", type},
          {"metadata",
           {{"project", project},
            {"schema", schema},
            {"table", table},
            {"dataType", c.data_type},
            {"comment", c.comment}}}};
}

}  // namespace

Result<Json> table_page(warehouse::Engine& engine, const std::string& project,
                        const std::string& schema, std::int64_t offset, std::int64_t page_size) {
  auto page = engine.list_tables(project, schema, offset, page_size);
  if (!page) return page.error();
  Json tables = Json::array();
  for (const auto& t : page.value().tables) tables.push_back(table_node(project, schema, t));
  // The next offset counts the tables actually returned, not page_size: offset 200 with 150 tables
  // of a total 350 gives nextOffset 350 and hasMore false.
  std::int64_t next = offset + static_cast<std::int64_t>(page.value().tables.size());
  bool more = next < page.value().total;
  return Json{
      {"tables", tables}, {"hasMore", more}, {"nextOffset", next}, {"total", page.value().total}};
}

Result<Json> project_tree(warehouse::Engine& engine, const std::string& project) {
  auto schemas = engine.list_schemas(project);
  if (!schemas) return schemas.error();
  Json schema_nodes = Json::array();
  for (const auto& s : schemas.value()) {
    // One table listing per schema, so a project with many schemas costs as many engine calls.
    auto page = engine.list_tables(project, s.name, 0, kPageSize);
    if (!page) return page.error();
    Json children = Json::array();
    for (const auto& t : page.value().tables) children.push_back(table_node(project, s.name, t));
    auto loaded = static_cast<std::int64_t>(page.value().tables.size());
    bool more = loaded < page.value().total;
    if (more) children.push_back(load_more_node(project, s.name, loaded));
    Json group = {{"id", group_id(project, s.name)},
                  {"name", "Tables"},
                  {"type", "table-group"},
                  {"children", children},
                  {"metadata",
                   {{"project", project},
                    {"schema", s.name},
                    {"hasMore", more},
                    {"loadedCount", loaded},
                    {"totalCount", page.value().total}}}};
    schema_nodes.push_back(
        {{"id", schema_id(project, s.name)},
         {"name", s.name},
         {"type", "schema"},
         {"children", Json::array({group})},
         {"metadata", {{"project", project}, {"schema", s.name}, {"comment", s.comment}}}});
  }
  return Json{
      {"id", project},      {"name", project},          {"type", "project"},
      {"isExpanded", true}, {"children", schema_nodes}, {"metadata", {{"project", project}}}};
}

Result<Json> table_children(warehouse::Engine& engine, const std::string& project,
                            const std::string& schema, const std::string& table) {
  auto t = engine.describe_table(project, schema, table);
  if (!t) return t.error();
  const auto& info = t.value();
  // The id uses the name the engine reports rather than the requested one, so it matches the id
  // table_node gave the same table.
  std::string tid = table_id(project, schema, info.name);
  Json out = Json::array();
  for (const auto& c : info.columns)
    out.push_back(column_node(tid + ":column:" + c.name, "column", project, schema, info.name, c));
  if (!info.partition_columns.empty()) {
    Json parts = Json::array();
    for (const auto& c : info.partition_columns)
      parts.push_back(column_node(tid + ":partition:" + c.name, "partition-column", project, schema,
                                  info.name, c));
    out.push_back({{"id", tid + ":partitions"},
                   {"name", "Partitions"},
                   {"type", "partition-group"},
                   {"children", parts},
                   {"metadata", {{"project", project}, {"schema", schema}, {"table", info.name}}}});
  }
  return out;
}

}  // namespace dravik::catalog
