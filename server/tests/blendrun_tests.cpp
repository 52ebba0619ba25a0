/*
 * Exercises the table-processing ("blendrun") workflow of a separately launched server entirely
 * through its HTTP API. The Blendrun fixture starts a fresh server for each test, with or without
 * sample data, and records the connection id and project; start() must run before any other helper
 * because they all dereference server_. Tests build pipeline graphs from column and operator nodes
 * joined by edges, create a task for a table and save its pipeline. They then preview the
 * generated SQL steps or publish and poll until the run ends, and check the table through the
 * query endpoints. A last test reads the server's /proc status to compare its thread count and
 * virtual memory before and after many runs.
 */
#include <gtest/gtest.h>
#include <stb_image.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "api_call.h"
#include "sample/media.h"
#include "server_process.h"

namespace dravik::test {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Encodes raw bytes as an SQL hexadecimal literal, high nibble first, so binary content can be
// embedded in INSERT statements; the single byte 0x1F becomes X'1F' (0x1F >> 4 = 1, 0x1F & 15 = 15
// → 'F').
std::string hex(const std::string& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out = "X'";
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out + "'";
}

// Reverses hex() for binary values, which the query result returns in the same X'..' form: skips
// the two-character prefix and reads digit pairs while a closing character remains. For "X'1F'" (5
// chars) only i = 2 is read, since i = 4 gives 6, which is not below 5.
std::string unhex(const std::string& text) {
  std::string out;
  for (std::size_t i = 2; i + 2 < text.size(); i += 2)
    out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

// Column nodes carry the column's name and declared type; the id must match the ends of the edges
// that refer to it.
Json column_node(const std::string& id, const std::string& name, const std::string& type) {
  return {{"id", id},
          {"type", "column"},
          {"position", {{"x", 0}, {"y", 0}}},
          {"data", {{"columnName", name}, {"columnType", type}, {"isPartition", false}}}};
}

// Operator nodes name the operator by id under data.operator; params defaults to an empty object,
// so the server's own defaults apply.
Json operator_node(const std::string& id, const std::string& op, Json params = Json::object()) {
  return {{"id", id},
          {"type", "operator"},
          {"position", {{"x", 200}, {"y", 0}}},
          {"data", {{"operator", {{"id", op}}}, {"params", params}}}};
}

Json edge(const std::string& id, const std::string& s, const std::string& t) {
  return {{"id", id}, {"source", s}, {"target", t}};
}

// source column → operator → target column
Json chain(const std::string& source, const std::string& source_type, const std::string& op,
           const Json& params, const std::string& target, const std::string& target_type) {
  // Uses fixed node and edge ids (column-1, operator-1, column-2), which is harmless because each
  // task keeps its own pipeline.
  return {{"nodes", Json::array({column_node("column-1", source, source_type),
                                 operator_node("operator-1", op, params),
                                 column_node("column-2", target, target_type)})},
          {"edges", Json::array({edge("edge-1", "column-1", "operator-1"),
                                 edge("edge-2", "operator-1", "column-2")})}};
}

// Each TEST_F gets its own server process; server_, conn_ and project_ are filled by start().
class Blendrun : public ::testing::Test {
 protected:
  // With sample data the server is expected to bring exactly one connection, whose id and project
  // are taken over; otherwise a connection to a local endpoint with project p1 is created.
  void start(bool sample) {
    server_ = std::make_unique<ServerProcess>(ServerProcess::Launch{.sample_data = sample});
    ASSERT_TRUE(server_->wait_started());
    // Waits up to 1200 × 50 ms = 60 s for the connections to report ready; if they never do, the
    // loop ends quietly and later calls fail instead.
    for (int i = 0; i < 1200; ++i) {
      if (call("GET", "/api/v1/connections/ready").data()["ready"] == true) break;
      std::this_thread::sleep_for(50ms);
    }
    if (sample) {
      auto list = call("GET", "/api/v1/connections");
      ASSERT_EQ(list.data().size(), 1u) << list.raw;
      conn_ = list.data()[0]["id"];
      project_ = list.data()[0]["project"];
    } else {
      auto created = call("POST", "/api/v1/connections",
                          Json{{"name", "local"},
                               {"endpoint", "local://blend"},
                               {"project", "p1"},
                               {"accessKeyId", "id"},
                               {"accessKeySecret", "secret"}});
      ASSERT_TRUE(created.ok()) << created.raw;
      conn_ = created.data()["id"];
      project_ = "p1";
    }
  }

  Answer call(const std::string& method, const std::string& path, const Json& body = nullptr,
              const std::string& connection = "") {
    // A null body is sent as an empty string, so GET, DELETE and bodiless POST calls carry no
    // JSON; the connection id is forwarded to api_call unchanged.
    return api_call(*server_, method, path, body.is_null() ? "" : body.dump(), connection);
  }

  // Runs SQL through the query endpoints; answers the final status and, for rows, the result.
  Json sql(const std::string& text) {
    auto s = call("POST", "/api/v1/queries/execute", Json{{"sql", text}}, conn_);
    EXPECT_TRUE(s.ok()) << text << ": " << s.raw;
    // On a refused submission this returns a null value and skips polling, so callers see failed
    // expectations rather than an exception on a missing instanceId.
    if (!s.ok()) return Json();
    std::string id = s.data()["instanceId"];
    Json status;
    // Polls for up to 3000 × 10 ms = 30 s; if the query never reaches TERMINATED, the
    // terminationStatus check below fails and prints the last status seen.
    for (int i = 0; i < 3000; ++i) {
      status = call("GET", "/api/v1/queries/" + id + "/status").data();
      if (status["status"] == "TERMINATED") break;
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(status["terminationStatus"], "Success") << text << ": " << status.dump();
    return call("GET", "/api/v1/queries/" + id + "/result").data();
  }

  // Creates a task bound to the fixture's connection and project, then names its table in a second
  // PUT; the returned id is used even when either call fails, so later assertions report the
  // failure.
  std::string new_task(const std::string& table) {
    auto t = call("POST", "/api/v1/blendrun/tasks",
                  Json{{"connectionId", conn_}, {"project", project_}});
    EXPECT_TRUE(t.ok()) << t.raw;
    std::string id = t.data()["id"];
    auto u = call("PUT", "/api/v1/blendrun/tasks/" + id, Json{{"tableName", table}});
    EXPECT_TRUE(u.ok()) << u.raw;
    return id;
  }

  // Every pipeline is saved with the same worker configuration of 2 CU and 8192 MB;
  // RulesAndBadInputAreRefused shows that larger values are refused.
  Answer set_pipeline(const std::string& id, const Json& pipeline) {
    return call("PUT", "/api/v1/blendrun/tasks/" + id,
                Json{{"pipeline", pipeline}, {"workerConfig", {{"cu", 2}, {"memoryMB", 8192}}}});
  }

  // Publishes and waits for the run to end; answers the task record then.
  Json publish(const std::string& id) {
    // Publishing is expected to answer at once with status "running" and a non-empty instance id;
    // the run itself finishes later.
    auto p = call("POST", "/api/v1/blendrun/tasks/" + id + "/publish");
    EXPECT_TRUE(p.ok()) << p.raw;
    if (!p.ok()) return Json();
    EXPECT_EQ(p.data()["status"], "running");
    EXPECT_FALSE(p.data()["instanceId"].get<std::string>().empty());
    Json task;
    for (int i = 0; i < 1200; ++i) {
      task = call("GET", "/api/v1/blendrun/tasks/" + id).data();
      // Only "success" and "failed" end the poll; after 1200 × 50 ms = 60 s the last record is
      // returned as it is, still "running" for instance, so the caller's status check fails.
      if (task["status"] == "success" || task["status"] == "failed") break;
      std::this_thread::sleep_for(50ms);
    }
    return task;
  }

  std::unique_ptr<ServerProcess> server_;
  std::string conn_, project_;
};

// Uses the sample table media_assets: 26 rows of which 12 are PNG images and 6 are PDFs, as the
// counts below require.
TEST_F(Blendrun, SampleImagesBecomeThumbnailsAndPdfsText) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  auto ctx = call("GET", "/api/v1/blendrun/tables/media_assets/context?connectionId=" + conn_ +
                             "&project=" + project_);
  ASSERT_TRUE(ctx.ok()) << ctx.raw;
  std::map<std::string, std::string> types;
  // Maps each column name to the type the server normalizes it to; a missing column would show up
  // as an empty string and fail the checks.
  for (const auto& c : ctx.data()["columns"]) types[c["name"]] = c["normalizedType"];
  EXPECT_EQ(types["content"], "binary");
  EXPECT_EQ(types["content_blob"], "blob");
  EXPECT_EQ(types["description"], "string");
  EXPECT_EQ(types["asset_id"], "other");
  EXPECT_EQ(ctx.data()["publishStrategy"], "update_fallback");

  // Taken before any task runs and ordered by asset_id, so row i here can be compared field by
  // field with row i after the runs.
  auto before = sql("SELECT asset_id, file_size, content FROM media_assets ORDER BY asset_id");
  ASSERT_EQ(before["rowCount"], 26);

  // Without a key the table is rewritten; the thumbnail lands in a new binary column.
  std::string id = new_task("media_assets");
  // No pkColumns are set on this task, so the plan rewrites the whole table rather than updating
  // rows in place.
  ASSERT_TRUE(set_pipeline(id, chain("content", "binary", "image_thumbnail",
                                     {{"max_size", 24}, {"format", "png"}}, "thumb", "binary"))
                  .ok());
  auto preview = call("POST", "/api/v1/blendrun/tasks/" + id + "/preview-sql");
  ASSERT_TRUE(preview.ok()) << preview.raw;
  const Json& steps = preview.data()["steps"];
  // Three steps are expected: a temporary table filled through the image UDF, then adding the
  // target column and overwriting the table from it, then dropping the temporary table.
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_NE(steps[0]["sql"].get<std::string>().find("CREATE TEMPORARY TABLE"), std::string::npos);
  EXPECT_NE(steps[0]["sql"].get<std::string>().find("image_process_udf(\"content\""),
            std::string::npos);
  EXPECT_NE(steps[1]["sql"].get<std::string>().find(
                "ALTER TABLE `media_assets` ADD COLUMNS (`thumb` BINARY)"),
            std::string::npos);
  EXPECT_NE(steps[1]["sql"].get<std::string>().find("INSERT OVERWRITE TABLE `media_assets`"),
            std::string::npos);
  EXPECT_NE(steps[2]["sql"].get<std::string>().find("DROP TABLE"), std::string::npos);
  // Preview only plans: every step stays pending and the table keeps its 7 columns.
  for (const auto& s : steps) EXPECT_EQ(s["status"], "pending");
  // Previewing changes nothing.
  EXPECT_EQ(sql("SELECT * FROM media_assets LIMIT 1")["columns"].size(), 7u);

  Json task = publish(id);
  ASSERT_EQ(task["status"], "success") << task.dump();
  // After a successful run each of the three steps has an instance id, a start time not after its
  // end time and a log view that can be fetched.
  ASSERT_EQ(task["executionSteps"].size(), 3u);
  for (const auto& s : task["executionSteps"]) {
    EXPECT_EQ(s["status"], "success");
    EXPECT_FALSE(s["instanceId"].get<std::string>().empty());
    EXPECT_LE(s["startedAt"].get<std::int64_t>(), s["endedAt"].get<std::int64_t>());
    auto logview =
        call("GET", "/api/v1/queries/" + s["instanceId"].get<std::string>() + "/logview");
    EXPECT_TRUE(logview.ok()) << logview.raw;
  }

  auto after = sql(
      "SELECT asset_id, mime_type, file_size, content, thumb FROM media_assets ORDER BY asset_id");
  ASSERT_EQ(after["rowCount"], 26);
  int thumbs = 0;
  // Index i lines up with the before snapshot because both queries order by asset_id; content and
  // file_size must come through the rewrite unchanged.
  for (std::size_t i = 0; i < 26; ++i) {
    const Json& r = after["rows"][i];
    SCOPED_TRACE(r["asset_id"].dump());
    EXPECT_EQ(r["content"], before["rows"][i]["content"]);
    EXPECT_EQ(r["file_size"], before["rows"][i]["file_size"]);
    // Rows that are not PNG get NULL in the new column rather than a failed run.
    if (r["mime_type"] != "image/png") {
      EXPECT_TRUE(r["thumb"].is_null());
      continue;
    }
    ASSERT_TRUE(r["thumb"].is_string());
    std::string png = unhex(r["thumb"].get<std::string>());
    int w = 0, h = 0, n = 0;
    // Decodes the thumbnail from memory, asking for 3 channels; a null result means the bytes are
    // not a readable image.
    unsigned char* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                                              static_cast<int>(png.size()), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr);
    stbi_image_free(px);
    EXPECT_EQ(w, 24);  // the samples are squares of 32 to 80 pixels
    EXPECT_EQ(h, 24);
    ++thumbs;
  }
  // All 12 PNG rows, and no others, received a thumbnail.
  EXPECT_EQ(thumbs, 12);

  // With a key the target column is updated in place: PDF text into a new string column.
  std::string pdf = new_task("media_assets");
  // Setting asset_id as key switches the plan to an in-place UPDATE of the target column.
  ASSERT_TRUE(call("PUT", "/api/v1/blendrun/tasks/" + pdf, Json{{"pkColumns", {"asset_id"}}}).ok());
  ASSERT_TRUE(set_pipeline(pdf, chain("content", "binary", "pdf_extract", Json::object(),
                                      "content_text", "string"))
                  .ok());
  auto pdf_preview = call("POST", "/api/v1/blendrun/tasks/" + pdf + "/preview-sql");
  ASSERT_TRUE(pdf_preview.ok()) << pdf_preview.raw;
  EXPECT_NE(pdf_preview.data()["sql"].get<std::string>().find(
                "UPDATE `media_assets` t SET `content_text`"),
            std::string::npos);
  task = publish(pdf);
  // The second run adds content_text and must leave the thumb column from the first run intact.
  ASSERT_EQ(task["status"], "success") << task.dump();
  auto text =
      sql("SELECT asset_id, mime_type, content_text, thumb FROM media_assets ORDER BY asset_id");
  int texts = 0;
  for (const auto& r : text["rows"]) {
    if (r["mime_type"] == "application/pdf") {
      ASSERT_TRUE(r["content_text"].is_string());
      EXPECT_NE(r["content_text"].get<std::string>().find("Monthly sales report 2024-"),
                std::string::npos);
      EXPECT_NE(r["content_text"].get<std::string>().find("Top channel: app"), std::string::npos);
      ++texts;
    } else {
      EXPECT_TRUE(r["content_text"].is_null());
    }
  }
  // All 6 PDF rows, and no others, received extracted text.
  EXPECT_EQ(texts, 6);
  // The earlier run's thumbnails are still there.
  EXPECT_TRUE(text["rows"][0]["thumb"].is_string());
}

// Each failing operator is run on its own task, and the tables must be byte for byte as before and
// without the target column; then a skipping run shows the per-row fallback.
TEST_F(Blendrun, FailingOperatorLeavesTheTableAsItWas) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  // corrupt is the first 40 bytes of a valid PNG, and huge is the same PNG with the size fields of
  // its header overwritten.
  std::string good = sample::make_png(40, 20, 3);
  std::string corrupt = good.substr(0, 40);
  // A header announcing 20000 × 10000 pixels: refused before any decoding.
  std::string huge = good;
  const unsigned char dims[8] = {0, 0, 0x4E, 0x20, 0, 0, 0x27, 0x10};
  huge.replace(16, 8, reinterpret_cast<const char*>(dims), 8);
  // The pdfs table holds one whole PDF and one cut to half its length.
  std::string pdf = sample::make_pdf("Quarterly", {"Line one"});
  sql("CREATE TABLE pics (id BIGINT, content BINARY, note STRING)");
  sql("INSERT INTO pics VALUES (1, " + hex(good) + ", 'good'), (2, " + hex(huge) +
      ", 'huge'), (3, " + hex(corrupt) + ", 'corrupt')");
  sql("CREATE TABLE pdfs (id BIGINT, content BINARY)");
  sql("INSERT INTO pdfs VALUES (1, " + hex(pdf) + "), (2, " + hex(pdf.substr(0, pdf.size() / 2)) +
      ")");
  // Snapshots are kept as dumped JSON so each failing case can be compared exactly, binary columns
  // included.
  const std::string pics_before = sql("SELECT * FROM pics ORDER BY id")["rows"].dump();
  const std::string pdfs_before = sql("SELECT * FROM pdfs ORDER BY id")["rows"].dump();

