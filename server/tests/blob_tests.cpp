/*
 * Checks the blob layer at two levels: library functions called directly, and the preview and
 * download endpoints of a running server. Direct tests cover parsing stored blob references, the
 * on-disk object store, HTTP Range parsing, Content-Disposition building and MIME type checks,
 * plus the structure of the generated sample MP4. The Blobs fixture starts one server with sample
 * data for the whole suite and reads the media_assets preview rows once into static members shared
 * by every test. Each server test picks a sample row by MIME type, requests its stored reference
 * through /api/v1/blob and compares the answer with the row's hex content.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "blobs/object_store.h"
#include "sample/media.h"
#include "server_process.h"
#include "temp_dir.h"

namespace dravik::test {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Decodes an X'..' hex literal from a result row, reading digit pairs from index 2 and stopping
// before the closing quote; "X'4142'" (7 chars) reads i = 2 and i = 4, giving "AB".
std::string from_hex_literal(const std::string& text) {
  std::string out;
  for (std::size_t i = 2; i + 1 < text.size() - 1; i += 2)
    out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

// A reference is accepted only as scheme, two non-empty segments and an id of exactly 32 lowercase
// hex digits; any accepted reference must print back as exactly its input text.
TEST(BlobReferences, OnlyTheExactFormIsAccepted) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string text;
    bool ok;
  };
  // The last case has the right length, but its final character is a NUL, so it is not a hex
  // digit.
  const Case cases[] = {
      {"vexa-blob://demo/demo/" + id, true},
      {"vexa-blob://my-wh/p_1/" + id, true},
      {"vexa-blob://demo/demo/" + id.substr(1), false},
      {"vexa-blob://demo/demo/" + id + "0", false},
      {"vexa-blob://demo/demo/0123456789ABCDEF0123456789ABCDEF", false},
      {"vexa-blob://demo/demo/../../../../etc/passwd", false},
      {"vexa-blob://demo/../" + id, false},
      {"vexa-blob://../demo/" + id, false},
      {"vexa-blob://demo/demo/" + id + "/..", false},
      {"vexa-blob://demo/demo/%2e%2e/" + id, false},
      {"vexa-blob://demo/demo\\..\\" + id, false},
      {"vexa-blob://demo//" + id, false},
      {"blob://demo/demo/" + id, false},
      {"/etc/passwd", false},
      {"", false},
      {std::string("vexa-blob://demo/demo/") + id.substr(0, 31) + '\0', false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = blobs::parse_reference(c.text);
    EXPECT_EQ(static_cast<bool>(r), c.ok);
    if (r) EXPECT_EQ(r.value().text(), c.text);
  }
}

// Storing the same bytes, type and name twice gives the same id, while a different file name gives
// a new id; the id therefore depends on the description as well as the bytes.
TEST(BlobObjects, StoreKeepsBytesAndDescription) {
  TempDir dir;
  blobs::ObjectStore store(dir.path() / "_blobs");
  // The length argument keeps the embedded NUL and 0xFF byte; construction from a C string would
  // stop after "a".
  std::string bytes("a\0b\xff", 4);
  auto put = store.put(bytes, "application/x-test", "x.bin");
  ASSERT_TRUE(put) << put.error().message;
  auto again = store.put(bytes, "application/x-test", "x.bin");
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value().id, put.value().id);
  EXPECT_NE(store.put(bytes, "application/x-test", "y.bin").value().id, put.value().id);
  auto got = store.get(put.value().id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got.value().size, 4);
  EXPECT_EQ(got.value().mime_type, "application/x-test");
  EXPECT_EQ(got.value().file_name, "x.bin");
  EXPECT_EQ(read_file(got.value().file), bytes);
  // A well-formed but unknown id answers 404, and anything not shaped like an id answers 400.
  EXPECT_EQ(store.get("ffffffffffffffffffffffffffffffff").error().status, 404);
  EXPECT_EQ(store.get("../../etc/passwd").error().status, 400);
}

TEST(BlobHttp, RangesAndFileNames) {
  struct RangeCase {
    const char* header;
    std::int64_t size;
    int status;  // 0: ignored, 206: the range below, 416: unsatisfiable
    std::int64_t first, last;
  };
  // With size 100: "-10" means the last ten bytes (90–99), "-500" clamps to the whole object,
  // "50-500" clamps its end to 99, while "100-", "-0" and any range on an empty object are
  // unsatisfiable. Reversed, multiple, non-byte or non-numeric ranges are ignored, so the full
  // object is served.
  const RangeCase ranges[] = {
      {"", 100, 0, 0, 0},
      {"bytes=0-9", 100, 206, 0, 9},
      {"bytes=90-", 100, 206, 90, 99},
      {"bytes=-10", 100, 206, 90, 99},
      {"bytes=-500", 100, 206, 0, 99},
      {"bytes=50-500", 100, 206, 50, 99},
      {"bytes=100-", 100, 416, 0, 0},
      {"bytes=-0", 100, 416, 0, 0},
      {"bytes=0-0", 0, 416, 0, 0},
      {"bytes=5-2", 100, 0, 0, 0},
      {"bytes=0-1,5-6", 100, 0, 0, 0},
      {"items=0-1", 100, 0, 0, 0},
      {"bytes=a-b", 100, 0, 0, 0},
  };
  // parse_range fails only for unsatisfiable ranges; otherwise it yields an optional that is empty
  // when the header is to be ignored.
  for (const auto& c : ranges) {
    SCOPED_TRACE(c.header);
    auto r = blobs::parse_range(c.header, c.size);
    if (c.status == 416) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().status, 416);
      continue;
    }
    ASSERT_TRUE(r);
    ASSERT_EQ(r.value().has_value(), c.status == 206);
    if (r.value()) {
      EXPECT_EQ(r.value()->first, c.first);
      EXPECT_EQ(r.value()->last, c.last);
    }
  }

  // The quoted fallback name turns each non-ASCII byte, quote, semicolon, CR, LF, space and
  // percent sign into "_" and keeps only the last path part, while filename* percent-encodes the
  // UTF-8 text. In "月报 2024.pdf", two 3-byte characters and the space give seven underscores; an
  // empty name becomes "blob".
  const std::pair<std::string, std::string> names[] = {
      {"report.pdf", "attachment; filename=\"report.pdf\"; filename*=UTF-8''report.pdf"},
      {"月报 2024.pdf",
       "attachment; filename=\"_______2024.pdf\"; filename*=UTF-8''%E6%9C%88%E6%8A%A5%202024.pdf"},
      {"a\"b;c\r\nSet-Cookie: x.txt",
       "attachment; filename=\"a_b_c__Set-Cookie:_x.txt\"; "
       "filename*=UTF-8''a%22b%3Bc%0D%0ASet-Cookie%3A%20x.txt"},
      {"../../etc/passwd", "attachment; filename=\"passwd\"; filename*=UTF-8''passwd"},
      {"C:\\Users\\x\\50%.txt", "attachment; filename=\"50_.txt\"; filename*=UTF-8''50%25.txt"},
      {"", "attachment; filename=\"blob\"; filename*=UTF-8''blob"},
  };
  for (const auto& [name, header] : names)
    EXPECT_EQ(blobs::content_disposition("attachment", name), header);

  // A type must be exactly type/subtype: parameters, whitespace, line breaks, a third part or a
  // missing side are refused.
  for (const char* good : {"image/png", "application/vnd.ms-excel", "video/mp4", "text/x-c++"})
    EXPECT_TRUE(blobs::valid_mime_type(good)) << good;
  for (const char* bad : {"", "image", "/png", "image/", "text/html; charset=utf-8",
                          "text/html\r\nX-A: b", "a/b/c", "image/ png"})
    EXPECT_FALSE(blobs::valid_mime_type(bad)) << bad;
}

// The generated clip is a well-formed MP4: boxes that nest to the file's end, an H.264
// description, and sample sizes that fill the data box exactly.
TEST(SampleMedia, VideoClipIsAWellFormedMp4) {
  // The checks below require 24 samples and a data box filled exactly by their sizes.
  std::string mp4 = sample::make_mp4(64, 48, 24, 12, 1);
  // Reads a big-endian 32-bit value at the given offset, the byte order MP4 box fields use.
  auto be32 = [&](std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(mp4[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(mp4[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(mp4[at + 2])) << 8) |
           static_cast<unsigned char>(mp4[at + 3]);
  };
  std::vector<std::string> top;
  std::size_t at = 0, mdat_size = 0;
  // Each top-level box starts with its size, which includes the 8-byte size and type header, so
  // stepping by size must land exactly on the file's end.
  while (at + 8 <= mp4.size()) {
    std::size_t size = be32(at);
    ASSERT_GE(size, 8u);
    top.push_back(mp4.substr(at + 4, 4));
    if (top.back() == "mdat") mdat_size = size - 8;
    at += size;
  }
  EXPECT_EQ(at, mp4.size());
  EXPECT_EQ(top, (std::vector<std::string>{"ftyp", "moov", "mdat"}));
  // In stsz the count sits 12 bytes past the type (after version/flags and the uniform sample
  // size) and the per-sample sizes follow from offset 16.
  auto stsz = mp4.find("stsz");
  ASSERT_NE(stsz, std::string::npos);
  ASSERT_EQ(be32(stsz + 12), 24u);
  std::size_t total = 0;
  for (std::size_t i = 0; i < 24; ++i) total += be32(stsz + 16 + 4 * i);
  EXPECT_EQ(total, mdat_size);
  auto stco = mp4.find("stco");
  // stco's first chunk offset, 12 bytes past its type, must point at the mdat payload, so the four
  // bytes before it read "mdat".
  EXPECT_EQ(mp4.substr(be32(stco + 12) - 4, 4), "mdat");
  auto avcc = mp4.find("avcC");
  ASSERT_NE(avcc, std::string::npos);
  EXPECT_EQ(static_cast<unsigned char>(mp4[avcc + 5]), 66);  // Baseline
  EXPECT_EQ(mp4[avcc + 11] & 0x1f, 7);                       // the SPS follows
  // Each sample is one IDR slice; no start code may appear inside a NAL unit.
  std::size_t mdat = be32(stco + 12);
  // The first sample starts with a 4-byte length, so the byte after it is the NAL header, whose
  // low five bits give type 5.
  EXPECT_EQ(mp4[mdat + 4] & 0x1f, 5);
  EXPECT_EQ(mp4.find(std::string("\0\0\1", 3), mdat), std::string::npos);
}

// Shares one server and one set of sample rows across all tests in the suite through static
// members.
class Blobs : public ::testing::Test {
 protected:
  // ASSERT in a static setup only returns from this function, so a failure here makes the tests
  // fail on their own checks; the ready poll waits up to 1200 × 50 ms = 60 s.
  static void SetUpTestSuite() {
    server_ = new ServerProcess(ServerProcess::Launch{.sample_data = true});
    ASSERT_TRUE(server_->wait_started());
    for (int i = 0; i < 1200; ++i) {
      auto r = server_->client().Get("/api/v1/connections/ready");
      // Parsing without exceptions lets a body that is not JSON count as not ready instead of
      // aborting the poll.
      if (r && Json::parse(r->body, nullptr, false)["data"]["ready"] == true) break;
      std::this_thread::sleep_for(50ms);
    }
    auto list = Json::parse(server_->client().Get("/api/v1/connections")->body);
    ASSERT_EQ(list["data"].size(), 1u);
    demo_ = list["data"][0]["id"];
    auto r = server_->client().Get("/api/v1/tables/media_assets/preview?project=demo",
                                   httplib::Headers{{"X-Connection-Id", demo_}});
    ASSERT_TRUE(r);
    rows_ = Json::parse(r->body)["data"]["rows"];
    ASSERT_GT(rows_.size(), 20u);
  }
  // Deleting the server here ends the process shared by the suite.
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  static httplib::Result get(const std::string& path, const httplib::Headers& headers = {}) {
    return server_->client().Get(path, headers);
  }
  // The reference is percent-encoded because it contains ':' and '/'; extra is appended as given,
  // so callers must encode what they pass in it.
  static std::string url(const std::string& kind, const std::string& ref,
                         const std::string& connection, const std::string& extra = "") {
    return "/api/v1/blob/" + kind + "?ref=" + httplib::detail::encode_query_param(ref) +
           "&connectionId=" + connection + extra;
  }
  // The first sample row whose MIME type is `mime`.
  static const Json& row_of(const std::string& mime) {
    // Returns a shared static null value when no row has the type, which callers check with
    // is_null.
    for (const auto& r : rows_)
      if (r["mime_type"] == mime) return r;
    static Json none;
    return none;
  }
  // Returns an empty string when the request fails or the answer has no id.
  static std::string create_connection(const std::string& endpoint, const std::string& project) {
    auto r = server_->client().Post("/api/v1/connections",
                                    Json{{"name", endpoint},
                                         {"endpoint", endpoint},
                                         {"project", project},
                                         {"accessKeyId", "id"},
                                         {"accessKeySecret", "secret"}}
                                        .dump(),
                                    "application/json");
    return r ? Json::parse(r->body)["data"].value("id", "") : "";
  }

  static inline ServerProcess* server_ = nullptr;
  static inline std::string demo_;
  static inline Json rows_;
};

// For each of four media types, preview serves the stored bytes inline with range support and
// nosniff, and download serves them as an attachment. The expected download header repeats the
// file name unchanged in both forms, which holds only for names that need no escaping.
TEST_F(Blobs, PreviewAndDownloadServeTheStoredBytes) {
  for (const char* mime : {"image/png", "application/pdf", "audio/wav", "video/mp4"}) {
    SCOPED_TRACE(mime);
    const Json& row = row_of(mime);
    ASSERT_FALSE(row.is_null());
    std::string bytes = from_hex_literal(row["content"]);
    std::string ref = row["content_blob"];

    auto preview = get(url("preview", ref, demo_));
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->status, 200) << preview->body.substr(0, 200);
    EXPECT_EQ(preview->get_header_value("Content-Type"), mime);
    EXPECT_EQ(preview->body, bytes);
    EXPECT_EQ(preview->get_header_value("Accept-Ranges"), "bytes");
    EXPECT_EQ(preview->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(preview->get_header_value("Content-Disposition").rfind("inline;", 0), 0u);

    auto download = get(url("download", ref, demo_));
    ASSERT_TRUE(download);
    EXPECT_EQ(download->status, 200);
    EXPECT_EQ(download->body, bytes);
    std::string name = row["file_name"];
    EXPECT_EQ(download->get_header_value("Content-Disposition"),
              "attachment; filename=\"" + name + "\"; filename*=UTF-8''" + name);
  }
}

TEST_F(Blobs, ClientChoicesOfTypeAndNameAreApplied) {
  const Json& row = row_of("image/png");
  std::string ref = row["content_blob"];
  // A client-supplied mimeType replaces the stored type when it is a plain type/subtype.
  auto as_octets = get(url("preview", ref, demo_, "&mimeType=application/octet-stream"));
  EXPECT_EQ(as_octets->get_header_value("Content-Type"), "application/octet-stream");
  // A type that would add parameters or headers falls back to the stored one.
  auto odd = get(url("preview", ref, demo_, "&mimeType=text%2Fhtml%3B%20charset%3Dutf-7"));
  // The requested type carries a charset parameter, so the stored image/png is served instead.
  EXPECT_EQ(odd->get_header_value("Content-Type"), "image/png");
  // The requested name is one 3-byte UTF-8 character, two quotes, x and ".png", so the fallback
  // becomes "____x_.png": three underscores for the character's bytes and one for each quote.
  auto named = get(url("download", ref, demo_, "&filename=%E5%9B%BE%22x%22.png"));
  // (The client library decodes percent escapes in header values, so only the plain part is
  // compared here; the encoding itself is checked above.)
  EXPECT_EQ(named->get_header_value("Content-Disposition")
                .rfind("attachment; filename=\"____x_.png\"; filename*=UTF-8''", 0),
            0u);
  // The connection may come as the header the other calls use.
  auto by_header = get("/api/v1/blob/preview?ref=" + httplib::detail::encode_query_param(ref),
                       {{"X-Connection-Id", demo_}});
  // Passing the connection as the X-Connection-Id header instead of the query works as well.
  EXPECT_EQ(by_header->status, 200);
}

TEST_F(Blobs, RangeRequestsServeParts) {
  const Json& row = row_of("video/mp4");
  std::string bytes = from_hex_literal(row["content"]);
  std::string ref = row["content_blob"];
  std::string total = std::to_string(bytes.size());
  struct Case {
    std::string range;
    int status;
    std::string content_range;
    std::string body;
  };
  const Case cases[] = {
      {"bytes=0-7", 206, "bytes 0-7/" + total, bytes.substr(0, 8)},
      {"bytes=100-", 206, "bytes 100-" + std::to_string(bytes.size() - 1) + "/" + total,
       bytes.substr(100)},
      {"bytes=-16", 206,
       "bytes " + std::to_string(bytes.size() - 16) + "-" + std::to_string(bytes.size() - 1) + "/" +
           total,
       bytes.substr(bytes.size() - 16)},
      {"bytes=" + total + "-", 416, "bytes */" + total, ""},
      // Several ranges at once are not served as multipart: the whole object answers instead.
      {"bytes=0-1,5-6", 200, "", bytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto r = get(url("preview", ref, demo_), {{"Range", c.range}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->get_header_value("Content-Range"), c.content_range);
    // A 416 answer carries no body or type to compare.
    if (c.status != 416) {
      EXPECT_EQ(r->body, c.body);
      EXPECT_EQ(r->get_header_value("Content-Type"), "video/mp4");
    }
  }
}

