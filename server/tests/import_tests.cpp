/*
 * Tests the import pipeline at two levels. Direct calls run the readers, DDL inference, DDL
 * checking and cell conversion on in-memory text and small workbooks written with libzip. The
 * ImportTasks suite drives the same logic over HTTP against one server with a local connection to
 * project lab: it uploads files, creates tasks, polls the task list and queries tables back. A
 * last test kills a server in the middle of an import and checks how the restarted server records
 * the task.
 */
#include <gtest/gtest.h>
#include <iconv.h>
#include <signal.h>
#include <zip.h>

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "api_call.h"
#include "import/readers.h"
#include "import/table_shape.h"
#include "import_suite.h"
#include "server_process.h"
#include "temp_dir.h"
#include "warehouse/dialect.h"

namespace dravik::test {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using Rows = std::vector<std::vector<std::string>>;

// Marks a null cell in flattened rows, so a null is told apart from an empty string: a missing
// workbook cell appears as kNull, an empty CSV field as an empty string.
constexpr const char* kNull = "\x01null";

// Pulls rows until next reports false. An error from opening or from any later row is returned
// instead of the rows read so far.
Result<Rows> read_all(Result<std::unique_ptr<imports::RowReader>> reader) {
  if (!reader) return reader.error();
  Rows out;
  imports::Row row;
  for (;;) {
    auto more = reader.value()->next(row);
    if (!more) return more.error();
    if (!more.value()) return out;
    std::vector<std::string> cells;
    for (const auto& c : row) cells.push_back(c ? *c : kNull);
    out.push_back(std::move(cells));
  }
}

// Default limits unless the caller passes tighter ones.
Result<Rows> read_text(const std::string& bytes, imports::ReaderLimits limits = {}) {
  return read_all(imports::open_delimited(imports::memory_source(bytes), limits));
}

// Makes GB18030 input for the reader tests. No character takes more than twice its UTF-8 length in
// GB18030, so twice the size plus slack always holds the result.
std::string to_gb18030(const std::string& utf8) {
  iconv_t cd = iconv_open("GB18030", "UTF-8");
  std::string in = utf8, out(utf8.size() * 2 + 16, '\0');
  char* ip = in.data();
  char* op = out.data();
  std::size_t il = in.size(), ol = out.size();
  iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  // ol is the space iconv left unused, so this trims the output to the bytes actually written.
  out.resize(out.size() - ol);
  return out;
}

// Covers delimiter detection (semicolons chosen even though commas appear inside values), BOM and
// CRLF handling, quoting, ragged rows that are not padded, skipped blank lines, and refusals of
// unclosed quotes, binary data, UTF-16, and bytes valid in neither UTF-8 nor GB18030.
TEST(ImportReaders, DelimitedTextCases) {
  struct Case {
    const char* name;
    std::string bytes;
    Rows rows;
    const char* error = nullptr;
  } cases[] = {
      {"plain comma", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"BOM and CRLF", "\xEF\xBB\xBFid,name\r\n1,x\r\n", {{"id", "name"}, {"1", "x"}}},
      {"semicolons beat commas inside values",
       "a;b\n1,5;x\n2,5;y\n",
       {{"a", "b"}, {"1,5", "x"}, {"2,5", "y"}}},
      {"tabs", "a\tb\n1\t2\n", {{"a", "b"}, {"1", "2"}}},
      {"quoted line breaks and quotes",
       "a,b\n\"line1\nline2\",\"say \"\"hi\"\"\"\n",
       {{"a", "b"}, {"line1\nline2", "say \"hi\""}}},
      {"ragged rows kept as they are",
       "a,b,c\n1\n1,2,3,4\n",
       {{"a", "b", "c"}, {"1"}, {"1", "2", "3", "4"}}},
      {"blank lines skipped, no final newline", "a\n\n1", {{"a"}, {"1"}}},
      {"empty fields", "a,b\n,\n", {{"a", "b"}, {"", ""}}},
      {"empty file", "", {}},
      {"unclosed quote", "a\n\"open\n", {}, "never closed"},
      {"binary garbage", std::string("PK\x03\x04\x00\x00\xff\xfe", 8), {}, "binary data"},
      {"UTF-16",
       "\xFF\xFE"
       "a\0,\0",
       {},
       "UTF-16"},
      {"neither UTF-8 nor GB18030", "a,b\n\x80\x80,\xff\n", {}, "UTF-8 or GB18030"},
  };
  for (const auto& c : cases) {
    auto r = read_text(c.bytes);
    // Error cases compare only part of the message, so its wording around that part may change
    // freely.
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_NE(r.error().message.find(c.error), std::string::npos)
          << c.name << ": " << r.error().message;
    } else {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message;
      EXPECT_EQ(r.value(), c.rows) << c.name;
    }
  }
}