  struct Case {
    const char* what;
    const char* table;
    const char* op;
    Json params;
    const char* target;
    const char* target_type;
    const char* error;
  };
  // Each case names the expected substring of latestError; every case except "no model" sets
  // on_error to fail, so a bad row ends the run.
  const Case failing[] = {
      {"image refused by the size cap",
       "pics",
       "image_thumbnail",
       {{"on_error", "fail"}},
       "thumb",
       "binary",
       "megapixels"},
      {"parameters in range, image over the cap",
       "pics",
       "image_enhance",
       {{"on_error", "fail"}, {"brightness", 10}},
       "thumb",
       "binary",
       "image_enhance: the image is 20000×10000"},
      {"damaged pdf",
       "pdfs",
       "pdf_extract",
       {{"on_error", "fail"}},
       "txt",
       "string",
       "pdf_extract: the PDF document is damaged"},
      {"no model", "pics", "image_tag", Json::object(), "tags", "string", "no model is configured"},
      {"overwrite of an existing column",
       "pics",
       "image_compose",
       {{"on_error", "fail"}},
       "content",
       "binary",
       "image_compose"},
  };
  // A run that fails in its first step leaves the second step pending; checking both tables after
  // every case, and the 3 columns of pics, shows that no target column or data was written.
  for (const auto& c : failing) {
    SCOPED_TRACE(c.what);
    std::string id = new_task(c.table);
    ASSERT_TRUE(
        set_pipeline(id, chain("content", "binary", c.op, c.params, c.target, c.target_type)).ok());
    Json task = publish(id);
    ASSERT_EQ(task["status"], "failed") << task.dump();
    EXPECT_NE(task["latestError"].get<std::string>().find(c.error), std::string::npos)
        << task["latestError"];
    EXPECT_EQ(task["executionSteps"][0]["status"], "failed");
    EXPECT_EQ(task["executionSteps"][1]["status"], "pending");
    EXPECT_EQ(sql("SELECT * FROM pics ORDER BY id")["rows"].dump(), pics_before);
    EXPECT_EQ(sql("SELECT * FROM pdfs ORDER BY id")["rows"].dump(), pdfs_before);
    EXPECT_EQ(sql("SELECT * FROM pics LIMIT 1")["columns"].size(), 3u);
  }