TEST_F(Blobs, ForeignAndMalformedReferencesAreRefused) {
  std::string ref = row_of("image/png")["content_blob"];
  // The id is everything after the reference's last '/'.
  std::string id = ref.substr(ref.rfind('/') + 1);
  // Another warehouse with a project of the same name, and another project.
  std::string other_wh = create_connection("local://elsewhere", "demo");
  // Both new connections differ from the demo connection, the first in endpoint with the same
  // project name and the second in project; either must be refused access to the demo blob.
  std::string other_project = create_connection("local://demo", "second");
  ASSERT_FALSE(other_wh.empty());
  ASSERT_FALSE(other_project.empty());
  struct Case {
    std::string ref;
    std::string connection;
    int status;
  };
  // A foreign connection gives 403, a well-formed unknown id 404, traversal or malformed
  // references 400, a missing connection 400 and an unknown connection 404.
  const Case cases[] = {
      {ref, other_wh, 403},
      {ref, other_project, 403},
      {"vexa-blob://demo/demo/" + std::string(32, 'f'), demo_, 404},
      {"vexa-blob://demo/demo/../../../dravik.db", demo_, 400},
      {"vexa-blob://demo/demo/" + id + "/../../default.db", demo_, 400},
      {"../../dravik.db", demo_, 400},
      {"/etc/passwd", demo_, 400},
      {"", demo_, 400},
      {ref, "", 400},
      {ref, "no-such-connection", 404},
  };
  // Preview and download must fail alike with a JSON body holding success false and a non-empty
  // message, and must send no Content-Disposition.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref + " via " + c.connection);
    for (const char* kind : {"preview", "download"}) {
      auto r = get(url(kind, c.ref, c.connection));
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, c.status);
      Json body = Json::parse(r->body, nullptr, false);
      EXPECT_EQ(body["success"], false) << r->body;
      EXPECT_FALSE(body["message"].get<std::string>().empty());
      EXPECT_EQ(r->get_header_value("Content-Disposition"), "");
    }
  }
  // The refusal for another warehouse's blob must say so in its message.
  EXPECT_NE(
      Json::parse(get(url("preview", ref, other_wh))->body)["message"].get<std::string>().find(
          "another"),
      std::string::npos);
}

}  // namespace
}  // namespace dravik::test
