/*
 * Generates the sample warehouse's demo project as two SQLite schema files, default.db with
 * customers, products, orders, clickstream events and media assets, and ods.db with many small
 * feed tables, drawing every value from fixed-seed generators. install_sample_warehouse builds the
 * project in a temporary directory through generate_demo_project, renames it into place and only
 * then registers the connection. Each schema builder opens its file through new_schema_db, then
 * inside one transaction creates each table and fills it with bulk_insert, adding to a shared
 * DemoSummary of tables and rows. The media table's blob references name the final project
 * directory, not the temporary one.
 */
#include "sample/sample_data.h"

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "blobs/object_store.h"
#include "sample/media.h"
#include "store/sqlite.h"
#include "util/log.h"
#include "warehouse/local_engine.h"
#include "warehouse/names.h"

namespace dravik::sample {

namespace fs = std::filesystem;
using warehouse::ColumnInfo;
using warehouse::TableInfo;

namespace {

// splitmix64: tiny, fast and the same on every platform (the standard distributions are not).
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  // Each call advances the state by a fixed step and scrambles the new state, so a given seed
  // always yields the same sequence; generated data therefore stays the same only while the order
  // of draws stays the same.
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Reduces a draw modulo n into [0, n), e.g. below(3) gives 0, 1 or 2; n must be positive.
  std::int64_t below(std::int64_t n) {
    return static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(n));
  }
  // Picks one element of a fixed-size array; repeating an entry in the array weights it, as
  // kSegments, kStatuses and kEventTypes do.
  template <typename T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(static_cast<std::int64_t>(N))];
  }

 private:
  std::uint64_t s_;
};

// Base time in Unix seconds that every generated date and time is offset from.
constexpr std::int64_t kEpoch2024 = 1704067200;
// The sample lives in project `demo` of the local warehouse `demo`; its blob references say so.
constexpr const char* kSampleWarehouse = "demo";
constexpr const char* kSampleProject = "demo";  // 2024-01-01 00:00:00 UTC

// Formats Unix seconds as UTC "YYYY-MM-DD HH:MM:SS"; gmtime_r makes the result independent of the
// machine's time zone.
std::string datetime(std::int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Keeps the first ten characters of datetime, the "YYYY-MM-DD" part.
std::string date(std::int64_t t) { return datetime(t).substr(0, 10); }

// Renders integer cents as a decimal string for the DECIMAL columns, e.g. 123456 gives 1234.56 and
// 507 gives 5.07, the %02lld padding keeping single-digit cents right.
std::string money(std::int64_t cents) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%02lld", static_cast<long long>(cents / 100),
                static_cast<long long>(cents % 100));
  return buf;
}

ColumnInfo col(const char* name, const char* type, const char* comment) {
  return {name, type, comment};
}