  // Skipping (the default) writes NULL for what cannot be read and a thumbnail for the rest.
  std::string id = new_task("pics");
  // on_error is left at its default here, so the unreadable rows are expected to become NULL and
  // the run to succeed.
  ASSERT_TRUE(
      set_pipeline(id, chain("content", "binary", "image_resize",
                             {{"width", 10}, {"height", 6}, {"format", "bmp"}}, "small", "binary"))
          .ok());
  Json task = publish(id);
  ASSERT_EQ(task["status"], "success") << task.dump();
  auto rows = sql("SELECT id, note, small FROM pics ORDER BY id")["rows"];
  ASSERT_EQ(rows.size(), 3u);
  // Row 0 holds the good image; rows 1 and 2 are the oversized and truncated ones.
  std::string bmp = unhex(rows[0]["small"].get<std::string>());
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bmp.data()),
                                            static_cast<int>(bmp.size()), &w, &h, &n, 3);
  ASSERT_NE(px, nullptr);
  stbi_image_free(px);
  // "BM" is the BMP file signature, confirming the requested format rather than PNG.
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(w, 10);
  EXPECT_EQ(h, 6);
  for (int i = 1; i < 3; ++i) EXPECT_TRUE(rows[i]["small"].is_null()) << rows[i];
  EXPECT_EQ(rows[2]["note"], "corrupt");
  // The run's log says what was skipped.
  auto log =
      call("GET", "/api/v1/queries/" + task["executionSteps"][0]["instanceId"].get<std::string>() +
                      "/result");
  // The first step's result text reports the two skipped values (huge and corrupt).
  EXPECT_NE(log.raw.find("2 value(s) could not be processed"), std::string::npos) << log.raw;
}

