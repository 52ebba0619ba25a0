/*
 * Drafts a semantic package from warehouse tables through a Probe. read_table describes and
 * samples each table and infers its key, dimensions and measures. build_draft turns those facts
 * into entities, terms, metrics, aggregate queries and volume checks, then joins, causal templates
 * and one overview playbook, and writes each into d.docs under the list key parts() expects.
 * Metrics and queries are kept only when the probe can evaluate or run them; anything left out is
 * noted in d.warnings. Context tables are read only as join targets, and d.log gets a coded line
 * after each stage.
 */
#include "semantic/draft.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>

#include "warehouse/names.h"

namespace dravik::semantic {

namespace {

// More distinct values than this in the sample and a text column is an attribute, not a
// dimension to group by.
constexpr std::size_t kMaxDimensionValues = 20;
// Only the first three dimensions of a table, in column order, get a distribution query, and with
// it the chance of a causal hypothesis.
constexpr std::size_t kMaxDimensionQueriesPerTable = 3;
// Caps causal templates for the whole draft, not per table.
constexpr std::size_t kMaxCausalTemplates = 3;

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Matches by prefix after upper-casing, so parameterised types such as decimal(10,2) count as
// numeric.
bool is_numeric(const std::string& type) {
  std::string t = upper(type);
  for (const char* p :
       {"INT", "BIGINT", "SMALLINT", "TINYINT", "DOUBLE", "FLOAT", "DECIMAL", "NUMERIC", "REAL"})
    if (t.rfind(p, 0) == 0) return true;
  return false;
}

// Prefix match as well, so varchar(255) and char(3) count as text.
bool is_text(const std::string& type) {
  std::string t = upper(type);
  return t.rfind("STRING", 0) == 0 || t.rfind("VARCHAR", 0) == 0 || t.rfind("CHAR", 0) == 0;
}

// True for "id" itself or a name ending in _id with something before it: customer_id qualifies,
// _id and paid do not.
bool is_id_like(const std::string& column) {
  return column == "id" || (column.size() > 3 && column.compare(column.size() - 3, 3, "_id") == 0);
}

// "categories" gives "category", "address" stays as it is, "orders" gives "order"; used for entity
// names, the table's own key name and join matching.
std::string singular(const std::string& word) {
  if (word.size() > 3 && word.compare(word.size() - 3, 3, "ies") == 0)
    return word.substr(0, word.size() - 3) + "y";
  if (word.size() > 2 && word.compare(word.size() - 2, 2, "ss") == 0) return word;
  if (word.size() > 1 && word.back() == 's') return word.substr(0, word.size() - 1);
  return word;
}

// "order_item" gives "OrderItem": underscores are dropped and the letter after each is raised,
// while other letters keep their case.
std::string pascal(const std::string& snake) {
  std::string out;
  bool up = true;
  for (char c : snake) {
    if (c == '_') {
      up = true;
      continue;
    }
    out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    up = false;
  }
  return out;
}

// "shop.orders" gives "shop_orders", the form used inside drafted ids.
std::string key_of(const TableName& t) {
  std::string k = t.text;
  std::replace(k.begin(), k.end(), '.', '_');
  return k;
}

struct TableFacts {
  TableName name;
  warehouse::TableInfo info;
  std::vector<warehouse::ColumnInfo> columns;  // partition columns included
  // Stays empty when no id-like column was unique in the sample.
  std::string primary_key;
  std::vector<std::string> dimensions;
  std::vector<std::string> measures;
  // Rows the sample returned; 0 lets every key candidate count as unique.
  std::size_t sampled = 0;
  bool drafted = false;  // false for tables only read for joins
};

// Distinct sample values per column, and whether the column was unique in the sample.
struct ColumnStats {
  // Number of different texts among the non-null values.
  std::size_t distinct = 0;
  // Non-null cells seen; equal to distinct when the column is unique in the sample.
  std::size_t non_null = 0;
};

Result<TableFacts> read_table(const Probe& probe, const std::string& text, std::int64_t rows,
                              bool drafted) {
  auto name = parse_table_name(text);
  if (!name) return name.error();
  auto info = probe.describe(name.value());
  if (!info) return info.error();
  TableFacts f;
  f.name = name.value();
  f.info = info.value();
  f.drafted = drafted;
  f.columns = f.info.columns;
  // Partition columns follow the regular ones, and cell c of each sample row is read as column c
  // of this joined list.
  f.columns.insert(f.columns.end(), f.info.partition_columns.begin(),
                   f.info.partition_columns.end());
  auto sample = probe.sample(f.name, rows);
  if (!sample) return sample.error();
  f.sampled = sample.value().rows.size();
  std::vector<ColumnStats> stats(f.columns.size());
  for (std::size_t c = 0; c < f.columns.size(); ++c) {
    std::set<std::string> seen;
    for (const auto& row : sample.value().rows) {
      // Short rows and null cells (monostate) are skipped, so they count neither as non-null nor
      // as a distinct value.
      if (c >= row.size() || std::holds_alternative<std::monostate>(row[c])) continue;
      ++stats[c].non_null;
      seen.insert(value_text(row[c]));
    }
    stats[c].distinct = seen.size();
  }
  // For table orders this is order_id, which is preferred as key together with id.
  const std::string own_id = singular(f.name.table) + "_id";
  // With an empty sample any candidate passes; otherwise every non-null value must differ and at
  // least one must exist: 10 non-null with 10 distinct passes, 10 with 9 fails, and nulls do not
  // matter.
  auto unique = [&](std::size_t c) {
    return f.sampled == 0 || (stats[c].distinct == stats[c].non_null && stats[c].non_null > 0);
  };
  for (std::size_t c = 0; c < f.columns.size() && f.primary_key.empty(); ++c)
    if ((f.columns[c].name == "id" || f.columns[c].name == own_id) && unique(c))
      f.primary_key = f.columns[c].name;
  // This second pass runs only if the first found nothing: any other id-like column unique in the
  // sample becomes the key.
  for (std::size_t c = 0; c < f.columns.size() && f.primary_key.empty(); ++c)
    if (is_id_like(f.columns[c].name) && unique(c)) f.primary_key = f.columns[c].name;
  for (std::size_t c = 0; c < f.columns.size(); ++c) {
    const auto& col = f.columns[c];
    if (is_id_like(col.name)) continue;
    // A text column becomes a dimension with 2 to 20 distinct values covering at most half the
    // sampled rows: 100 rows with 5 regions qualify, 30 rows with 20 values fail since 40 > 30.
    // Text columns that fail become neither dimension nor measure.
    if (is_text(col.data_type) && stats[c].distinct >= 2 &&
        stats[c].distinct <= kMaxDimensionValues && stats[c].distinct * 2 <= f.sampled)
      f.dimensions.push_back(col.name);
    else if (is_numeric(col.data_type))
      f.measures.push_back(col.name);
  }
  return f;
}

// Where an *_id column points: a comment naming "table.column" of a known table, else another
// table whose key has that name, else a table named after the column.
struct JoinTarget {
  // Null when no target was found.
  const TableFacts* table = nullptr;
  std::string column;
};

JoinTarget join_target(const TableFacts& from, const warehouse::ColumnInfo& col,
                       const std::vector<TableFacts>& all) {
  // Matches comments such as "customers.id" or "shop.customers.customer_id": group 1 is the table,
  // bare or schema-qualified, group 2 a column that must exist on that table.
  static const std::regex ref(
      R"(^\s*([A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)?)\.([A-Za-z_][A-Za-z0-9_]*)\s*$)");
  std::smatch m;
  if (std::regex_match(col.comment, m, ref)) {
    for (const auto& t : all)
      if (&t != &from && (t.name.text == m[1].str() || t.name.table == m[1].str()))
        for (const auto& c : t.columns)
          if (c.name == m[2].str()) return {&t, c.name};
  }
  // Without a usable comment, the first other table whose key has the column's name is chosen.
  for (const auto& t : all)
    if (&t != &from && !t.primary_key.empty() && t.primary_key == col.name)
      return {&t, t.primary_key};
  // Last, the name without _id must equal a table name or its singular: customer_id matches a
  // table customers that has a key.
  if (col.name.size() > 3) {
    std::string base = col.name.substr(0, col.name.size() - 3);
    for (const auto& t : all)
      if (&t != &from && !t.primary_key.empty() &&
          (t.name.table == base || singular(t.name.table) == base))
        return {&t, t.primary_key};
  }
  return {};
}

// The trimmed comment, or the fallback when nothing is left after trimming.
std::string comment_or(const std::string& comment, const std::string& fallback) {
  std::string c = warehouse::trim(comment);
  return c.empty() ? fallback : c;
}

}  // namespace

// Shared by draft and compile output: code and params let the page word the line, and message
// holds the English text.
Json log_line(const std::string& code, Json params, std::string message) {
  return {{"code", code}, {"params", std::move(params)}, {"message", std::move(message)}};
}

Result<Draft> build_draft(const Probe& probe, const DraftRequest& request) {
  if (request.tables.empty()) return bad_request("Select at least one table.");
  Draft d;
  std::vector<TableFacts> tables;
  std::set<std::string> seen;
  for (const auto& t : request.tables) {
    auto f = read_table(probe, t, request.sample_rows, true);
    // A requested table that cannot be read ends the whole draft, keeping the probe's status and
    // naming the table.
    if (!f) return Error{f.error().status, "Table " + t + ": " + f.error().message};
    // Duplicates are dropped by full name after reading; requested tables come first, so a table
    // also listed as context stays drafted.
    if (!seen.insert(f.value().name.text).second) continue;
    tables.push_back(std::move(f.value()));
  }
  for (const auto& t : request.context_tables) {
    auto f = read_table(probe, t, request.sample_rows, false);
    if (!f) {
      // A context table that cannot be read only costs the joins towards it.
      d.warnings.push_back("Table " + t + " of the package cannot be read: " + f.error().message);
      continue;
    }
    if (!seen.insert(f.value().name.text).second) continue;
    tables.push_back(std::move(f.value()));
  }
  // read counts context tables too, so two requested tables and one context table log "Read the
  // metadata of 3 of 2 table(s)".
  d.log.push_back(log_line("draft.tablesRead",
                           {{"read", tables.size()}, {"requested", request.tables.size()}},
                           "Read the metadata of " + std::to_string(tables.size()) + " of " +
                               std::to_string(request.tables.size()) + " table(s)"));

  Json entities = Json::array(), metrics = Json::array(), joins = Json::array(),
       terms = Json::array(), queries = Json::array(), templates = Json::array(),
       checks = Json::array();
  // keywords holds only table names until dimension names are appended after the playbook has
  // taken its signals.
  std::vector<std::string> default_tables, metric_names, dimensions, keywords;
  // Deduplicates dimension names across tables for the pack and playbook lists; dimension terms
  // are still made per table.
  std::set<std::string> dimension_set;
  std::map<std::string, std::string> dimension_query;  // "{table key}.{dimension}" -> query id

  for (const auto& t : tables) {
    // Context tables produce no entity, term, metric, query or check.
    if (!t.drafted) continue;
    const std::string k = key_of(t.name);
    default_tables.push_back(t.name.text);
    keywords.push_back(t.name.table);
    const std::string entity_id = "entity_" + k;
    // "order_items" gives entity OrderItem; the key is added when found, otherwise a warning is
    // raised and the entity is still kept.
    Json entity = {{"id", entity_id},
                   {"name", pascal(singular(t.name.table))},
                   {"table", t.name.text},
                   {"description", comment_or(t.info.comment, t.name.text)}};
    if (!t.primary_key.empty())
      entity["primaryKey"] = t.primary_key;
    else
      d.warnings.push_back("Table " + t.name.text + " has no column that identifies its rows");
    Json attributes = Json::array();
    // Attributes list every column, partition columns included.
    for (const auto& c : t.columns) attributes.push_back(c.name);
    entity["attributes"] = attributes;
    entities.push_back(entity);

    terms.push_back({{"id", "term_table_" + k},
                     {"term", t.name.table},
                     {"type", "table"},
                     {"description", comment_or(t.info.comment, t.name.text)}});
    for (const auto& dim : t.dimensions) {
      // Looks up the column again to use its comment as the dimension term's description.
      for (const auto& c : t.columns)
        if (c.name == dim)
          terms.push_back({{"id", "term_dim_" + k + "_" + dim},
                           {"term", dim},
                           {"type", "dimension"},
                           {"description", comment_or(c.comment, dim)}});
      if (dimension_set.insert(dim).second) dimensions.push_back(dim);
    }

    // Metrics, each checked on the warehouse before it is kept.
    struct Candidate {
      std::string id, name, expression, aggregation, description;
    };
    // COUNT(*) comes first, then SUM and AVG per measure: key shop_orders with measure amount
    // gives metric_shop_orders_amount_sum over SUM(amount) and its _avg twin.
    std::vector<Candidate> candidates = {{"metric_" + k + "_count", k + "_count", "COUNT(*)",
                                          "count", "Number of rows of " + t.name.text}};
    for (const auto& m : t.measures) {
      std::string comment;
      for (const auto& c : t.columns)
        if (c.name == m) comment = comment_or(c.comment, m);
      candidates.push_back({"metric_" + k + "_" + m + "_sum", k + "_" + m + "_sum",
                            "SUM(" + m + ")", "sum", "Total of " + comment});
      candidates.push_back({"metric_" + k + "_" + m + "_avg", k + "_" + m + "_avg",
                            "AVG(" + m + ")", "avg", "Average of " + comment});
    }
    std::string first_sum;
    for (const auto& c : candidates) {
      // Each expression is evaluated on its table; one that fails is left out with a warning and
      // the remaining candidates still run.
      auto checked = probe.evaluate_metric(t.name.text, c.expression);
      if (!checked) {
        d.warnings.push_back("Metric " + c.name + " left out: " + checked.error().message);
        continue;
      }
      Json dims = Json::array();
      for (const auto& dim : t.dimensions) dims.push_back(dim);
      metrics.push_back({{"id", c.id},
                         {"name", c.name},
                         {"table", t.name.text},
                         {"expression", c.expression},
                         {"aggregationType", c.aggregation},
                         {"description", c.description},
                         {"relatedDimensions", dims}});
      metric_names.push_back(c.name);
      if (c.aggregation == "sum") {
        // first_sum remembers the first kept SUM, which the distribution queries below add as
        // their total column.
        if (first_sum.empty()) first_sum = c.expression;
        // substr(7) drops the "metric_" prefix, so metric_shop_orders_amount_sum gives term id
        // term_metric_shop_orders_amount_sum; only sums get a metric term.
        terms.push_back({{"id", "term_metric_" + c.id.substr(7)},
                         {"term", c.name},
                         {"type", "metric"},
                         {"description", c.description}});
      }
    }

    // Aggregate queries, kept only when they ran.
    auto add_query = [&](const std::string& id, const std::string& name,
                         const std::string& category, const std::string& sql, Json tags) {
      // Each query is run with 50 as its row argument; sampleRowCount records what came back, and
      // canSupport is filled later by the causal templates.
      auto rows = probe.query(sql, 50);
      if (!rows) {
        d.warnings.push_back("Query " + id + " left out: " + rows.error().message);
        return false;
      }
      queries.push_back(
          {{"id", id},
           {"name", name},
           {"description", name},
           {"sql", sql},
           {"tags", tags},
           {"category", category},
           {"verified", true},
           {"sampleRowCount", rows.value().rows.size()},
           {"evidenceCapability", {{"canSupport", Json::array()}, {"canRefute", Json::array()}}}});
      // The return value lets callers add a check or a dimension link only for a query that was
      // kept.
      return true;
    };
    const std::string count_id = "query_" + k + "_row_count";
    // The volume check exists only when its row-count query ran; its output names the table's
    // count metric.
    if (add_query(count_id, "Row count of " + t.name.text, "volume",
                  "SELECT COUNT(*) AS row_count FROM " + t.name.text, Json::array({t.name.text})))
      checks.push_back({{"id", "check_" + k + "_volume"},
                        {"name", "Volume of " + t.name.text},
                        {"type", "volume"},
                        {"queryId", count_id},
                        {"outputs", Json::array({k + "_count"})},
                        {"threshold", 0},
                        {"condition", "row_count > 0"}});
    for (std::size_t i = 0; i < t.dimensions.size() && i < kMaxDimensionQueriesPerTable; ++i) {
      const std::string& dim = t.dimensions[i];
      // Example: SELECT region, COUNT(*) AS row_count, SUM(amount) AS total FROM shop.orders GROUP
      // BY region ORDER BY row_count DESC; without a kept sum the total column is left out.
      std::string sql = "SELECT " + dim + ", COUNT(*) AS row_count" +
                        (first_sum.empty() ? "" : ", " + first_sum + " AS total") + " FROM " +
                        t.name.text + " GROUP BY " + dim + " ORDER BY row_count DESC";
      std::string id = "query_" + k + "_by_" + dim;
      if (add_query(id, t.name.text + " by " + dim, "distribution", sql,
                    Json::array({t.name.text, dim})))
        dimension_query[k + "." + dim] = id;
    }
  }
  d.log.push_back(log_line("draft.itemsDrafted",
                           {{"entities", entities.size()}, {"metrics", metrics.size()}},
                           "Drafted " + std::to_string(entities.size()) + " entities and " +
                               std::to_string(metrics.size()) + " metrics"));

  // Joins between the tables, drafted ones towards any known table.
  for (const auto& t : tables) {
    if (!t.drafted) continue;
    for (const auto& col : t.columns) {
      // Only drafted tables are sources, and only their id-like columns other than their own key
      // are join candidates.
      if (!is_id_like(col.name) || col.name == t.primary_key) continue;
      JoinTarget target = join_target(t, col, tables);
      if (!target.table) continue;
      const std::string k = key_of(t.name), tk = key_of(target.table->name);
      // A drafted target is named by its entity id; a context table, which has no entity, by its
      // table name.
      joins.push_back({{"id", "join_" + k + "_" + col.name},
                       {"source", "entity_" + k},
                       {"target", target.table->drafted ? "entity_" + tk : target.table->name.text},
                       {"leftTable", t.name.text},
                       {"rightTable", target.table->name.text},
                       {"joinType", "many_to_one"},
                       {"condition", t.name.text + "." + col.name + " = " +
                                         target.table->name.text + "." + target.column},
                       {"description", t.name.text + "." + col.name + " refers to " +
                                           target.table->name.text + "." + target.column}});
    }
  }
  d.log.push_back(log_line("draft.joinsFound", {{"joins", joins.size()}},
                           "Found " + std::to_string(joins.size()) + " join(s)"));

  // Causal templates for the first totals, verified by the distribution queries of their table.
  for (const auto& m : metrics) {
    // Metrics are visited in drafting order, so the first tables' sums get templates first; a sum
    // without hypotheses does not count toward the cap.
    if (templates.size() >= kMaxCausalTemplates) break;
    if (m.value("aggregationType", "") != "sum") continue;
    // The table is parsed back from the metric to rebuild the key used in dimension_query.
    auto table = parse_table_name(m.value("table", ""));
    if (!table) continue;
    const std::string k = key_of(table.value());
    Json hypotheses = Json::array(), verification = Json::object();
    const std::string id = "causal_" + m.value("name", "");
    // Only dimensions with a kept distribution query become hypotheses, so at most the table's
    // first three.
    for (const auto& dim : m["relatedDimensions"]) {
      auto q = dimension_query.find(k + "." + dim.get<std::string>());
      if (q == dimension_query.end()) continue;
      std::string name = dim.get<std::string>();
      hypotheses.push_back(
          {{"dimension", name},
           {"template", "A shift in " + name + " explains the change of " + m.value("name", "")}});
      verification[name] = q->second;
      // The matching query gains "causal_<metric>-<dimension>" in canSupport, tying the evidence
      // to the hypothesis.
      for (auto& query : queries)
        if (query["id"] == q->second)
          query["evidenceCapability"]["canSupport"].push_back(id + "-" + name);
    }
    // A sum without any usable dimension gets no template.
    if (hypotheses.empty()) continue;
    templates.push_back({{"id", id},
                         {"triggerMetric", m.value("name", "")},
                         {"triggerCondition", m.value("name", "") + " changes by more than 10%"},
                         {"generatedHypotheses", hypotheses},
                         {"verificationQueries", verification}});
  }

  // One playbook over the whole package.
  Json scenario_metrics = Json::array(), scenario_dims = Json::array(), check_ids = Json::array(),
       prompts = Json::array(), signals = Json::array();
  // The playbook takes the first four metrics and dimensions in drafting order; metric_names
  // starts with the first table's count metric.
  for (std::size_t i = 0; i < metric_names.size() && i < 4; ++i)
    scenario_metrics.push_back(metric_names[i]);
  for (std::size_t i = 0; i < dimensions.size() && i < 4; ++i)
    scenario_dims.push_back(dimensions[i]);
  for (const auto& c : checks) check_ids.push_back(c["id"]);
  // Signals come from keywords before dimension names are appended below, so they hold table names
  // only.
  for (const auto& k : keywords) signals.push_back(k);
  // One prompt per metric, at most three, each naming the first dimension when there is one.
  for (const auto& m : scenario_metrics) {
    if (scenario_dims.empty()) {
      prompts.push_back("How has " + m.get<std::string>() + " developed over time?");
    } else {
      prompts.push_back("Break " + m.get<std::string>() + " down by " +
                        scenario_dims[0].get<std::string>() + " and explain the differences.");
    }
    if (prompts.size() >= 3) break;
  }
  // The title falls back to the domain when no name was given.
  const std::string title = request.name.empty() ? request.domain : request.name;
  Json playbooks = Json::array(
      {{{"id", "scenario_overview"},
        {"name", title + " overview"},
        {"description", "Volume, totals and their split by the main dimensions of " + title},
        {"requiredTables", default_tables},
        {"preferredMetrics", scenario_metrics},
        {"preferredDimensions", scenario_dims},
        {"checks", check_ids},
        {"intentSignals", signals},
        {"suggestedPrompts", prompts}}});

  Json default_metrics = Json::array();
  // The pack lists only the first five metrics but every dimension.
  for (std::size_t i = 0; i < metric_names.size() && i < 5; ++i)
    default_metrics.push_back(metric_names[i]);
  // Pack keywords are the drafted table names followed by every distinct dimension name.
  for (const auto& dim : dimensions) keywords.push_back(dim);
  d.docs["pack"] = {{"domain", request.domain},           {"name", title},
                    {"description", request.description}, {"keywords", keywords},
                    {"defaultTables", default_tables},    {"defaultMetrics", default_metrics},
                    {"defaultDimensions", dimensions}};
  // Each file is stored under the list key parts() gives it, e.g. verifiedQueries under queries
  // and playbooks under scenarios, so items_of reads it back.
  d.docs["terms"] = {{"terms", terms}};
  d.docs["metrics"] = {{"metrics", metrics}};
  d.docs["entities"] = {{"entities", entities}};
  d.docs["joins"] = {{"joins", joins}};
  d.docs["verifiedQueries"] = {{"queries", queries}};
  d.docs["playbooks"] = {{"scenarios", playbooks}};
  d.docs["causalTemplates"] = {{"templates", templates}};
  d.docs["interfaces"] = {{"interfaces", Json::array()}};
  d.docs["checks"] = {{"checks", checks}};
  // Counts every query that ran, row-count and distribution queries together.
  d.log.push_back(log_line("draft.queriesVerified", {{"queries", queries.size()}},
                           "Verified " + std::to_string(queries.size()) + " queries"));
  return d;
}

}  // namespace dravik::semantic