// Runs one prepared INSERT per row; `fill` binds row i and answers false to stop.
template <typename Fill>
Status bulk_insert(sql::Database& db, const std::string& table, int columns, std::int64_t rows,
                   Fill&& fill) {
  // Builds the placeholder list, e.g. columns = 3 gives "?, ?, ?"; it must equal the number of
  // values the fill binds, which for events includes the ds partition column.
  std::string marks;
  for (int i = 0; i < columns; ++i) marks += i ? ", ?" : "?";
  // The table name goes through quote_ident rather than being pasted into the SQL as it stands.
  auto st = db.prepare("INSERT INTO " + warehouse::quote_ident(table) + " VALUES (" + marks + ")");
  if (!st) return st.error();
  for (std::int64_t i = 0; i < rows; ++i) {
    // Resets before each row so the one prepared statement can be stepped again; bindings survive
    // a reset, so every fill rebinds all columns.
    sqlite3_reset(st.value().raw());
    fill(st.value(), i);
    // Any step result other than SQLITE_DONE stops the load at that row and returns the database's
    // message.
    if (st.value().step() != SQLITE_DONE) return internal_error(db.last_error());
  }
  return {};
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the string need not outlive the
// binding.
void bind_blob(sql::Statement& st, int index, const std::string& bytes) {
  sqlite3_bind_blob(st.raw(), index, bytes.data(), static_cast<int>(bytes.size()),
                    SQLITE_TRANSIENT);
}

// Opens a new schema file, initialises it, records the schema comment under the key 'comment' in
// _vexa_schema, then turns off synchronous writes for the bulk load that follows.
Result<sql::Database> new_schema_db(const fs::path& file, const std::string& comment) {
  auto db = sql::Database::open(file);
  if (!db) return db.error();
  if (auto s = warehouse::local::init_schema_db(db.value()); !s) return s.error();
  auto st = db.value().prepare("INSERT INTO _vexa_schema(key, value) VALUES ('comment', ?)");
  if (!st) return st.error();
  st.value().bind(1, comment);
  if (st.value().step() != SQLITE_DONE) return internal_error(db.value().last_error());
  // Bulk loading in one transaction; a crash leaves a directory that is thrown away anyway.
  if (auto s = db.value().exec("PRAGMA synchronous=OFF"); !s) return s.error();
  return std::move(db.value());
}

// Each entry pairs a city with its province and is picked as one, so a customer's province always
// matches the city.
const char* const kCities[][2] = {
    {"上海", "上海"}, {"北京", "北京"},     {"杭州", "浙江"}, {"深圳", "广东"}, {"广州", "广东"},
    {"成都", "四川"}, {"武汉", "湖北"},     {"南京", "江苏"}, {"西安", "陕西"}, {"重庆", "重庆"},
    {"苏州", "江苏"}, {"长沙", "湖南"},     {"天津", "天津"}, {"青岛", "山东"}, {"厦门", "福建"},
    {"昆明", "云南"}, {"哈尔滨", "黑龙江"}, {"沈阳", "辽宁"}, {"郑州", "河南"}, {"合肥", "安徽"}};
const char* const kSurnames[] = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周",
                                 "徐", "孙", "马", "朱", "胡", "郭", "何", "林", "罗", "高"};
const char* const kGiven[] = {"伟", "芳", "娜", "敏", "静", "强",   "磊", "洋", "艳", "勇",
                              "杰", "娟", "涛", "明", "超", "秀英", "霞", "平", "刚", "桂英"};
// consumer fills three of five slots, so about three in five customers are consumers.
const char* const kSegments[] = {"consumer", "consumer", "consumer", "small_business",
                                 "enterprise"};
const char* const kCategories[] = {"电子产品", "家居用品", "服装", "食品饮料", "图书",
                                   "运动户外", "美妆个护", "母婴", "办公用品", "汽车配件"};
const char* const kBrands[] = {"Aurora",  "Beacon", "Cobalt", "Delta",   "Ember",   "Fjord",
                               "Granite", "Harbor", "Iris",   "Juniper", "Kestrel", "Lumen"};
const char* const kItems[] = {"耳机", "台灯",   "T恤",  "咖啡豆", "笔记本",
                              "跑鞋", "面霜",   "奶瓶", "签字笔", "车载支架",
                              "键盘", "保温杯", "背包", "绿茶",   "雨伞"};
// completed fills half the slots, so roughly half of all orders are completed.
const char* const kStatuses[] = {"completed", "completed", "completed", "completed",
                                 "shipped",   "paid",      "cancelled", "refunded"};
const char* const kChannels[] = {"app", "web", "mini_program", "store"};
// page_view takes three of nine slots and click two, weighting the event mix towards them.
const char* const kEventTypes[] = {"page_view", "page_view",   "page_view", "click",   "click",
                                   "search",    "add_to_cart", "checkout",  "purchase"};
const char* const kPages[] = {"/",         "/search",  "/product", "/cart",
                              "/checkout", "/account", "/orders",  "/promo"};
const char* const kDevices[] = {"ios", "android", "desktop", "tablet"};