// One task is reused: some pipelines are refused when saved, others are saved but refused when
// planned, and finally a valid pipeline is broken by changing the table under it.
TEST_F(Blendrun, RulesAndBadInputAreRefused) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  sql("CREATE TABLE docs (id BIGINT, pic BINARY, ref BLOB, body STRING, n BIGINT)");
  std::string id = new_task("docs");

  struct Case {
    const char* what;
    Json pipeline;
    const char* error;
  };
  // A second column feeding operator-1 gives it two inputs.
  Json two_inputs = chain("pic", "binary", "image_thumbnail", Json::object(), "t", "binary");
  two_inputs["nodes"].push_back(column_node("column-3", "ref", "blob"));
  two_inputs["edges"].push_back(edge("edge-3", "column-3", "operator-1"));
  // operator-1 and operator-2 feed each other, forming a cycle.
  Json loop = {{"nodes", Json::array({column_node("column-1", "pic", "binary"),
                                      operator_node("operator-1", "image_thumbnail"),
                                      operator_node("operator-2", "image_enhance")})},
               {"edges", Json::array({edge("e1", "operator-1", "operator-2"),
                                      edge("e2", "operator-2", "operator-1")})}};
  // These are rejected when saved, with HTTP 400 and a message containing the given substring; the
  // server's messages here are in Chinese.
  const Case refused[] = {
      {"string into a binary input",
       chain("body", "string", "image_thumbnail", Json::object(), "t", "binary"),
       "类型不匹配：输出 string，输入期望 binary"},
      {"other column", chain("n", "other", "image_thumbnail", Json::object(), "t", "binary"),
       "other"},
      {"second input", two_inputs, "算子节点只能有一个输入"},
      {"loop", loop, "环路"},
      {"unknown operator", chain("pic", "binary", "no_such_op", Json::object(), "t", "binary"),
       "不在算子库中"},
      {"self edge",
       {{"nodes", Json::array({operator_node("operator-1", "image_thumbnail")})},
        {"edges", Json::array({edge("e", "operator-1", "operator-1")})}},
       "不能连接自己"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    auto a = set_pipeline(id, c.pipeline);
    EXPECT_EQ(a.status, 400) << a.raw;
    EXPECT_NE(a.message().find(c.error), std::string::npos) << a.message();
  }

  // Accepted by the canvas, refused when planned against the table as it is.
  const Case at_preview[] = {
      {"parameter out of range",
       chain("pic", "binary", "image_thumbnail", {{"max_size", 100000}}, "t", "binary"),
       "超出范围"},
      {"unknown option",
       chain("pic", "binary", "image_convert", {{"format", "tiff"}}, "t", "binary"), "取值无效"},
      {"blob target", chain("pic", "binary", "image_thumbnail", Json::object(), "ref", "blob"),
       "blob"},
      {"no operator",
       {{"nodes", Json::array({column_node("column-1", "pic", "binary")})},
        {"edges", Json::array()}},
       "请先添加算子到 Pipeline"},
      {"unavailable operator",
       chain("pic", "binary", "video_extract_frame", Json::object(), "t", "binary"), "不可用"},
  };
  // These save fine but are refused when planned, and publishing the same task is refused with 400
  // as well.
  for (const auto& c : at_preview) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(set_pipeline(id, c.pipeline).ok());
    auto a = call("POST", "/api/v1/blendrun/tasks/" + id + "/preview-sql");
    EXPECT_EQ(a.status, 400) << a.raw;
    EXPECT_NE(a.message().find(c.error), std::string::npos) << a.message();
    EXPECT_EQ(call("POST", "/api/v1/blendrun/tasks/" + id + "/publish").status, 400);
  }

  // A blob column feeds a binary input; then the column is dropped from the table.
  ASSERT_TRUE(
      set_pipeline(id, chain("ref", "blob", "image_thumbnail", Json::object(), "t", "binary"))
          .ok());
  // A blob column is accepted as input to a binary operator; the plan reads its bytes through
  // blendrun_blob_bytes.
  auto ok = call("POST", "/api/v1/blendrun/tasks/" + id + "/preview-sql");
  ASSERT_TRUE(ok.ok()) << ok.raw;
  EXPECT_NE(ok.data()["sql"].get<std::string>().find("blendrun_blob_bytes(\"ref\")"),
            std::string::npos);
  // Recreating docs without the ref column leaves the saved pipeline pointing at a column that no
  // longer exists, which the plan must report.
  sql("DROP TABLE docs");
  sql("CREATE TABLE docs (id BIGINT, pic BINARY)");
  auto gone = call("POST", "/api/v1/blendrun/tasks/" + id + "/preview-sql");
  EXPECT_EQ(gone.status, 400);
  EXPECT_NE(gone.message().find("可能已被删除"), std::string::npos) << gone.message();

  // Fields the page may not set or sets badly.
  EXPECT_EQ(call("PUT", "/api/v1/blendrun/tasks/" + id,
                 Json{{"workerConfig", {{"cu", 17}, {"memoryMB", 69632}}}})
                .status,
            400);
  // A table name containing SQL punctuation is refused rather than stored.
  EXPECT_EQ(
      call("PUT", "/api/v1/blendrun/tasks/" + id, Json{{"tableName", "x; DROP TABLE y"}}).status,
      400);
  // status is ignored in updates, so the task stays a draft, while the name is applied.
  auto kept =
      call("PUT", "/api/v1/blendrun/tasks/" + id, Json{{"status", "success"}, {"name", "renamed"}});
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept.data()["status"], "draft");
  EXPECT_EQ(kept.data()["name"], "renamed");
  // Unknown task ids answer 404, and a deleted task answers 404 afterwards.
  EXPECT_EQ(call("GET", "/api/v1/blendrun/tasks/nope").status, 404);
  ASSERT_TRUE(call("DELETE", "/api/v1/blendrun/tasks/" + id).ok());
  EXPECT_EQ(call("GET", "/api/v1/blendrun/tasks/" + id).status, 404);
}