// GB18030 bytes come out as UTF-8 text. With a 1 MiB record cap (1 << 20), a 3 MiB record (3 <<
// 20) is refused, and the message names the limit.
TEST(ImportReaders, Gb18030IsConvertedAndRecordsAreCapped) {
  auto r = read_text(to_gb18030("名称,数量\n苹果,3\n"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r.value(), (Rows{{"名称", "数量"}, {"苹果", "3"}}));

  imports::ReaderLimits small;
  small.max_record_bytes = 1 << 20;
  auto long_record = read_text("a\n" + std::string(3 << 20, 'x'), small);
  ASSERT_FALSE(long_record.ok());
  EXPECT_NE(long_record.error().message.find("longer than 1 MiB"), std::string::npos);
}

// A workbook made of the given entries, written to a file of the test.
std::filesystem::path make_zip(const TempDir& dir, const std::string& name,
                               const std::map<std::string, std::string>& entries) {
  // Builds a zip with one entry per map element, in the map's key order.
  auto path = dir.path() / name;
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [entry, text] : entries) {
    auto* copy = new std::string(text);
    zip_source_t* src = zip_source_buffer(z, copy->data(), copy->size(), 0);
    // ZIP_FL_OVERWRITE replaces an entry of the same name instead of failing.
    zip_file_add(z, entry.c_str(), src, ZIP_FL_OVERWRITE);
    // The buffer must outlive zip_close; the test leaks these few bytes on purpose.
  }
  // The archive is written to disk only at zip_close.
  zip_close(z);
  return path;
}

// Builds a minimal workbook with one sheet. In styles, cell format index 1 uses built-in number
// format 14, a date, and index 2 uses custom format 164, a date with time, so s="1" marks a date
// cell and s="2" a date-time cell. date1904 switches the workbook's date system.
std::map<std::string, std::string> workbook(const std::string& sheet_rows, bool date1904,
                                            const std::string& shared) {
  return {
      {"xl/workbook.xml",
       std::string(
           R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)") +
           (date1904 ? R"(<workbookPr date1904="1"/>)" : "<workbookPr/>") +
           R"(<sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
      {"xl/_rels/workbook.xml.rels",
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="worksheet" Target="worksheets/sheet1.xml"/></Relationships>)"},
      {"xl/styles.xml",
       R"(<styleSheet><numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy\-mm\-dd hh:mm"/></numFmts><cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/></cellXfs></styleSheet>)"},
      {"xl/sharedStrings.xml", "<sst>" + shared + "</sst>"},
      {"xl/worksheets/sheet1.xml",
       "<worksheet><sheetData>" + sheet_rows + "</sheetData></worksheet>"},
  };
}

// Row 1 mixes shared, inline and rich-text strings; the rich text joins its runs into name and
// drops the phonetic part. Row 2 has a number, a boolean and a date serial. Row 3 has no B cell,
// which reads as null, and ends at C, so it has three cells and is not padded. Its 45292.5 is half
// a day after 45292, so it reads as noon.
TEST(ImportReaders, XlsxCellsOfEveryKind) {
  TempDir dir;
  const std::string rows =
      R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="inlineStr"><is><t>when</t></is></c><c r="D1" t="s"><v>2</v></c></row>)"
      R"(<row r="2"><c r="A2"><v>42</v></c><c r="B2" t="b"><v>1</v></c><c r="C2" s="1"><v>45292</v></c><c r="D2" t="s"><v>3</v></c></row>)"
      R"(<row r="3"><c r="A3"><v>2.5</v></c><c r="C3" s="2"><v>45292.5</v></c></row>)";
  const std::string shared =
      "<si><t>n</t></si><si><t>ok</t></si><si><r><t>na</t></r><r><t>me</t></r><rPh><t>x</t></rPh></"
      "si>"
      "<si><t>客户</t></si>";
  auto r =
      read_all(imports::open_xlsx_file(make_zip(dir, "a.xlsx", workbook(rows, false, shared)), {}));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r.value(), (Rows{{"n", "ok", "when", "name"},
                             {"42", "true", "2024-01-01", "客户"},
                             {"2.5", kNull, "2024-01-01 12:00:00"}}));

  // The same serial in the 1904 system is four years and a day later.
  auto r1904 = read_all(imports::open_xlsx_file(
      make_zip(
          dir, "b.xlsx",
          workbook(
              R"(<row r="1"><c r="A1" s="1"><v>0</v></c><c r="B1" s="1"><v>45292</v></c></row>)",
              true, "")),
      {}));
  // Serial 0 in the 1904 system is 1904-01-01 itself.
  ASSERT_TRUE(r1904.ok()) << r1904.error().message;
  EXPECT_EQ(r1904.value(), (Rows{{"1904-01-01", "2028-01-02"}}));
}