// Creates default.db's five tables and their rows from one Rng stream; the media rows also write
// each file into the project's object store.
Status build_default_schema(const fs::path& project_dir, const fs::path& file, DemoSummary& sum) {
  auto opened = new_schema_db(file, "Orders, customers, products, clickstream and media");
  if (!opened) return opened.error();
  sql::Database& db = opened.value();
  // The whole schema's content follows from this seed and the exact order of draws below, so
  // adding, removing or reordering a draw changes every later value in this schema.
  Rng rng(20240101);
  constexpr std::int64_t kCustomers = 20000, kProducts = 2000, kOrders = 500000;
  // Events cover kEventDays consecutive days with kEventsPerDay rows each, 90000 rows in all.
  constexpr int kEventDays = 30, kEventsPerDay = 3000;

  // All tables and rows of this schema are written in one transaction; the first error returned
  // inside becomes the function's result.
  return sql::in_transaction(db, [&]() -> Status {
    // Stamps each table with the base time and counts it before creating it.
    auto make = [&](TableInfo t) -> Status {
      t.created_at = kEpoch2024;
      ++sum.tables;
      return warehouse::local::create_table(db, "main", t);
    };
    if (auto s = make(
            {"customers",
             "Registered customers",
             {col("customer_id", "BIGINT", "Customer id"), col("customer_name", "STRING", "Name"),
              col("city", "STRING", "City"), col("province", "STRING", "Province"),
              col("segment", "STRING", "consumer, small_business or enterprise"),
              col("signup_date", "DATE", "Day of registration"),
              col("email", "STRING", "Contact e-mail")},
             {},
             std::nullopt,
             0});
        !s)
      return s;
    if (auto s = bulk_insert(
            db, "customers", 7, kCustomers,
            [&](sql::Statement& st, std::int64_t i) {
              // Per customer the draws run city, surname, given name, segment, signup day; since
              // C++17 each chained bind's object is evaluated before its arguments, so the binds
              // draw in the order written.
              const auto& city = rng.pick(kCities);
              std::string name = std::string(rng.pick(kSurnames)) + rng.pick(kGiven);
              // Ids run 1..kCustomers; the signup day lies within the 3 × 365 days before the base
              // time, and the e-mail is built from the id, so each one is distinct.
              st.bind(1, i + 1)
                  .bind(2, name)
                  .bind(3, city[0])
                  .bind(4, city[1])
                  .bind(5, rng.pick(kSegments))
                  .bind(6, date(kEpoch2024 - 3 * 365 * 86400 + rng.below(3 * 365) * 86400))
                  .bind(7, "customer" + std::to_string(i + 1) + "@example.com");
            });
        !s)
      return s;
    sum.rows += kCustomers;

    if (auto s =
            make({"products",
                  "Product catalogue",
                  {col("product_id", "BIGINT", "Product id"), col("product_name", "STRING", "Name"),
                   col("category", "STRING", "Category"), col("brand", "STRING", "Brand"),
                   col("unit_price", "DECIMAL(10,2)", "List price in CNY")},
                  {},
                  std::nullopt,
                  0});
        !s)
      return s;
    // Prices are kept in cents by product index because the order amounts below are computed from
    // them.
    std::vector<std::int64_t> prices(kProducts);
    if (auto s = bulk_insert(db, "products", 5, kProducts,
                             [&](sql::Statement& st, std::int64_t i) {
                               // 500 + below(200000) gives 500..200499 cents, a list price from
                               // 5.00 to 2004.99.
                               prices[static_cast<std::size_t>(i)] = 500 + rng.below(200000);
                               std::string brand = rng.pick(kBrands);
                               // The product name is brand, item and the number 100 + i % 900,
                               // which cycles through 100..999.
                               st.bind(1, i + 1)
                                   .bind(2, brand + " " + rng.pick(kItems) + " " +
                                                std::to_string(100 + i % 900))
                                   .bind(3, rng.pick(kCategories))
                                   .bind(4, brand)
                                   .bind(5, money(prices[static_cast<std::size_t>(i)]));
                             });
        !s)
      return s;
    sum.rows += kProducts;

    if (auto s = make(
            {"orders",
             "One row per order line",
             {col("order_id", "BIGINT", "Order id"),
              col("customer_id", "BIGINT", "customers.customer_id"),
              col("product_id", "BIGINT", "products.product_id"), col("quantity", "INT", "Units"),
              col("amount", "DECIMAL(12,2)", "Paid amount in CNY"),
              col("status", "STRING", "Order status"), col("channel", "STRING", "Sales channel"),
              col("order_time", "DATETIME", "When the order was placed")},
             {},
             std::int64_t{365},
             0});
        !s)
      return s;
    if (auto s = bulk_insert(
            db, "orders", 8, kOrders,
            [&](sql::Statement& st, std::int64_t i) {
              // product is a 0-based index into prices; the stored product_id is product + 1 to
              // match the ids in products.
              std::int64_t product = rng.below(kProducts);
              std::int64_t qty = 1 + rng.below(5);
              std::int64_t discount = 80 + rng.below(21);  // percent paid
              // Order ids start at 100000001 and customer ids are drawn from 1..kCustomers so each
              // exists; the amount truncates to whole cents, e.g. 1999 × 3 × 85 / 100 = 5097
              // cents, bound as 50.97, and order times fall within 365 days after the base.
              st.bind(1, 100000001 + i)
                  .bind(2, 1 + rng.below(kCustomers))
                  .bind(3, product + 1)
                  .bind(4, qty)
                  .bind(5, money(prices[static_cast<std::size_t>(product)] * qty * discount / 100))
                  .bind(6, rng.pick(kStatuses))
                  .bind(7, rng.pick(kChannels))
                  .bind(8, datetime(kEpoch2024 + rng.below(365 * 86400)));
            });
        !s)
      return s;
    sum.rows += kOrders;

    if (auto s =
            make({"events",
                  "Clickstream, one partition per day",
                  {col("event_id", "BIGINT", "Event id"),
                   col("user_id", "BIGINT", "customers.customer_id"),
                   col("event_type", "STRING", "page_view, click, search, …"),
                   col("page", "STRING", "Page path"), col("device", "STRING", "Device family"),
                   col("duration_ms", "BIGINT", "Time on page"),
                   col("event_time", "DATETIME", "When it happened")},
                  {col("ds", "STRING", "Day, yyyymmdd")},
                  std::int64_t{90},
                  0});
        !s)
      return s;
    std::int64_t day_start = kEpoch2024 + 335 * 86400;  // December 2024
    if (auto s = bulk_insert(db, "events", 8, std::int64_t{kEventDays} * kEventsPerDay,
                             [&](sql::Statement& st, std::int64_t i) {
                               // Rows are grouped by day: i = 0..2999 fall on day 0, 3000..5999 on
                               // day 1 and so on, each at a random second within its day.
                               std::int64_t day = i / kEventsPerDay;
                               std::int64_t t = day_start + day * 86400 + rng.below(86400);
                               // ds is the day's date without dashes, "yyyy-mm-dd" becoming
                               // "yyyymmdd"; the later dash is erased first so index 4 still
                               // points at the earlier one.
                               std::string d = date(day_start + day * 86400);
                               d.erase(7, 1);
                               d.erase(4, 1);
                               // ds is bound last, as value 8, after the seven regular columns;
                               // durations fall in 200..60199 ms.
                               st.bind(1, i + 1)
                                   .bind(2, 1 + rng.below(kCustomers))
                                   .bind(3, rng.pick(kEventTypes))
                                   .bind(4, rng.pick(kPages))
                                   .bind(5, rng.pick(kDevices))
                                   .bind(6, 200 + rng.below(60000))
                                   .bind(7, datetime(t))
                                   .bind(8, d);
                             });
        !s)
      return s;
    sum.rows += std::int64_t{kEventDays} * kEventsPerDay;

    if (auto s = make(
            {"media_assets",
             "Images, documents, audio and video clips, in a binary column and as stored blobs",
             {col("asset_id", "BIGINT", "Asset id"),
              col("file_name", "STRING", "Original file name"),
              col("mime_type", "STRING", "MIME type of content"),
              col("file_size", "BIGINT", "Bytes"), col("description", "STRING", "What it shows"),
              col("content", "BINARY", "The file itself"),
              col("content_blob", "BLOB", "The same file in the project's object store")},
             {},
             std::nullopt,
             0});
        !s)
      return s;
    struct Asset {
      std::string name, mime, description, bytes;
    };
    // The files are all built before storing or inserting, and refs is filled in the same order so
    // refs[i] belongs to assets[i].
    std::vector<Asset> assets;
    for (std::uint32_t i = 0; i < 12; ++i) {
      // Sizes cycle 32, 48, 64, 80 pixels as i % 4 goes 0..3, and i doubles as the pattern
      // variant.
      int size = 32 + 16 * static_cast<int>(i % 4);
      assets.push_back({"pattern_" + std::to_string(i + 1) + ".png", "image/png",
                        "Generated pattern " + std::to_string(i + 1) + " (" + std::to_string(size) +
                            "x" + std::to_string(size) + ")",
                        make_png(size, size, i)});
    }
    // Six PDFs for months 1 to 6, whose figures grow linearly with i.
    for (int i = 0; i < 6; ++i) {
      std::string month = std::to_string(i + 1);
      assets.push_back(
          {"monthly_report_2024_" + month + ".pdf", "application/pdf",
           "Sales summary for month " + month,
           make_pdf("Monthly sales report 2024-" + month,
                    {"Orders: " + std::to_string(40000 + 731 * i),
                     "Revenue (CNY): " + std::to_string(12500000 + 275000 * i), "Top channel: app",
                     "Generated by the Korvane sample warehouse."})});
    }
    // Frequencies in Hz; the description truncates each to an int, so 261.63 shows as 261, and the
    // tones last 600 to 1100 ms.
    const double notes[] = {261.63, 293.66, 329.63, 349.23, 392.00, 440.00};
    for (int i = 0; i < 6; ++i)
      assets.push_back({"tone_" + std::to_string(i + 1) + ".wav", "audio/wav",
                        "Tone of " + std::to_string(static_cast<int>(notes[i])) + " Hz",
                        make_wav(notes[i], 600 + 100 * i)});
    // Two 64×48 clips, both sides multiples of 16 as make_mp4 requires, with 24 and 36 frames at
    // 12 fps, that is 2 and 3 seconds.
    for (int i = 0; i < 2; ++i)
      assets.push_back({"clip_" + std::to_string(i + 1) + ".mp4", "video/mp4",
                        "Moving square, " + std::to_string(2 + i) + " s video clip",
                        make_mp4(64, 48, 12 * (2 + i), 12, static_cast<std::uint32_t>(i))});
    // The object store writes its files to disk outside SQLite, so a failed transaction leaves
    // them behind; install_sample_warehouse removes the whole building directory when generation
    // fails.
    blobs::ObjectStore store(warehouse::local::object_dir(project_dir));
    std::vector<std::string> refs;
    for (const auto& a : assets) {
      auto stored = store.put(a.bytes, a.mime, a.name);
      if (!stored) return stored.error();
      // The reference names the sample warehouse and project, the final location, so it stays
      // valid after the building directory is renamed into place.
      refs.push_back(blobs::Reference{kSampleWarehouse, kSampleProject, stored.value().id}.text());
    }
    // Each asset is stored twice, its bytes in the BINARY column and its blob reference in the
    // BLOB column, with file_size the byte count.
    if (auto s = bulk_insert(db, "media_assets", 7, static_cast<std::int64_t>(assets.size()),
                             [&](sql::Statement& st, std::int64_t i) {
                               const auto& a = assets[static_cast<std::size_t>(i)];
                               st.bind(1, i + 1)
                                   .bind(2, a.name)
                                   .bind(3, a.mime)
                                   .bind(4, static_cast<std::int64_t>(a.bytes.size()))
                                   .bind(5, a.description);
                               bind_blob(st, 6, a.bytes);
                               st.bind(7, refs[static_cast<std::size_t>(i)]);
                             });
        !s)
      return s;
    sum.rows += static_cast<std::int64_t>(assets.size());
    return {};
  });
}