// The workbench shows the operator library in the page's language, so every built-in text it
// shows comes in English too, free of Chinese, beside a Chinese one.
TEST_F(Blendrun, BuiltinOperatorsAreNamedInBothLanguages) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  // Counts as English only if the key holds a non-empty string whose bytes are all below 0x80,
  // that is plain ASCII.
  auto english = [](const Json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_string() || it->get<std::string>().empty()) return false;
    for (unsigned char c : it->get<std::string>())
      if (c >= 0x80) return false;
    return true;
  };
  // Only checks for a non-empty string; the characters themselves are not examined.
  auto chinese = [](const Json& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() && !it->get<std::string>().empty();
  };
  std::size_t seen = 0;
  // Both the built-in and the AI operator lists are checked; parameter labels and option labels
  // need English forms too.
  for (const char* list : {"builtin", "ai"}) {
    auto answer = call("GET", std::string("/api/v1/blendrun/operators/") + list);
    ASSERT_TRUE(answer.ok()) << answer.raw;
    for (const auto& o : answer.data()) {
      ++seen;
      SCOPED_TRACE(o["id"].get<std::string>());
      for (const char* key : {"name_en", "category_en", "description"})
        EXPECT_TRUE(english(o, key)) << key << ": " << o.value(key, Json()).dump();
      for (const char* key : {"name_cn", "category_cn", "description_cn"})
        EXPECT_TRUE(chinese(o, key)) << key;
      for (const auto& p : o["config_params"]) {
        EXPECT_TRUE(english(p, "label_en")) << p.dump();
        EXPECT_TRUE(chinese(p, "label")) << p.dump();
        for (const auto& option : p.value("options", Json::array()))
          EXPECT_TRUE(english(option, "label_en")) << option.dump();
      }
    }
  }
  // At least 10 operators across both lists must have been checked.
  EXPECT_GE(seen, 10u);
}