// Four refusals. An 8 MiB sheet of spaces compresses to very little but exceeds the 1 MiB
// uncompressed cap. A document type with nested entities is refused before any expansion. Twenty
// entries exceed a cap of ten. A text file is not a zip at all.
TEST(ImportReaders, HostileWorkbooksAreRefused) {
  TempDir dir;
  imports::ReaderLimits limits;
  limits.max_xlsx_uncompressed = 1 << 20;
  auto bomb = workbook("<row><c><v>1</v></c></row>" + std::string(8 << 20, ' '), false, "");
  auto r = read_all(imports::open_xlsx_file(make_zip(dir, "bomb.xlsx", bomb), limits));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("zip bomb"), std::string::npos) << r.error().message;

  auto laughs = workbook("", false, "");
  laughs["xl/sharedStrings.xml"] =
      R"(<?xml version="1.0"?><!DOCTYPE sst [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;">]><sst><si><t>&b;</t></si></sst>)";
  r = read_all(imports::open_xlsx_file(make_zip(dir, "laughs.xlsx", laughs), {}));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("document type"), std::string::npos) << r.error().message;

  std::map<std::string, std::string> many;
  for (int i = 0; i < 20; ++i) many["e" + std::to_string(i)] = "x";
  limits.max_xlsx_entries = 10;
  r = read_all(imports::open_xlsx_file(make_zip(dir, "many.xlsx", many), limits));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("too many entries"), std::string::npos);

  std::ofstream(dir.path() / "text.xlsx") << "id,name\n";
  r = read_all(imports::open_xlsx_file(dir.path() / "text.xlsx", {}));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("not an Excel workbook"), std::string::npos);
}

// Headers become lowercase names with underscores. A header with no usable letters gets a
// positional name (col_2 for the second column), a duplicate gets a suffix, and a name starting
// with a digit gets a prefix. A comment is added only when the header differs from the column
// name. Types come from the sample values, and an all-empty column stays STRING.
TEST(ImportDdl, InfersTypesNamesColumnsAndKeepsHeadersAsComments) {
  std::vector<imports::Row> sample = {
      {"Order ID", "金额", "paid", "placed at", "note", "Order ID", "1st"},
      {"1", "9.5", "true", "2024-01-02 10:00:00", "x", "7", ""},
      {"2", "10", "false", "2024-01-03", "", "8", ""},
  };
  auto ddl = imports::generate_ddl("orders", sample);
  ASSERT_TRUE(ddl.ok()) << ddl.error().message;
  EXPECT_EQ(ddl.value(),
            "CREATE TABLE `orders` (\n"
            "  `order_id` BIGINT COMMENT 'Order ID',\n"
            "  `col_2` DOUBLE COMMENT '金额',\n"
            "  `paid` BOOLEAN,\n"
            "  `placed_at` DATETIME COMMENT 'placed at',\n"
            "  `note` STRING,\n"
            "  `order_id_2` BIGINT COMMENT 'Order ID',\n"
            "  `c_1st` STRING COMMENT '1st'\n"
            ");");
  // What it generates, the task accepts and the warehouse can run.
  auto info = imports::check_task_ddl(ddl.value(), "orders", "p");
  ASSERT_TRUE(info.ok()) << info.error().message;
  EXPECT_EQ(info.value().columns.size(), 7u);
  EXPECT_EQ(info.value().columns[1].comment, "金额");
  // A table name with a semicolon is refused instead of being quoted.
  EXPECT_FALSE(imports::generate_ddl("bad;name", sample).ok());
}

// Only one CREATE TABLE of the target is accepted, optionally qualified with the target project
// and default schema, with primary keys and table properties allowed. Extra statements, other
// tables or projects, CTAS, partitioning, and key constraints that are wrong or misplaced are
// refused.
TEST(ImportDdl, OnlyOneCreateTableOfTheTargetIsAccepted) {
  struct Case {
    std::string ddl;
    const char* error;  // null: accepted
  } cases[] = {
      {"CREATE TABLE t (a BIGINT)", nullptr},
      {"create table p.default.t (a BIGINT);", nullptr},
      {"CREATE TABLE t (name STRING NOT NULL, c BLOB, PRIMARY KEY (name)) "
       "tblproperties('transactional'='true')",
       nullptr},
      {"CREATE TABLE other (a BIGINT)", "not the target table"},
      {"CREATE TABLE t (a BIGINT); DROP TABLE x", "cannot be run"},
      {"DROP TABLE t", "single CREATE TABLE"},
      {"INSERT INTO t VALUES (1)", "single CREATE TABLE"},
      {"CREATE TABLE t AS SELECT 1 AS a", "single CREATE TABLE"},
      {"CREATE TABLE q.default.t (a BIGINT)", "not in the target project"},
      {"CREATE TABLE t (a BIGINT) PARTITIONED BY (d STRING)", "partitioned"},
      {"CREATE TABLE t (a BIGINT, PRIMARY KEY (b))", "not a column"},
      {"CREATE TABLE t (PRIMARY KEY (a))", "constraints"},
      {"CREATE TABLE t (a BIGINT, PRIMARY KEY (a), b STRING)", "must close"},
  };
  for (const auto& c : cases) {
    auto r = imports::check_task_ddl(c.ddl, "t", "p");
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << c.ddl << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r.ok()) << c.ddl;
      EXPECT_NE(r.error().message.find(c.error), std::string::npos)
          << c.ddl << ": " << r.error().message;
    }
  }
}

