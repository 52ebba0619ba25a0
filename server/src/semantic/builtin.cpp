/*
 * Holds the built-in sample commerce package as embedded JSON and a catalogue of data check
 * descriptions, each parsed once on first use and kept for the life of the process.
 */
#include "semantic/builtin.h"

namespace dravik::semantic {

namespace {

// The sample package, grouped by document kind. Each section wraps its list under its own key
// (terms.terms, metrics.metrics, playbooks.scenarios, causalTemplates.templates and so on), and
// this is the shape documents_from_package receives. The parts refer to each other by id:
// playbooks list metric and check ids, checks name verified query ids, and joins name entity ids
// and tables. For start_analysis, only terms of type metric can select a metric, so the dimension,
// table and concept terms never add to the matched metrics.
constexpr const char* kSystemPackage = R"json({
  "pack": {
    "domain": "system",
    "name": "电商样例 (Sample commerce)",
    "description": "Orders, customers, products and clickstream of the sample warehouse.",
    "keywords": ["orders", "customers", "products", "events", "GMV", "channel"],
    "defaultTables": ["orders", "customers", "products", "events"],
    "defaultMetrics": ["gmv", "order_count", "avg_order_value", "active_customers"],
    "defaultDimensions": ["channel", "status", "province", "segment", "category", "device"]
  },
  "terms": {"terms": [
    {"id": "term_gmv", "term": "GMV", "type": "metric", "synonymsZh": ["销售额", "成交额"], "synonymsEn": ["revenue", "sales"], "description": "Paid amount of all order lines, in CNY."},
    {"id": "term_aov", "term": "客单价", "type": "metric", "synonymsEn": ["average order value", "AOV"], "description": "GMV divided by the number of orders."},
    {"id": "term_channel", "term": "channel", "type": "dimension", "synonymsZh": ["渠道", "销售渠道"], "description": "Where the order was placed: app, web, mini_program or store."},
    {"id": "term_status", "term": "status", "type": "dimension", "synonymsZh": ["订单状态"], "description": "Order status: completed, shipped, paid, cancelled or refunded."},
    {"id": "term_segment", "term": "segment", "type": "dimension", "synonymsZh": ["客户分群"], "description": "consumer, small_business or enterprise."},
    {"id": "term_province", "term": "province", "type": "dimension", "synonymsZh": ["省份"], "description": "Province of the customer."},
    {"id": "term_category", "term": "category", "type": "dimension", "synonymsZh": ["品类"], "description": "Product category."},
    {"id": "term_device", "term": "device", "type": "dimension", "synonymsZh": ["设备"], "description": "Device family of a clickstream event."},
    {"id": "term_orders", "term": "orders", "type": "table", "synonymsZh": ["订单表"], "description": "One row per order line."},
    {"id": "term_repeat", "term": "复购", "type": "concept", "synonymsEn": ["repeat purchase"], "description": "A customer with more than one order in the period."}
  ]},
  "metrics": {"metrics": [
    {"id": "gmv", "name": "gmv", "table": "orders", "expression": "SUM(amount)", "aggregationType": "sum", "synonymsZh": ["销售额", "成交额"], "description": "Paid amount of all order lines (CNY).", "relatedDimensions": ["channel", "status"]},
    {"id": "order_count", "name": "order_count", "table": "orders", "expression": "COUNT(DISTINCT order_id)", "aggregationType": "count", "synonymsZh": ["订单数"], "description": "Number of orders.", "relatedDimensions": ["channel", "status"]},
    {"id": "avg_order_value", "name": "avg_order_value", "table": "orders", "expression": "SUM(amount) / COUNT(DISTINCT order_id)", "aggregationType": "ratio", "synonymsZh": ["客单价"], "description": "GMV per order.", "relatedDimensions": ["channel"]},
    {"id": "units_sold", "name": "units_sold", "table": "orders", "expression": "SUM(quantity)", "aggregationType": "sum", "synonymsZh": ["销量"], "description": "Units sold.", "relatedDimensions": ["channel"]},
    {"id": "active_customers", "name": "active_customers", "table": "orders", "expression": "COUNT(DISTINCT customer_id)", "aggregationType": "count", "synonymsZh": ["下单客户数"], "description": "Customers with at least one order.", "relatedDimensions": ["channel"]},
    {"id": "customer_count", "name": "customer_count", "table": "customers", "expression": "COUNT(*)", "aggregationType": "count", "synonymsZh": ["注册客户数"], "description": "Registered customers.", "relatedDimensions": ["segment", "province"]},
    {"id": "avg_unit_price", "name": "avg_unit_price", "table": "products", "expression": "AVG(unit_price)", "aggregationType": "avg", "synonymsZh": ["平均标价"], "description": "Average list price.", "relatedDimensions": ["category"]},
    {"id": "event_count", "name": "event_count", "table": "events", "expression": "COUNT(*)", "aggregationType": "count", "synonymsZh": ["事件数"], "description": "Clickstream events.", "relatedDimensions": ["device"]},
    {"id": "avg_duration_ms", "name": "avg_duration_ms", "table": "events", "expression": "AVG(duration_ms)", "aggregationType": "avg", "synonymsZh": ["平均停留时长"], "description": "Average time on page (ms).", "relatedDimensions": ["device"]}
  ]},
  "entities": {"entities": [
    {"id": "customer", "name": "Customer", "table": "customers", "primaryKey": "customer_id", "description": "A registered customer.", "interfaces": ["Party"]},
    {"id": "product", "name": "Product", "table": "products", "primaryKey": "product_id", "description": "An item of the catalogue."},
    {"id": "order", "name": "Order", "table": "orders", "primaryKey": "order_id", "description": "An order line.", "interfaces": ["Transaction"]},
    {"id": "event", "name": "Event", "table": "events", "primaryKey": "event_id", "description": "A clickstream event."}
  ]},
  "joins": {"joins": [
    {"id": "join_order_customer", "source": "order", "target": "customer", "leftTable": "orders", "rightTable": "customers", "joinType": "many_to_one", "condition": "orders.customer_id = customers.customer_id", "description": "The customer who placed the order."},
    {"id": "join_order_product", "source": "order", "target": "product", "leftTable": "orders", "rightTable": "products", "joinType": "many_to_one", "condition": "orders.product_id = products.product_id", "description": "The product ordered."},
    {"id": "join_event_customer", "source": "event", "target": "customer", "leftTable": "events", "rightTable": "customers", "joinType": "many_to_one", "condition": "events.user_id = customers.customer_id", "description": "The customer behind the event."}
  ]},
  "verifiedQueries": {"queries": [
    {"id": "q_gmv_by_channel", "name": "GMV by channel", "description": "GMV and orders per sales channel.", "sql": "SELECT channel, SUM(amount) AS gmv, COUNT(DISTINCT order_id) AS order_count FROM orders GROUP BY channel ORDER BY gmv DESC", "tags": ["gmv", "channel"], "category": "distribution", "evidenceCapability": {"canSupport": ["channel"], "canRefute": []}},
    {"id": "q_gmv_by_status", "name": "GMV by status", "description": "How much of the amount was cancelled or refunded.", "sql": "SELECT status, SUM(amount) AS gmv FROM orders GROUP BY status ORDER BY gmv DESC", "tags": ["gmv", "status"], "category": "distribution", "evidenceCapability": {"canSupport": ["status"], "canRefute": ["channel"]}},
    {"id": "q_gmv_by_category", "name": "GMV by category", "description": "GMV per product category.", "sql": "SELECT p.category, SUM(o.amount) AS gmv FROM orders o JOIN products p ON o.product_id = p.product_id GROUP BY p.category ORDER BY gmv DESC", "tags": ["gmv", "category"], "category": "distribution", "evidenceCapability": {"canSupport": ["category"], "canRefute": []}},
    {"id": "q_gmv_by_month", "name": "GMV by month", "description": "Monthly GMV trend.", "sql": "SELECT substr(order_time, 1, 7) AS month, SUM(amount) AS gmv FROM orders GROUP BY substr(order_time, 1, 7) ORDER BY month", "tags": ["gmv", "trend"], "category": "trend"},
    {"id": "q_order_volume", "name": "Order volume", "description": "Rows of the orders table.", "sql": "SELECT COUNT(*) AS row_count FROM orders", "tags": ["volume"], "category": "volume"},
    {"id": "q_customers_by_segment", "name": "Customers by segment", "description": "Registered customers per segment.", "sql": "SELECT segment, COUNT(*) AS customers FROM customers GROUP BY segment", "tags": ["segment"], "category": "distribution"}
  ]},
  "playbooks": {"scenarios": [
    {"id": "gmv_change", "name": "GMV 波动归因 (GMV change)", "description": "Why GMV moved: channel, status and category mix.", "requiredTables": ["orders", "products"], "preferredMetrics": ["gmv", "order_count", "avg_order_value"], "preferredDimensions": ["channel", "status", "category"], "checks": ["data_freshness", "volume_check"], "intentSignals": ["GMV", "销售额", "下降", "drop"], "suggestedPrompts": ["最近一个月 GMV 为什么下降？请按渠道和品类拆解。", "Which channel contributes most to GMV, and how did it change month by month?"]},
    {"id": "customer_mix", "name": "客户结构 (Customer mix)", "description": "Who buys: segments and provinces.", "requiredTables": ["customers", "orders"], "preferredMetrics": ["active_customers", "customer_count"], "preferredDimensions": ["segment", "province"], "checks": ["volume_check"], "intentSignals": ["客户", "segment"], "fallbackPrompts": ["按客户分群统计下单客户数和 GMV。"]}
  ]},
  "causalTemplates": {"templates": [
    {"id": "gmv_drop", "triggerMetric": "gmv", "triggerCondition": "GMV falls more than 10% month over month", "generatedHypotheses": [{"dimension": "channel", "template": "One channel lost volume"}, {"dimension": "status", "template": "More orders were cancelled or refunded"}, {"dimension": "category", "template": "A category sold less"}], "verificationQueries": {"channel": "q_gmv_by_channel", "status": "q_gmv_by_status", "category": "q_gmv_by_category"}}
  ]},
  "interfaces": {"interfaces": [
    {"id": "Party", "name": "Party", "description": "Someone the business deals with."},
    {"id": "Transaction", "name": "Transaction", "description": "A business event with an amount."}
  ]},
  "checks": {"checks": [
    {"id": "data_freshness", "name": "Data freshness", "type": "freshness", "queryId": "q_gmv_by_month", "outputs": ["gmv"], "condition": "the latest month has data"},
    {"id": "volume_check", "name": "Volume check", "type": "volume", "queryId": "q_order_volume", "outputs": ["order_count"], "threshold": 0, "condition": "row_count > 0"}
  ]}
})json";

}  // namespace