TEST_F(Blendrun, CustomOperatorLibraryIsAFile) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  // The custom library starts empty for a fresh server.
  EXPECT_TRUE(call("GET", "/api/v1/blendrun/operators/custom").data().empty());
  // Sent through api_call directly so the body is the raw text "not json" rather than serialized
  // JSON.
  auto bad = api_call(*server_, "POST", "/api/v1/blendrun/operators/upload", "not json");
  EXPECT_EQ(bad.status, 400);
  // An operator given only an id is refused.
  EXPECT_EQ(call("POST", "/api/v1/blendrun/operators/upload", Json{{"operators", {{{"id", "x"}}}}})
                .status,
            400);
  // my_upper runs the engine's jieba_cut UDF on a string column and writes a string; it is given
  // only a Chinese name.
  Json lib = {{"operators",
               {{{"id", "my_upper"},
                 {"udf_name", "jieba_cut"},
                 {"name_cn", "我的分词"},
                 {"category", "text.custom"},
                 {"primary_input", {{"column_type", "string"}}},
                 {"primary_output", {{"column_type", "string"}}}}}}};
  auto up = call("POST", "/api/v1/blendrun/operators/upload", lib);
  ASSERT_TRUE(up.ok()) << up.raw;
  EXPECT_EQ(up.data()["operatorCount"], 1);
  // The upload is written to a file whose path the server reports and returns again from
  // custom-path; the file's content is checked as the first operator's id.
  std::string path = up.data()["path"];
  EXPECT_EQ(call("GET", "/api/v1/blendrun/operators/custom-path").data(), path);
  EXPECT_EQ(Json::parse(read_file(path))["operators"][0]["id"], "my_upper");
  // A custom operator is named as its author wrote it: no English name is made up for it.
  Json custom = call("GET", "/api/v1/blendrun/operators/custom").data()[0];
  EXPECT_EQ(custom["name_cn"], "我的分词");
  EXPECT_FALSE(custom.contains("name_en"));
  // After a reload the custom operator also appears in the combined operator list.
  EXPECT_TRUE(call("POST", "/api/v1/blendrun/operators/reload").ok());
  bool listed = false;
  auto all = call("GET", "/api/v1/blendrun/operators");
  for (const auto& o : all.data()) listed = listed || o["id"] == "my_upper";
  EXPECT_TRUE(listed);

  // A custom operator over the engine's word breaker, run on Chinese text.
  sql("CREATE TABLE notes (id BIGINT, body STRING)");
  sql("INSERT INTO notes VALUES (1, '我们在北京大学学习中文')");
  std::string id = new_task("notes");
  ASSERT_TRUE(
      set_pipeline(id, chain("body", "string", "my_upper", Json::object(), "words", "string"))
          .ok());
  Json task = publish(id);
  ASSERT_EQ(task["status"], "success") << task.dump();
  std::string words = sql("SELECT words FROM notes")["rows"][0]["words"];
  // The result must contain spaces, and removing them must give back the input exactly, so the
  // words are only separated, never altered.
  EXPECT_NE(words.find(' '), std::string::npos) << words;
  std::string joined;
  for (char c : words)
    if (c != ' ') joined += c;
  EXPECT_EQ(joined, "我们在北京大学学习中文");
}

}  // namespace
}  // namespace dravik::test