// Spaces around a number are trimmed and an integral decimal is accepted for BIGINT, while 12.5,
// and 300 for TINYINT, are refused. Empty text is null for BIGINT but an empty string for STRING.
// yes is true, inf is refused, an ISO T separator gets seconds added, a non-leap 29 February is
// refused, and a hex literal becomes a blob.
TEST(ImportDdl, CellsConvertToTheirColumnTypes) {
  struct Case {
    imports::Cell cell;
    const char* type;
    warehouse::Value expected;
    bool ok = true;
  } cases[] = {
      {"42", "BIGINT", std::int64_t{42}},
      {" 12.0 ", "BIGINT", std::int64_t{12}},
      {"12.5", "BIGINT", {}, false},
      {"300", "TINYINT", {}, false},
      {"", "BIGINT", {}},
      {std::nullopt, "STRING", {}},
      {"", "STRING", std::string()},
      {"yes", "BOOLEAN", std::int64_t{1}},
      {"maybe", "BOOLEAN", {}, false},
      {"1e3", "DOUBLE", 1000.0},
      {"inf", "DOUBLE", {}, false},
      {"2024-02-29T08:30", "DATETIME", std::string("2024-02-29 08:30:00")},
      {"2023-02-29", "DATE", {}, false},
      {"X'00FF'", "BINARY", warehouse::Blob{std::string("\x00\xff", 2)}},
  };
  for (const auto& c : cases) {
    auto r = imports::convert_cell(c.cell, c.type);
    // Every case checks whether the conversion succeeded; the value is compared only when success
    // was expected and happened.
    EXPECT_EQ(r.ok(), c.ok) << c.cell.value_or("null") << " as " << c.type;
    if (r.ok() && c.ok) {
      // Gives each alternative of the value a tagged text, so the comparison checks the type as
      // well as the value; doubles go through to_string at six decimals.
      auto shown = [](const warehouse::Value& v) -> std::string {
        if (auto* b = std::get_if<warehouse::Blob>(&v)) return "blob:" + b->bytes;
        if (auto* s = std::get_if<std::string>(&v)) return "text:" + *s;
        if (auto* i = std::get_if<std::int64_t>(&v)) return "int:" + std::to_string(*i);
        if (auto* d = std::get_if<double>(&v)) return "real:" + std::to_string(*d);
        return "null";
      };
      EXPECT_EQ(shown(r.value()), shown(c.expected)) << c.cell.value_or("null");
    }
  }
}

// ---- over HTTP ----

class ImportTasks : public ImportSuite<ImportTasks> {
 protected:
  // Fatal failures inside start_server are carried up here so the setup stops on them.
  static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(start_server("imp")); }

  static std::string upload(const std::string& name, const std::string& bytes) {
    return ImportSuite::upload(name, bytes, "text/csv");
  }

  // Defaults for a CSV new-table task into lab; update lets each test's fields override or add to
  // them.
  static Answer create(const Json& extra) {
    Json body = {{"fileType", "csv"},
                 {"targetProject", "lab"},
                 {"importMode", "new_table"},
                 {"connectionId", conn_}};
    body.update(extra);
    return call("POST", "/api/v1/import/tasks", body);
  }

  // Null means the id is no longer listed, for example after the task was deleted.
  static Json task(const std::string& id) {
    auto list = call("GET", "/api/v1/import/tasks");
    for (const auto& t : list.data())
      if (t["id"] == id) return t;
    return nullptr;
  }

  // Returns at once when the task disappears or reaches one of the given states; otherwise it
  // returns the last state seen once the limit runs out.
  static Json wait_task(const std::string& id, std::initializer_list<const char*> states,
                        std::chrono::seconds limit = 60s) {
    auto until = std::chrono::steady_clock::now() + limit;
    Json t;
    while (std::chrono::steady_clock::now() < until) {
      t = task(id);
      if (t.is_null()) return t;
      for (auto* s : states)
        if (t["status"] == s) return t;
      std::this_thread::sleep_for(20ms);
    }
    return t;
  }
};