// Creates ods.db with one table per system and entity pair, 12 × 20 = 240 tables named like
// ods_crm_users_di, each holding 8 rows.
Status build_ods_schema(const fs::path& file, DemoSummary& sum) {
  auto opened = new_schema_db(file, "Raw copies of source systems, one small table per feed");
  if (!opened) return opened.error();
  sql::Database& db = opened.value();
  static const char* const systems[] = {"crm", "erp", "pos", "wms", "oms", "hr",
                                        "fin", "mkt", "app", "web", "iot", "svc"};
  static const char* const entities[] = {
      "users",     "accounts",  "orders",  "order_items", "payments",  "refunds",   "invoices",
      "shipments", "inventory", "stores",  "employees",   "coupons",   "campaigns", "sessions",
      "clicks",    "devices",   "tickets", "feedback",    "contracts", "suppliers"};
  // A separate fixed seed, so these values do not depend on how many draws the default schema
  // made.
  Rng rng(7);
  return sql::in_transaction(db, [&]() -> Status {
    for (const char* system : systems)
      for (const char* entity : entities) {
        // The base time is set directly in the TableInfo here rather than through a make helper,
        // and the table is counted only after it is created.
        TableInfo t{
            std::string("ods_") + system + "_" + entity + "_di",
            std::string("Daily increment of ") + entity + " from " + system,
            {col("id", "BIGINT", "Source row id"), col("source_key", "STRING", "Key in the source"),
             col("payload", "STRING", "Row as JSON"), col("updated_at", "DATETIME", "Last change")},
            {},
            std::int64_t{30},
            kEpoch2024};
        if (auto s = warehouse::local::create_table(db, "main", t); !s) return s;
        ++sum.tables;
        // Each row draws v, which appears both in source_key, e.g. "crm-4213", and in payload,
        // e.g. {"value":4213}, followed by an update time within 365 days after the base.
        if (auto s = bulk_insert(db, t.name, 4, 8,
                                 [&](sql::Statement& st, std::int64_t i) {
                                   std::int64_t v = rng.below(100000);
                                   st.bind(1, i + 1)
                                       .bind(2, std::string(system) + "-" + std::to_string(v))
                                       .bind(3, "{\"value\":" + std::to_string(v) + "}")
                                       .bind(4, datetime(kEpoch2024 + rng.below(365 * 86400)));
                                 });
            !s)
          return s;
        sum.rows += 8;
      }
    return {};
  });
}

}  // namespace