namespace dravik::test {
namespace {

// What the server process holds of threads: its live threads and the virtual memory, which
// also counts the stacks of threads that ended but were never joined.
struct ThreadFootprint {
  long threads = 0;
  long vm_kib = 0;
};

// Reads the Threads and VmSize lines of the process's /proc status file, leaving a field at 0 if
// its line is absent.
ThreadFootprint footprint(pid_t pid) {
  ThreadFootprint f;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // "Threads:" is 8 characters and "VmSize:" 7; std::stol skips the whitespace after them and
    // stops before the " kB" unit.
    if (line.rfind("Threads:", 0) == 0) f.threads = std::stol(line.substr(8));
    if (line.rfind("VmSize:", 0) == 0) f.vm_kib = std::stol(line.substr(7));
  }
  return f;
}

TEST_F(Blendrun, FinishedRunsLeaveNoThreadsBehind) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  sql("CREATE TABLE notes (id BIGINT, body STRING, words STRING)");
  sql("INSERT INTO notes VALUES (1, '我们今天去北京', NULL), (2, '数据仓库', NULL)");
  std::string id = new_task("notes");
  ASSERT_TRUE(
      set_pipeline(id, chain("body", "string", "jieba_cut", Json::object(), "words", "string"))
          .ok());
  // The first runs bring the job pool and the allocator to their working size.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(publish(id)["status"], "success");
  // The baseline is taken only after three warm-up runs.
  const ThreadFootprint before = footprint(server_->pid());
  // With 80 runs the memory limit below is 80 × 8 × 1024 / 2 = 327680 KiB (320 MiB), half of what
  // 80 unjoined 8 MiB stacks would add.
  constexpr int kRuns = 80;
  for (int i = 0; i < kRuns; ++i) ASSERT_EQ(publish(id)["status"], "success") << "run " << i;
  // Give the last run's thread its moment to end and be joined.
  ThreadFootprint after;
  // Polls for up to 250 × 20 ms = 5 s until the thread count is back to the baseline, keeping the
  // last reading either way.
  for (int i = 0; i < 250; ++i) {
    after = footprint(server_->pid());
    if (after.threads <= before.threads) break;
    std::this_thread::sleep_for(20ms);
  }
  // The job pool may add a worker or two while runs wait on a busy machine; eighty live run
  // threads could not hide in that margin.
  EXPECT_LE(after.threads, before.threads + 3);
  // A thread that ended unjoined keeps its stack (8 MiB here) mapped: eighty of them would add
  // over 640 MiB. The allocator may still open arenas of its own (64 MiB each) on the way.
  EXPECT_LT(after.vm_kib - before.vm_kib, kRuns * 8 * 1024 / 2)
      << "virtual memory grew from " << before.vm_kib << " KiB to " << after.vm_kib << " KiB";
  // The last of the runs still produced output: "数据仓库" comes back split into two words joined by a
  // space.
  EXPECT_EQ(sql("SELECT words FROM notes WHERE id = 2")["rows"][0]["words"], "数据 仓库");
}

}  // namespace
}  // namespace dravik::test