// The CSV has a BOM, CRLF line ends, semicolons, a quoted line break and a decimal comma. The
// preview must show the header and both data rows, with the line break kept inside the value.
TEST_F(ImportTasks, CsvIntoANewTableFromPreviewToRowsQueriedBack) {
  const std::string csv =
      "\xEF\xBB\xBFid;name;amount;paid;at\r\n1;\"Ada\nLovelace\";9,5;true;2024-01-02 10:00:00\r\n"
      "2;林;10;false;\r\n";
  std::string file = upload("客户 orders.csv", csv);
  ASSERT_FALSE(file.empty());
  auto preview = call("GET", "/api/v1/import/preview/" + file);
  ASSERT_TRUE(preview.ok()) << preview.raw;
  EXPECT_EQ(preview.data()["sampleData"].size(), 3u);
  EXPECT_EQ(preview.data()["sampleData"][1][1], "Ada\nLovelace");

  auto exists = call(
      "GET",
      "/api/v1/import/check-table-exists?projectName=lab&tableName=orders&connectionId=" + conn_);
  ASSERT_TRUE(exists.ok()) << exists.raw;
  EXPECT_EQ(exists.data(), false);

  auto ddl = call("POST", "/api/v1/import/generate-ddl",
                  {{"fileName", "客户 orders.csv"},
                   {"sampleData", preview.data()["sampleData"]},
                   {"targetTable", "orders"}});
  ASSERT_TRUE(ddl.ok()) << ddl.raw;
  std::string text = ddl.data();
  // "9,5" is not a number to the inference; amount stays text.
  EXPECT_NE(text.find("`amount` STRING"), std::string::npos) << text;
  // The second row's empty at cell does not stop the column from being inferred as DATETIME.
  EXPECT_NE(text.find("`at` DATETIME"), std::string::npos) << text;

  auto t = create({{"fileId", file},
                   {"fileName", "客户 orders.csv"},
                   {"targetTable", "orders"},
                   {"ddl", text}});
  ASSERT_TRUE(t.ok()) << t.raw;
  auto done = wait_task(t.data()["id"], {"completed", "failed"});
  ASSERT_EQ(done["status"], "completed") << done.dump();
  EXPECT_EQ(done["progress"], 100);
  EXPECT_EQ(done["rowsImported"], 2);
  EXPECT_TRUE(done.contains("completedAt"));

  auto rows = query("SELECT id, name, paid, at FROM orders ORDER BY id");
  ASSERT_EQ(rows["data"]["rowCount"], 2) << rows.dump();
  // The boolean reads back as 1, and the line break survives the whole way into the table.
  EXPECT_EQ(
      rows["data"]["rows"][0],
      (Json{{"id", 1}, {"name", "Ada\nLovelace"}, {"paid", 1}, {"at", "2024-01-02 10:00:00"}}))
      << rows.dump();
  // An empty cell in a DATETIME column is stored as null.
  EXPECT_TRUE(rows["data"]["rows"][1]["at"].is_null());

  auto log = call("GET", "/api/v1/import/tasks/" + done["id"].get<std::string>() + "/log");
  EXPECT_NE(log.data().get<std::string>().find("Import completed: 2 rows"), std::string::npos);

  auto dl =
      server_->client().Get("/api/v1/import/tasks/" + done["id"].get<std::string>() + "/download");
  ASSERT_TRUE(dl);
  EXPECT_EQ(dl->status, 200);
  // The download returns the uploaded bytes unchanged, BOM and CRLF included.
  EXPECT_EQ(dl->body, csv);
  EXPECT_NE(dl->get_header_value("Content-Disposition").find("orders.csv"), std::string::npos);

  // The table exists now, and a second new-table task for it is refused.
  EXPECT_EQ(
      call("GET",
           "/api/v1/import/check-table-exists?projectName=lab&tableName=orders&connectionId=" +
               conn_)
          .data(),
      true);
  auto again = create({{"fileId", file}, {"targetTable", "orders"}, {"ddl", text}});
  // A new-table task for a table that exists now draws 409 instead of being run.
  EXPECT_EQ(again.status, 409) << again.raw;
}

// In existing-table mode, file columns match table columns by header name regardless of case and
// order, so NAME fills name. The table column missing from the file, score, gets null.
TEST_F(ImportTasks, XlsxIntoAnExistingTableByHeaderNames) {
  // The query helper runs DDL through the same execute path as a SELECT.
  ASSERT_EQ(query("CREATE TABLE people (name STRING, born DATE, score DOUBLE)")["success"], true);
  TempDir dir;
  auto path = make_zip(
      dir, "p.xlsx",
      workbook(R"(<row><c t="s"><v>0</v></c><c t="s"><v>1</v></c></row>)"
               R"(<row><c s="1"><v>36526</v></c><c t="inlineStr"><is><t>Kim</t></is></c></row>)",
               false, "<si><t>born</t></si><si><t>NAME</t></si>"));
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string file = upload("people.xlsx", bytes);
  ASSERT_FALSE(file.empty());
  auto t = create({{"fileId", file},
                   {"fileType", "excel"},
                   {"targetTable", "people"},
                   {"importMode", "existing_table"}});
  ASSERT_TRUE(t.ok()) << t.raw;
  auto done = wait_task(t.data()["id"], {"completed", "failed"});
  ASSERT_EQ(done["status"], "completed") << done.dump();
  auto rows = query("SELECT name, born, score FROM people");
  EXPECT_EQ(rows["data"]["rows"][0],
            (Json{{"name", "Kim"}, {"born", "2000-01-01"}, {"score", nullptr}}))
      << rows.dump();
}

