/*
 * Exercises the local warehouse's SQL dialect, the catalog queries, name and endpoint checks, the
 * secret box and the sample media generators under gtest. The fixture opens a fresh warehouse in a
 * temporary directory, creates project p1 with schema sales, and runs every statement of a test on
 * one session bound to p1's default schema, so later statements see earlier tables and flags. The
 * Rows sink turns each result value into text, so expected results are written as tables of
 * strings. The secret and media tests stand alone and check files and bytes directly by offset.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <fstream>
#include <optional>

#include "sample/media.h"
#include "secrets/secret_box.h"
#include "server_process.h"
#include "temp_dir.h"
#include "warehouse/dialect.h"
#include "warehouse/local_engine.h"
#include "warehouse/names.h"

namespace dravik::test {
namespace {

namespace fs = std::filesystem;
using warehouse::Value;

// Collects a statement's rows as text, NULL as "NULL".
struct Rows : warehouse::RowSink {
  // Column names in result order, appended by columns(); nothing clears them between statements.
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> rows;
  bool columns(const std::vector<warehouse::ResultColumn>& cols) override {
    for (const auto& c : cols) names.push_back(c.name);
    return true;
  }
  // Converts each variant alternative to text: integers as digits, doubles through std::to_string
  // so 120.0 reads "120.000000", blobs as their byte count such as "blob:3", and any other
  // alternative as "NULL".
  bool row(std::vector<Value>&& values) override {
    std::vector<std::string> out;
    for (auto& v : values) {
      if (auto* i = std::get_if<std::int64_t>(&v))
        out.push_back(std::to_string(*i));
      else if (auto* d = std::get_if<double>(&v))
        out.push_back(std::to_string(*d));
      else if (auto* s = std::get_if<std::string>(&v))
        out.push_back(*s);
      else if (auto* b = std::get_if<warehouse::Blob>(&v))
        out.push_back("blob:" + std::to_string(b->bytes.size()));
      else
        out.push_back("NULL");
    }
    rows.push_back(out);
    return true;
  }
};

// Each test gets its own temporary directory, so tables and flags from one test never reach
// another.
class LocalWarehouseTest : public ::testing::Test {
 protected:
  // An ASSERT failing here ends SetUp, and gtest then skips the test body.
  void SetUp() override {
    auto wh = warehouse::LocalWarehouse::open(dir_.path(), "lab");
    ASSERT_TRUE(wh) << wh.error().message;
    wh_ = wh.value();
    ASSERT_TRUE(wh_->ensure_project("p1"));
    ASSERT_TRUE(wh_->create_schema("p1", "sales", "Sales data"));
    auto s = wh_->open_session("p1", "default");
    ASSERT_TRUE(s) << s.error().message;
    session_ = std::move(s.value());
  }
  // With no sink, any result rows are dropped and only success or the error is returned.
  Result<warehouse::StatementOutcome> run(const std::string& sql, Rows* rows = nullptr) {
    return session_->execute(sql, rows);
  }
  // Uses EXPECT rather than ASSERT so a failing query still returns whatever rows arrived, which
  // the caller's comparison then reports.
  std::vector<std::vector<std::string>> query(const std::string& sql) {
    Rows rows;
    auto r = run(sql, &rows);
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
    return rows.rows;
  }

  // Declared before wh_ and session_, so members are destroyed in reverse order and the directory
  // outlives the session and warehouse that use it.
  TempDir dir_;
  std::shared_ptr<warehouse::LocalWarehouse> wh_;
  std::unique_ptr<warehouse::Session> session_;
};

// Each statement runs in order on one session; `error` is a fragment of the expected error
// message, empty when the statement must succeed.
TEST_F(LocalWarehouseTest, TranslatesTheWarehouseDialect) {
  // An empty error string marks a statement that must succeed; otherwise it is a fragment searched
  // for in the error message.
  struct Case {
    const char* sql;
    const char* error;
  } cases[] = {
      {"SET vexa.sql.type.system.odps2=true;", ""},
      {"set vexa.sql.allow.fullscan = 'true'", ""},
      {"SET odps.sql.mode=1", "Only vexa."},
      {"CREATE TABLE IF NOT EXISTS sales_daily (\n"
       "  id BIGINT COMMENT 'row id',\n"
       "  amount DECIMAL(10,2) NOT NULL COMMENT 'paid, CNY',\n"
       "  tags ARRAY<STRING>,\n"
       "  attrs MAP<STRING,BIGINT> COMMENT 'free-form'\n"
       ") COMMENT 'Daily sales' PARTITIONED BY (ds STRING COMMENT 'day', region STRING) "
       "LIFECYCLE 30;",
       ""},
      {"CREATE TABLE sales_daily (id BIGINT)", "already exists"},
      {"CREATE TABLE IF NOT EXISTS sales_daily (id BIGINT)", ""},
      {"CREATE TABLE `p1`.`sales`.`targets` (region STRING, goal DOUBLE) COMMENT \"Goals\"", ""},
      {"CREATE TABLE bad_type (x GEOMETRY)", "type the warehouse does not know"},
      // Words or literals after a complete type are refused, not stored as part of the type.
      {"CREATE TABLE glued1 (attrs MAP<STRING,STRING> COMMEN T\"props\")", "after its type"},
      {"CREATE TABLE glued2 (x STRING 'x')", "after its type"},
      {"CREATE TABLE glued3 (x DECIMAL(10,2) (3))", "after its type"},
      {"CREATE TABLE glued4 (x BIGINT UNSIGNED)", "after its type"},
      {"CREATE TABLE dup_col (x BIGINT, X STRING)", "named twice"},
      {"CREATE TABLE part_dup (x BIGINT) PARTITIONED BY (x STRING)", "also a table column"},
      {"CREATE TABLE no_cols", "column list"},
      {"CREATE TABLE life (x BIGINT) LIFECYCLE -3", "LIFECYCLE"},
      {"INSERT OVERWRITE TABLE sales_daily PARTITION (ds='20240101', region='east') "
       "SELECT 1, 10.5, '[\"a\"]', '{}' UNION ALL SELECT 2, 20, NULL, NULL",
       ""},
      {"INSERT INTO TABLE sales_daily PARTITION (ds='20240101', region='west') "
       "VALUES (3, 7.25, NULL, NULL)",
       ""},
      // Overwriting one partition keeps the others.
      {"INSERT OVERWRITE TABLE sales_daily PARTITION (ds='20240101', region='east') "
       "VALUES (4, 99, NULL, NULL)",
       ""},
      // Dynamic partition: the last query column carries region.
      {"INSERT OVERWRITE TABLE sales_daily PARTITION (ds='20240102', region) "
       "SELECT 5, 1, NULL, NULL, 'north' UNION ALL SELECT 6, 2, NULL, NULL, 'south'",
       ""},
      {"INSERT OVERWRITE TABLE sales_daily PARTITION (ds='20240101') VALUES (1, 1, NULL, NULL)",
       "region is missing"},
      {"INSERT OVERWRITE TABLE sales_daily PARTITION (ds='x', region='y', zone='z') "
       "VALUES (1, 1, NULL, NULL)",
       "zone is not a partition column"},
      {"INSERT INTO sales_daily PARTITION (ds='20240103', region='east') VALUES (1, 2)",
       "expects 4"},
      {"INSERT INTO sales_daily VALUES (1, 2, 3, 4, 5, 6)", "is partitioned"},
      {"INSERT INTO sales.targets VALUES ('east', 100.0), ('west', 80)", ""},
      {"INSERT OVERWRITE TABLE p1.sales.targets SELECT 'east', 120.0", ""},
      {"INSERT INTO missing_table VALUES (1)", "does not exist"},
      {"CREATE TABLE east_sales AS SELECT id, amount FROM sales_daily WHERE region = 'east'", ""},
      {"CREATE SCHEMA IF NOT EXISTS staging COMMENT 'landing zone'", ""},
      {"CREATE TABLE staging.raw (line STRING)", ""},
      {"DROP TABLE staging.raw", ""},
      {"DROP TABLE staging.raw", "does not exist"},
      {"DROP TABLE IF EXISTS staging.raw", ""},
      {"SELECT 1; SELECT 2", "one statement at a time"},
      {"ATTACH DATABASE '/tmp/elsewhere.db' AS x", "cannot run ATTACH"},
      {"PRAGMA table_info(sales_daily)", "cannot run PRAGMA"},
      {"CREATE VIEW v AS SELECT 1", "tables and schemas only"},
      {"DELETE FROM _vexa_tables", "does not allow"},
      {"UPDATE sales_daily SET amount = amount + 1 WHERE id = 3", ""},
      {"WITH t AS (SELECT 1 AS x) SELECT x FROM t", ""},
      {"SELECT * FROM other_project.sales.targets", "cannot be reached"},
      {"INSERT INTO other.sales.targets VALUES ('x', 1)", "cannot be reached"},
      {"ALTER TABLE sales_daily RENAME TO s2", "cannot run ALTER"},
      {"   ", "empty"},
  };
  // Order matters: later cases rely on tables, rows and schemas made by earlier ones, such as the
  // overwrite of the east partition.
  for (const auto& c : cases) {
    auto r = run(c.sql);
    if (*c.error == '\0') {
      EXPECT_TRUE(r) << c.sql << "\n  -> " << (r ? "" : r.error().message);
    } else {
      // ASSERT stops the loop at the first statement that wrongly succeeds, since every later case
      // would run against an unexpected state.
      ASSERT_FALSE(r) << c.sql << " should fail with '" << c.error << "'";
      EXPECT_NE(r.error().message.find(c.error), std::string::npos)
          << c.sql << "\n  -> " << r.error().message;
      // Refusals are client errors: 400 for bad statements, 404 for missing objects.
      EXPECT_TRUE(r.error().status == 400 || r.error().status == 404) << c.sql;
    }
  }

  // The quoted value 'true' is stored without its quotes, and the refused odps. flag left no
  // entry.
  EXPECT_EQ(session_->flags().at("vexa.sql.allow.fullscan"), "true");
  // Ids 1 and 2 were replaced by the east overwrite with id 4; id 3's 7.25 became 8.25 through the
  // UPDATE and prints as a double; 99 was inserted as an integer and prints without decimals.
  EXPECT_EQ(query("SELECT id, amount, ds, region FROM sales_daily ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"3", "8.250000", "20240101", "west"},
                                                   {"4", "99", "20240101", "east"},
                                                   {"5", "1", "20240102", "north"},
                                                   {"6", "2", "20240102", "south"}}));
  // The overwrite of the unpartitioned table replaced both earlier rows, leaving only east with
  // 120.0.
  EXPECT_EQ(query("SELECT region, goal FROM `sales`.targets"),
            (std::vector<std::vector<std::string>>{{"east", "120.000000"}}));
  // The CTAS ran after the east partition held only id 4, so it copied one row.
  EXPECT_EQ(query("SELECT count(*) FROM p1.default.east_sales"),
            (std::vector<std::vector<std::string>>{{"1"}}));
  // Warehouse string literals: double quotes and backslash escapes.
  EXPECT_EQ(query("SELECT \"it's\", 'a\\'b'"),
            (std::vector<std::vector<std::string>>{{"it's", "a'b"}}));

  // The catalog keeps the comments, lifecycle and types from the CREATE TABLE text.
  auto t = wh_->describe_table("p1", "default", "sales_daily");
  ASSERT_TRUE(t);
  EXPECT_EQ(t.value().comment, "Daily sales");
  EXPECT_EQ(t.value().lifecycle, 30);
  // Partition columns ds and region are held apart from the four data columns.
  ASSERT_EQ(t.value().columns.size(), 4u);
  // The type keeps its parameters as written, such as the precision and scale of DECIMAL.
  EXPECT_EQ(t.value().columns[1].data_type, "DECIMAL(10,2)");
  EXPECT_EQ(t.value().columns[1].comment, "paid, CNY");
  EXPECT_EQ(t.value().columns[3].data_type, "MAP<STRING,BIGINT>");
  ASSERT_EQ(t.value().partition_columns.size(), 2u);
  EXPECT_EQ(t.value().partition_columns[0].name, "ds");
  EXPECT_EQ(t.value().partition_columns[0].comment, "day");
  auto targets = wh_->describe_table("p1", "sales", "targets");
  ASSERT_TRUE(targets);
  EXPECT_EQ(targets.value().comment, "Goals");
  auto ctas = wh_->describe_table("p1", "default", "east_sales");
  ASSERT_TRUE(ctas);
  EXPECT_EQ(ctas.value().columns.size(), 2u);

  auto schemas = wh_->list_schemas("p1");
  ASSERT_TRUE(schemas);
  // Three schemas: default, sales from SetUp, and staging from the CREATE SCHEMA case.
  ASSERT_EQ(schemas.value().size(), 3u);
  EXPECT_EQ(schemas.value()[0].name, "default");
  EXPECT_EQ(schemas.value()[1].name, "sales");
  EXPECT_EQ(schemas.value()[2].comment, "landing zone");
}

// DESC and SHOW are answered from the catalog, as rows like any query's.
TEST_F(LocalWarehouseTest, DescribesAndListsFromTheCatalog) {
  // Three rows across two partitions give the record count and partition list checked below.
  ASSERT_TRUE(
      run("CREATE TABLE orders (id BIGINT COMMENT 'order id', note STRING) "
          "COMMENT 'All orders' PARTITIONED BY (ds STRING COMMENT 'day', region STRING) "
          "LIFECYCLE 7"));
  ASSERT_TRUE(run("INSERT INTO orders PARTITION (ds='20240102', region='east') VALUES (1, 'a')"));
  ASSERT_TRUE(run("INSERT INTO orders PARTITION (ds='20240101', region='west') VALUES (2, 'b')"));
  ASSERT_TRUE(run("INSERT INTO orders PARTITION (ds='20240101', region='west') VALUES (3, 'c')"));
  ASSERT_TRUE(run("CREATE TABLE sales.targets (goal DOUBLE) COMMENT 'Goals'"));
  ASSERT_TRUE(run("CREATE TABLE plain (x BIGINT)"));

  using Table = std::vector<std::vector<std::string>>;
  // DESC lists data columns, then a blank row, a partition header and the partition columns;
  // missing comments are empty strings, not NULL.
  Table columns = {{"id", "BIGINT", "order id"},
                   {"note", "STRING", ""},
                   {"", "", ""},
                   {"# Partition Information", "", ""},
                   {"# col_name", "data_type", "comment"},
                   {"ds", "STRING", "day"},
                   {"region", "STRING", ""}};
  EXPECT_EQ(query("DESC orders;"), columns);
  EXPECT_EQ(query("describe p1.default.orders"), columns);
  EXPECT_EQ(query("DESC sales.targets"), (Table{{"goal", "DOUBLE", ""}}));

  // EXTENDED appends name and value rows after the plain listing, found here by their first cell.
  auto extended = query("DESC EXTENDED orders");
  ASSERT_GT(extended.size(), columns.size());
  auto property = [&](const std::string& name) {
    for (const auto& r : extended)
      if (r[0] == name) return r[1];
    return std::string("<missing>");
  };
  EXPECT_EQ(property("Comment"), "All orders");
  EXPECT_EQ(property("Lifecycle"), "7");
  // Counts rows over all partitions: one in east plus two in west gives 3.
  EXPECT_EQ(property("Record Count"), "3");
  EXPECT_EQ(property("Table Type"), "MANAGED_TABLE");

  // Lists only the default schema, with each table's comment or an empty string.
  EXPECT_EQ(query("SHOW TABLES"), (Table{{"orders", "All orders"}, {"plain", ""}}));
  EXPECT_EQ(query("SHOW TABLES IN sales"), (Table{{"targets", "Goals"}}));
  EXPECT_EQ(query("SHOW TABLES FROM p1.sales"), (Table{{"targets", "Goals"}}));
  // Partitions come back as name=value paths in sorted order, so 20240101 precedes 20240102 even
  // though it was inserted later.
  EXPECT_EQ(query("SHOW PARTITIONS orders"),
            (Table{{"ds=20240101/region=west"}, {"ds=20240102/region=east"}}));

  struct Case {
    const char* sql;
    const char* error;
  } failures[] = {
      {"DESC missing", "does not exist"},
      {"DESC other.default.orders", "cannot be reached"},
      {"SHOW TABLES IN nowhere", "does not exist"},
      {"SHOW PARTITIONS plain", "not partitioned"},
      {"SHOW FUNCTIONS", "SHOW TABLES and SHOW PARTITIONS"},
      {"DESC orders extra", "Unexpected text"},
  };
  // Unlike the dialect test, these cases do not check the status code.
  for (const auto& c : failures) {
    auto r = run(c.sql);
    ASSERT_FALSE(r) << c.sql;
    EXPECT_NE(r.error().message.find(c.error), std::string::npos)
        << c.sql << " -> " << r.error().message;
  }
}

TEST_F(LocalWarehouseTest, AFailedOverwriteLeavesThePartitionAsItWas) {
  ASSERT_TRUE(run("CREATE TABLE t (x BIGINT) PARTITIONED BY (ds STRING)"));
  // Two rows exist in partition ds='1' before the failing overwrite.
  ASSERT_TRUE(run("INSERT INTO t PARTITION (ds='1') VALUES (1), (2)"));
  // The second row fails (no such column) after the delete would have happened.
  auto r = run("INSERT OVERWRITE TABLE t PARTITION (ds='1') SELECT nope FROM t");
  // The statement fails because column nope does not exist.
  ASSERT_FALSE(r);
  // Both original rows remain, so the partition's delete and the insert must succeed or fail
  // together.
  EXPECT_EQ(query("SELECT x FROM t ORDER BY x"),
            (std::vector<std::vector<std::string>>{{"1"}, {"2"}}));
}

TEST_F(LocalWarehouseTest, InterruptCancelsARunningStatement) {
  // Interrupts from another thread after 100 ms, while the recursive query below is still running.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    session_->interrupt();
  });
  Rows rows;
  // The recursive CTE has no stop condition, so only the interrupt can end it.
  auto r =
      run("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) SELECT count(*) FROM c",
          &rows);
  stopper.join();
  ASSERT_FALSE(r);
  // 499 marks a statement cancelled by its caller, apart from the 400 and 404 errors.
  EXPECT_EQ(r.error().status, 499);
}

// Project and schema names share one rule, checked case by case: ASCII letters and digits with
// inner underscores pass; empty, dot, slash, backslash, space, leading underscore, embedded NUL,
// non-ASCII, colon and a 129-character name fail.
TEST(Names, PathCharactersNeverBecomePaths) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"demo", true},  {"sales_2024", true}, {"Demo1", true},
      {"", false},     {"../x", false},      {"..", false},
      {"a/b", false},  {"/abs", false},      {"a\\b", false},
      {"a b", false},  {"_x", false},        {std::string("a\0b", 3), false},
      {"名字", false}, {"x:y", false},       {std::string(129, 'a'), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<bool>(warehouse::check_project_name(c.name)), c.ok) << c.name;
    EXPECT_EQ(static_cast<bool>(warehouse::check_schema_name(c.name)), c.ok) << c.name;
  }
  // Runs the same bad names through the warehouse calls that build paths on disk.
  TempDir dir;
  auto wh = warehouse::LocalWarehouse::open(dir.path(), "w");
  ASSERT_TRUE(wh);
  for (const char* bad : {"../x", "..", "/etc", "a\\b"}) {
    EXPECT_FALSE(wh.value()->ensure_project(bad)) << bad;
    EXPECT_FALSE(wh.value()->schema_file("p", bad)) << bad;
  }
  // The warehouse name itself is checked before open creates its directory.
  for (const char* bad : {"../x", "a/b", "", "x y"})
    EXPECT_FALSE(warehouse::LocalWarehouse::open(dir.path(), bad)) << bad;
  // Nothing was created outside the warehouse directory.
  std::vector<std::string> entries;
  // Only the directory for warehouse w exists, so no refused name created a file or folder.
  for (const auto& e : fs::directory_iterator(dir.path())) entries.push_back(e.path().filename());
  EXPECT_EQ(entries, std::vector<std::string>{"w"});
}

// Local endpoints carry a warehouse name that is trimmed, read with the scheme in any case and
// stripped of a trailing slash; http and https endpoints are remote with no warehouse name.
TEST(Names, Endpoints) {
  using K = warehouse::Endpoint::Kind;
  struct Case {
    const char* text;
    std::optional<K> kind;
    const char* warehouse;
  } cases[] = {
      {"local://demo", K::Local, "demo"},
      {"  LOCAL://my-wh/ ", K::Local, "my-wh"},
      {"https://service.cn-north-1.korvane.cloud/api", K::Remote, ""},
      {"http://10.0.0.1:8080", K::Remote, ""},
      {"abc", std::nullopt, ""},
      {"local://", std::nullopt, ""},
      {"local://../x", std::nullopt, ""},
      {"local://a/b", std::nullopt, ""},
      {"https://", std::nullopt, ""},
      {"ftp://host", std::nullopt, ""},
      {"://x", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto e = warehouse::parse_endpoint(c.text);
    // A failed parse must match a case with no expected kind, and a success one with a kind.
    EXPECT_EQ(static_cast<bool>(e), c.kind.has_value()) << c.text;
    if (e && c.kind) {
      EXPECT_EQ(e.value().kind, *c.kind) << c.text;
      EXPECT_EQ(e.value().warehouse, c.warehouse) << c.text;
    }
  }
}

// The box seals text so that the plaintext never appears and only a box with the same key can open
// it.
TEST(Secrets, SealedValuesOpenOnlyWithTheirKey) {
  TempDir dir;
  auto box = secrets::open_secret_box(dir.path());
  ASSERT_TRUE(box) << box.error().message;
  std::string sealed = box.value()->seal("canary-secret-1");
  EXPECT_EQ(sealed.find("canary"), std::string::npos);
  // Sealing the same text twice gives different output, so equal secrets cannot be spotted by
  // comparing sealed values.
  EXPECT_NE(box.value()->seal("canary-secret-1"), sealed);  // a fresh nonce every time
  auto opened = box.value()->open(sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened.value(), "canary-secret-1");

  // The key file is private and is read back by the next start.
  struct stat st {};
  ASSERT_EQ(stat((dir.path() / "secret.key").c_str(), &st), 0);
  // Only the owner may read or write the key file: mode 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second box over the same directory reads the same key and opens the earlier value.
  auto again = secrets::open_secret_box(dir.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value()->open(sealed).value(), "canary-secret-1");

  // Tampering and another directory's key are refused without quoting the value.
  std::string tampered = sealed;
  // Changes one character near the end to A, or to B when it already is A, so the value always
  // differs.
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(again.value()->open(tampered));
  TempDir other;
  auto foreign = secrets::open_secret_box(other.path());
  ASSERT_TRUE(foreign);
  auto refused = foreign.value()->open(sealed);
  ASSERT_FALSE(refused);
  // The refusal message must not echo any part of the sealed text.
  EXPECT_EQ(refused.error().message.find(sealed.substr(4, 10)), std::string::npos);
}

// A session bus address that leads nowhere (a headless machine with a stale environment) must
// fall back to the key file at once.
TEST(Secrets, AnUnreachableKeyringFallsBackToTheKeyFile) {
  TempDir dir;
  // The variable is saved and restored right after the call, before any ASSERT can end the test
  // and leave it changed for later tests.
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string saved = old ? old : "";
  // Points the bus address at a socket path that does not exist in the temporary directory.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "no-bus").string()).c_str(), 1);
  auto box = secrets::open_secret_box(dir.path());
  if (old)
    setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  else
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(box) << box.error().message;
  // The box reports that it fell back to the key file, and that file now exists.
  EXPECT_EQ(box.value()->key_store_name(), "key file");
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "secret.key"));
}

TEST(Secrets, ADamagedKeyFileIsReportedNotReplaced) {
  TempDir dir;
  // Writes a key file too short to hold a key.
  std::ofstream(dir.path() / "secret.key") << "short";
  auto box = secrets::open_secret_box(dir.path());
  ASSERT_FALSE(box);
  EXPECT_NE(box.error().message.find("damaged"), std::string::npos);
  // The damaged file is left exactly as it was rather than overwritten with a new key.
  EXPECT_EQ(read_file(dir.path() / "secret.key"), "short");
}

// Reads four bytes at at as a big-endian number: bytes 00 00 00 28 give 40.
std::uint32_t be32(const std::string& s, std::size_t at) {
  auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i]));
  };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}
// Reads four bytes at at as a little-endian number: bytes 40 1F 00 00 give 8000.
std::uint32_t le32(const std::string& s, std::size_t at) {
  auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i]));
  };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

// Viewers reject files whose checksums, offsets or sizes are off, so those are checked here.
TEST(SampleMedia, FilesAreWellFormed) {
  // Each of the four variants must form a valid 40 by 24 image.
  for (std::uint32_t variant = 0; variant < 4; ++variant) {
    std::string png = sample::make_png(40, 24, variant);
    // The eight-byte PNG signature comes first; chunks follow from offset 8.
    ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    std::size_t pos = 8;
    std::string idat, last;
    while (pos < png.size()) {
      // A chunk is a four-byte length, a four-byte type, the data and a four-byte CRC.
      std::uint32_t len = be32(png, pos);
      std::string type = png.substr(pos + 4, 4);
      // The CRC covers the type and the data, that is 4 + len bytes starting at the type.
      std::string body = png.substr(pos + 4, 4 + len);
      EXPECT_EQ(be32(png, pos + 8 + len), crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                static_cast<uInt>(body.size())))
          << type;
      if (type == "IHDR") {
        EXPECT_EQ(be32(png, pos + 8), 40u);
        EXPECT_EQ(be32(png, pos + 12), 24u);
      }
      if (type == "IDAT") idat += png.substr(pos + 8, len);
      last = type;
      // Moves past length, type and CRC (12 bytes) plus the data.
      pos += 12 + len;
    }
    EXPECT_EQ(pos, png.size());
    EXPECT_EQ(last, "IEND");
    // Each of the 24 rows holds one filter byte and three bytes per pixel: 24 × (40 × 3 + 1) =
    // 2904 bytes.
    std::string raw(24 * (40 * 3 + 1), '\0');
    uLongf raw_len = raw.size();
    // The joined IDAT data must inflate to exactly that size, neither short nor longer.
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_len,
                         reinterpret_cast<const Bytef*>(idat.data()), idat.size()),
              Z_OK);
    EXPECT_EQ(raw_len, raw.size());
  }

  std::string pdf = sample::make_pdf("Report (draft)", {"a \\ b", "second line"});
  auto startxref = pdf.rfind("startxref\n");
  ASSERT_NE(startxref, std::string::npos);
  // The number after startxref is the byte offset of the cross-reference table.
  std::size_t xref = std::stoul(pdf.substr(startxref + 10));
  ASSERT_EQ(pdf.substr(xref, 5), "xref\n");
  for (int obj = 1; obj <= 5; ++obj) {
    // Skips the table header, then each entry is 20 bytes, so object n's entry starts 20 × n bytes
    // in, entry 0 being the free head.
    std::size_t entry =
        xref + std::string("xref\n0 6\n").size() + 20 * static_cast<std::size_t>(obj);
    // The first ten digits of an entry are the object's byte offset, which must land on its "n 0
    // obj" header.
    std::size_t offset = std::stoul(pdf.substr(entry, 10));
    EXPECT_EQ(pdf.substr(offset, std::to_string(obj).size() + 6), std::to_string(obj) + " 0 obj")
        << obj;
  }
  // Parentheses in the title are escaped with backslashes inside the PDF string.
  EXPECT_NE(pdf.find("(Report \\(draft\\)) Tj"), std::string::npos);

  std::string wav = sample::make_wav(440, 250);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // The RIFF size counts every byte after the first eight.
  EXPECT_EQ(le32(wav, 4), wav.size() - 8);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  // The sample rate at offset 24 is 8000 per second.
  EXPECT_EQ(le32(wav, 24), 8000u);
  EXPECT_EQ(wav.substr(36, 4), "data");
  // 250 ms at 8000 samples per second with two bytes per sample gives 4000 data bytes.
  EXPECT_EQ(le32(wav, 40), 8000u * 250 / 1000 * 2);
  // The file is a 44-byte header followed by the data and nothing else.
  EXPECT_EQ(wav.size(), 44 + le32(wav, 40));
}

}  // namespace
}  // namespace dravik::test