// The static makes every call return the same Documents, and the language guarantees that its
// initialiser runs once, even when first calls come at the same time. The sample's one causal
// template, gmv_drop, fires when gmv is hit and raises one hypothesis each for channel, status and
// category. Its verificationQueries map each dimension to a verified query id, and those id
// strings are what start_analysis copies into every hypothesis's queries.
const Documents& system_package() {
  static const Documents docs = [] {
    // Json::parse throws on malformed text instead of returning an error, so the literal above
    // must stay valid JSON.
    auto parsed = documents_from_package(Json::parse(kSystemPackage));
    // value() is taken unchecked, so the embedded package must also be accepted by
    // documents_from_package. The term 客单价 has type metric and equals a synonymsZh entry of
    // avg_order_value, so a goal using it, or its synonym AOV, hits that metric.
    return parsed.value();
  }();
  // Callers share this one instance, and it is never rebuilt.
  return docs;
}

// Describes data checks by id. The sample playbooks use data_freshness and volume_check, whose
// package entries add the query to run, for example q_order_volume with the condition row_count >
// 0; the other four ids appear only here.
const Json& check_definitions() {
  // Parsed once into a static array whose entries each have an id, a title and a step description.
  static const Json defs = Json::parse(R"json([
    {"id": "data_freshness", "title": "Data freshness", "stepDescription": "Confirm that the latest period has arrived before comparing periods."},
    {"id": "volume_check", "title": "Volume check", "stepDescription": "Compare the row count with the previous period to rule out missing loads."},
    {"id": "null_rate", "title": "Null rate", "stepDescription": "Measure empty values in the columns the analysis groups by."},
    {"id": "duplicate_keys", "title": "Duplicate keys", "stepDescription": "Make sure the entity key is unique before joining."},
    {"id": "dimension_drilldown", "title": "Dimension drill-down", "stepDescription": "Split the metric by each preferred dimension and rank the contributions."},
    {"id": "hypothesis_verification", "title": "Hypothesis verification", "stepDescription": "Run the verified queries that support or refute each hypothesis."}
  ])json");
  // The reference stays valid for the life of the program.
  return defs;
}

}  // namespace dravik::semantic