TEST_F(ImportTasks, ABadValueFailsTheTaskWithItsRowAndLeavesTheTableAsItWas) {
  ASSERT_EQ(query("CREATE TABLE scores (id BIGINT, score DOUBLE)")["success"], true);
  ASSERT_EQ(query("INSERT INTO scores VALUES (0, 1.5)")["success"], true);
  std::string file = upload("s.csv", "id,score\n1,2.5\n2,3\n3,lots\n4,\n5,x\n");
  auto t = create({{"fileId", file}, {"targetTable", "scores"}, {"importMode", "existing_table"}});
  ASSERT_TRUE(t.ok()) << t.raw;
  auto done = wait_task(t.data()["id"], {"completed", "failed"});
  ASSERT_EQ(done["status"], "failed");
  std::string error = done["error"];
  EXPECT_NE(error.find("2 value(s) rejected"), std::string::npos) << error;
  EXPECT_NE(error.find("Row 3 (line 4), column 'score'"), std::string::npos) << error;
  auto log = call("GET", "/api/v1/import/tasks/" + done["id"].get<std::string>() + "/log");
  EXPECT_NE(
      log.data().get<std::string>().find("Row 5 (line 6), column 'score': 'x' is not a number"),
      std::string::npos)
      << log.data();
  // The table still holds only its one earlier row, so nothing of the failed load was kept.
  EXPECT_EQ(query("SELECT COUNT(*) AS n FROM scores")["data"]["rows"][0]["n"], 1);

  // A new table whose load fails is not left behind either.
  file = upload("s2.csv", "id\n1\nnope\n");
  // This load fails on its second row, and the table its DDL created must be gone afterwards.
  t = create(
      {{"fileId", file}, {"targetTable", "fresh"}, {"ddl", "CREATE TABLE fresh (id BIGINT)"}});
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(wait_task(t.data()["id"], {"completed", "failed"})["status"], "failed");
  EXPECT_EQ(call("GET",
                 "/api/v1/import/check-table-exists?projectName=lab&tableName=fresh&connectionId=" +
                     conn_)
                .data(),
            false);
}