Result<DemoSummary> generate_demo_project(const fs::path& project_dir) {
  std::error_code ec;
  if (fs::exists(project_dir, ec)) return internal_error(project_dir.string() + " already exists");
  fs::create_directories(project_dir, ec);
  if (ec) return internal_error("cannot create " + project_dir.string() + ": " + ec.message());
  DemoSummary sum;
  if (auto s = build_default_schema(project_dir, project_dir / "default.db", sum); !s)
    return s.error();
  if (auto s = build_ods_schema(project_dir / "ods.db", sum); !s) return s.error();
  return sum;
}

Status install_sample_warehouse(connections::Registry& registry, const fs::path& warehouses_root) {
  // A start that stopped between registering the sample and recording that it did so must not
  // register a second one.
  for (const auto& c : registry.list())
    if (c.endpoint == "local://demo" && c.project == "demo") return {};
  // Timed only for the log line at the end.
  auto started = std::chrono::steady_clock::now();
  fs::path wh_dir = warehouses_root / kSampleWarehouse;
  // The project is built under a hidden sibling name and renamed at the end, so final_dir either
  // does not exist or holds a complete project.
  fs::path building = wh_dir / ".demo.building";
  fs::path final_dir = wh_dir / kSampleProject;
  std::error_code ec;
  // Removal errors are ignored here; a building directory that survives makes
  // generate_demo_project refuse to start.
  fs::remove_all(building, ec);
  // Left over from a start that stopped before the sample was registered: it is ours.
  fs::remove_all(final_dir, ec);
  auto sum = generate_demo_project(building);
  if (!sum) {
    fs::remove_all(building, ec);
    return sum.error();
  }
  // One rename moves the finished project into place; registration follows it, so a stop between
  // the two leaves a complete but unregistered project, which the next start deletes and rebuilds.
  fs::rename(building, final_dir, ec);
  if (ec) return internal_error("cannot move the sample warehouse into place: " + ec.message());
  // Registers with the endpoint and project tested at the top, so the next start finds the entry
  // and returns early.
  auto added = registry.add_keyless("Demo warehouse (local)", "local://demo", "demo");
  if (!added) return added.error();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  started)
                .count();
  log::info("sample warehouse local://demo ready: " + std::to_string(sum.value().tables) +
            " tables, " + std::to_string(sum.value().rows) + " rows in " + std::to_string(ms) +
            " ms");
  return {};
}

}  // namespace dravik::sample