// Cases with an empty message check only the status, since every text contains the empty string.
// The cases cover refused DDL, unsupported formats, hostile table names, path-like file and task
// ids, and files that cannot be read.
TEST_F(ImportTasks, BadRequestsAreClearErrorsAndTheServerStaysHealthy) {
  std::string file = upload("ok.csv", "a\n1\n");
  std::string garbage = upload("garbage.csv", std::string("\x00\x01\x02\xff\xfe", 5));
  std::string empty = upload("empty.csv", "");
  // A .txt upload is accepted; it is refused only when a task names it, as the case below shows.
  std::string other = upload("notes.txt", "a,b\n1,2\n");
  struct Case {
    const char* name;
    std::string method, path;
    Json body;
    int status;
    const char* message;
  } cases[] = {
      {"ddl of another table",
       "POST",
       "/api/v1/import/tasks",
       {{"fileId", file},
        {"fileType", "csv"},
        {"targetTable", "t1"},
        {"importMode", "new_table"},
        {"ddl", "CREATE TABLE t2 (a BIGINT)"},
        {"connectionId", conn_}},
       400,
       "not the target table"},
      {"two statements",
       "POST",
       "/api/v1/import/tasks",
       {{"fileId", file},
        {"fileType", "csv"},
        {"targetTable", "t1"},
        {"importMode", "new_table"},
        {"ddl", "CREATE TABLE t1 (a BIGINT); DROP TABLE orders"},
        {"connectionId", conn_}},
       400,
       "cannot be run"},
      {"unsupported type",
       "POST",
       "/api/v1/import/tasks",
       {{"fileId", file},
        {"fileType", "txt"},
        {"targetTable", "t1"},
        {"importMode", "new_table"},
        {"connectionId", conn_}},
       400,
       "Unsupported file format"},
      {"other suffix refused at import",
       "POST",
       "/api/v1/import/tasks",
       {{"fileId", other},
        {"fileType", "csv"},
        {"targetTable", "t1"},
        {"importMode", "new_table"},
        {"ddl", "CREATE TABLE t1 (a BIGINT)"},
        {"connectionId", conn_}},
       400,
       "Unsupported file format"},
      {"quote in table name",
       "POST",
       "/api/v1/import/tasks",
       {{"fileId", file},
        {"fileType", "csv"},
        {"targetTable", "t\"; DROP TABLE x; --"},
        {"importMode", "existing_table"},
        {"connectionId", conn_}},
       400,
       ""},
      // The path is decoded before routing: the id never reaches a route, let alone a path.
      {"file id with ../", "GET", "/api/v1/import/preview/..%2F..%2Fdravik.db", nullptr, 404, ""},
      {"file id of dots", "GET", "/api/v1/import/preview/..", nullptr, 404, "No uploaded file"},
      {"unknown file id",
       "POST",
       "/api/v1/import/tasks",
       {{"fileId", "../../dravik"},
        {"fileType", "csv"},
        {"targetTable", "t1"},
        {"importMode", "existing_table"},
        {"connectionId", conn_}},
       404,
       "No uploaded file"},
      {"garbage named .csv", "GET", "/api/v1/import/preview/" + garbage, nullptr, 400,
       "binary data"},
      {"empty file", "GET", "/api/v1/import/preview/" + empty, nullptr, 400, "empty"},
      {"table name with a semicolon", "GET",
       "/api/v1/import/check-table-exists?projectName=lab&tableName=a%3Bb&connectionId=" + conn_,
       nullptr, 400, ""},
      {"task id with ../", "GET", "/api/v1/import/tasks/..%2F..%2Fx/log", nullptr, 404, ""},
      {"task id of dots", "GET", "/api/v1/import/tasks/../log", nullptr, 404, ""},
  };
  for (const auto& c : cases) {
    auto a = call(c.method, c.path, c.body);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.raw;
    EXPECT_NE(a.message().find(c.message), std::string::npos) << c.name << ": " << a.raw;
  }
  // Another suffix is still previewed as delimited text.
  EXPECT_TRUE(call("GET", "/api/v1/import/preview/" + other).ok());
  // Only names the store made are files in it.
  for (const auto& e :
       std::filesystem::directory_iterator(data_dir_.path() / "imports" / "uploads")) {
    auto stem = e.path().stem().string();
    EXPECT_EQ(stem.size(), 32u) << e.path();
  }
  EXPECT_TRUE(call("GET", "/api/v1/health").ok());
}

// The file is large so that the task is still in progress when the delete arrives. The delete must
// remove the task record and the table it was creating, and the download must be gone too.
TEST_F(ImportTasks, DeletingARunningTaskRollsItBack) {
  std::string big = "id,label\n";
  for (int i = 0; i < 400000; ++i)
    big += std::to_string(i) + ",row number " + std::to_string(i) + "\n";
  std::string file = upload("big.csv", big);
  auto t = create({{"fileId", file},
                   {"targetTable", "big"},
                   {"ddl", "CREATE TABLE big (id BIGINT, label STRING)"}});
  ASSERT_TRUE(t.ok()) << t.raw;
  std::string id = t.data()["id"];
  // This fails if the task finished or failed before it was ever seen running.
  auto running = wait_task(id, {"running", "completed", "failed"});
  ASSERT_EQ(running["status"], "running") << running.dump();
  auto del = call("DELETE", "/api/v1/import/tasks/" + id);
  ASSERT_TRUE(del.ok()) << del.raw;
  EXPECT_TRUE(task(id).is_null());
  EXPECT_EQ(
      call("GET",
           "/api/v1/import/check-table-exists?projectName=lab&tableName=big&connectionId=" + conn_)
          .data(),
      false);
  EXPECT_EQ(call("GET", "/api/v1/import/tasks/" + id + "/download").status, 404);
}

TEST_F(ImportTasks, BlobFilesBecomeObjectsAndRows) {
  // Three files, the last two with identical bytes and names.
  httplib::MultipartFormDataItems items = {
      {"files", std::string("\x89PNG\r\n\x1a\n-one", 12), "one.png", "image/png"},
      {"files", "same bytes", "two.txt", "text/plain"},
      {"files", "same bytes", "two.txt", "text/plain"},
  };
  auto r = server_->client().Post("/api/v1/import/upload-blob", items);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  Json ids = Json::array();
  const Json uploaded = Json::parse(r->body);
  for (const auto& f : uploaded["data"]["fileIds"]) ids.push_back(f["fileId"]);
  ASSERT_EQ(ids.size(), 3u) << r->body;
  const std::string ddl =
      "CREATE TABLE media (\n  file_name STRING NOT NULL COMMENT '原始文件名',\n"
      "  mime_type STRING COMMENT 'MIME 类型',\n  file_size BIGINT COMMENT '文件大小(字节)',\n"
      "  content BLOB COMMENT '文件内容',\n  PRIMARY KEY (file_name)\n)\n"
      "tblproperties('transactional'='true', 'table.format.version'='2');";
  // A blob task reads the uploaded ids from fileIds instead of fileId, and blobMapping says which
  // column receives the content, name, type and size.
  auto t = create({{"fileId", ""},
                   {"fileName", "batch-blob-import"},
                   {"fileType", "blob"},
                   {"targetTable", "media"},
                   {"ddl", ddl},
                   {"fileIds", ids},
                   {"blobMapping",
                    {{"contentColumn", "content"},
                     {"fileNameColumn", "file_name"},
                     {"mimeTypeColumn", "mime_type"},
                     {"fileSizeColumn", "file_size"}}}});
  ASSERT_TRUE(t.ok()) << t.raw;
  auto done = wait_task(t.data()["id"], {"completed", "failed"});
  ASSERT_EQ(done["status"], "completed") << done.dump();
  auto rows =
      query("SELECT file_name, mime_type, file_size, content FROM media ORDER BY file_name");
  ASSERT_EQ(rows["data"]["rowCount"], 3) << rows.dump();
  EXPECT_EQ(rows["data"]["rows"][0]["mime_type"], "image/png");
  EXPECT_EQ(rows["data"]["rows"][0]["file_size"], 12);
  std::string ref = rows["data"]["rows"][0]["content"];
  // The content column holds a reference whose prefix names the connection imp and the project
  // lab, not the bytes themselves.
  EXPECT_EQ(ref.rfind("vexa-blob://imp/lab/", 0), 0u) << ref;
  // The same file twice is one object.
  EXPECT_EQ(rows["data"]["rows"][1]["content"], rows["data"]["rows"][2]["content"]);
  // Downloading by that reference must give back the original bytes.
  auto blob = server_->client().Get("/api/v1/blob/download?ref=" + ref + "&connectionId=" + conn_);
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->body, std::string("\x89PNG\r\n\x1a\n-one", 12));
}

TEST(ImportRestart, ATaskInterruptedByAStopIsMarkedFailed) {
  TempDir data;
  std::string id, conn;
  {
    ServerProcess server(ServerProcess::Launch{{}, data.path(), false, false});
    ASSERT_TRUE(server.wait_started());
    auto c = api_call(server, "POST", "/api/v1/connections",
                      Json{{"name", "r"},
                           {"endpoint", "local://r"},
                           {"project", "lab"},
                           {"accessKeyId", "k"},
                           {"accessKeySecret", "s"}}
                          .dump());
    conn = c.data()["id"];
    std::string big = "id\n";
    for (int i = 0; i < 600000; ++i) big += std::to_string(i) + "\n";
    httplib::MultipartFormDataItems items = {{"file", big, "big.csv", "text/csv"}};
    auto up = server.client().Post("/api/v1/import/upload", items);
    ASSERT_TRUE(up);
    auto t = api_call(server, "POST", "/api/v1/import/tasks",
                      Json{{"fileId", Json::parse(up->body)["data"]["fileId"]},
                           {"fileType", "csv"},
                           {"targetTable", "big"},
                           {"importMode", "new_table"},
                           {"ddl", "CREATE TABLE big (id BIGINT)"},
                           {"connectionId", conn}}
                          .dump());
    ASSERT_TRUE(t.ok()) << t.raw;
    id = t.data()["id"];
    // Waits up to 500 rounds of 5 ms for the task to start running, then kills the server whether
    // or not it did.
    for (int i = 0; i < 500; ++i) {
      auto list = api_call(server, "GET", "/api/v1/import/tasks");
      if (list.data()[0]["status"] == "running") break;
      std::this_thread::sleep_for(5ms);
    }
    // A crash, not a stop: nothing gets the chance to record the end.
    kill(server.pid(), SIGKILL);
    // Waits up to 10 for the killed process to exit before the next server opens the same data
    // directory.
    server.wait_exit(10);
  }
  ServerProcess again(ServerProcess::Launch{{}, data.path(), false, false});
  ASSERT_TRUE(again.wait_started());
  auto list = api_call(again, "GET", "/api/v1/import/tasks");
  ASSERT_EQ(list.data().size(), 1u) << list.raw;
  const Json& t = list.data()[0];
  // The import may have finished before the kill; then only the single listed task is checked.
  // Otherwise it must be marked failed for a server stop, with its table rolled back.
  if (t["status"] != "completed") {
    EXPECT_EQ(t["status"], "failed");
    EXPECT_NE(t["error"].get<std::string>().find("server stopped"), std::string::npos);
    auto exists = api_call(
        again, "GET",
        "/api/v1/import/check-table-exists?projectName=lab&tableName=big&connectionId=" + conn);
    EXPECT_EQ(exists.data(), false);
  }
}

}  // namespace
}  // namespace dravik::test
