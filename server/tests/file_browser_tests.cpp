/*
 * Drives the file browser API end to end against a spawned server, from volume creation through
 * uploads, paging, renames, deletes, restarts and the read-only WebDAV view. The fixture first
 * creates a local connection named "Local" and the volume fs_docs, and keeps the connection id in
 * conn. Its helpers call, list, entry, upload and wait then add that id and the project "files" to
 * each request. Uploads run as tasks, so a test that uploads must poll wait before it looks at
 * entries. The last test calls the path, name and WebDAV helpers directly, without a server.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api_call.h"
#include "filebrowser/volumes.h"
#include "server_process.h"
#include "webdav/dav.h"

namespace dravik::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string kBase = "/api/v1/file-browser";

// Percent-encodes a value for a query string, slashes included, so "reports/2024" goes out as
// "reports%2F2024" and spaces or NUL bytes reach the server intact.
std::string q(const std::string& s) { return httplib::detail::encode_query_param(s); }

// A server with one local connection and a volume fs_docs in its project.
class FileBrowserApi : public ::testing::Test {
 protected:
  // The connection has to exist before create-root, because the volume is created inside its
  // project. A failed ASSERT here skips the test body.
  void SetUp() override {
    start();
    auto created = api_call(*server, "POST", "/api/v1/connections",
                            Json{{"name", "Local"},
                                 {"endpoint", "local://wh"},
                                 {"project", "files"},
                                 {"accessKeyId", "id"},
                                 {"accessKeySecret", "secret"}}
                                .dump());
    ASSERT_TRUE(created.ok()) << created.raw;
    // Every later request carries this id, through api_call or the X-Connection-Id header in
    // upload.
    conn = created.data()["id"];
    auto root = call("POST", "/create-root",
                     Json{{"connectionId", conn}, {"project", "files"}, {"storeName", "docs"}});
    ASSERT_TRUE(root.ok()) << root.raw;
  }

  // Replacing server destroys the previous process. An empty optional leaves the choice of data
  // directory to ServerProcess. The restart test passes a copied directory here instead.
  void start(std::optional<fs::path> dir = std::nullopt) {
    ServerProcess::Launch launch;
    launch.data_dir = dir;
    server = std::make_unique<ServerProcess>(launch);
    ASSERT_TRUE(server->wait_started());
  }

  // A null body is sent as an empty string, which is what GET and DELETE requests need.
  Answer call(const std::string& method, const std::string& path, const Json& body = nullptr) {
    return api_call(*server, method, kBase + path, body.is_null() ? "" : body.dump(), conn);
  }

  // Starts with '&', so it can be appended after the query parameters a path already has.
  std::string ctx() const { return "&connectionId=" + q(conn) + "&project=files"; }

  Answer list(const std::string& parent, const std::string& extra = "") {
    return call("GET", "/entries?rootId=fs_docs&parentPath=" + q(parent) + ctx() + extra);
  }

  // A single page of up to 1000 entries covers every folder these tests build. Returns null when
  // the name is not on that page, which the tests use to check that an entry is gone.
  Json entry(const std::string& parent, const std::string& name) {
    auto page = list(parent, "&pageSize=1000");
    for (const auto& e : page.data()["entries"])
      if (e["name"] == name) return e;
    return nullptr;
  }

  // Posts files as the workbench does: a manifest and one "files" part per file.
  Answer upload(const std::string& parent,
                const std::vector<std::pair<std::string, std::string>>& files,
                const std::string& on_conflict = "") {
    // The manifest ties each relativePath to the files part with the same index. The part itself
    // carries only the last segment as its filename, so "2024/q1/a.txt" is sent as "a.txt" and the
    // folders come from the manifest alone.
    Json manifest{{"rootId", "fs_docs"},
                  {"parentPath", parent},
                  {"connectionId", conn},
                  {"project", "files"},
                  {"entries", Json::array()}};
    if (!on_conflict.empty()) manifest["onConflict"] = on_conflict;
    httplib::MultipartFormDataItems items{{"manifest", manifest.dump(), "", ""}};
    for (std::size_t i = 0; i < files.size(); ++i) {
      manifest["entries"].push_back({{"relativePath", files[i].first}, {"index", i}});
      auto slash = files[i].first.rfind('/');
      items.push_back(
          {"files", files[i].second,
           slash == std::string::npos ? files[i].first : files[i].first.substr(slash + 1),
           "text/plain"});
    }
    // items[0] was filled before the loop added the entries, so it is rewritten with the complete
    // manifest.
    items[0].content = manifest.dump();
    auto client = server->client();
    // Multipart bodies bypass api_call, so the Answer is filled in by hand. It stays
    // default-constructed when no response arrives.
    auto r = client.Post(kBase + "/upload", {{"X-Connection-Id", conn}}, items);
    Answer a;
    if (!r) return a;
    a.status = r->status;
    a.raw = r->body;
    // Parsing does not throw; a body that is not JSON becomes a discarded value.
    a.body = Json::parse(r->body, nullptr, false);
    return a;
  }

  // Polls until the task ends.
  Json wait(const std::string& task) {
    // Up to 200 polls 50 ms apart, about ten seconds in all. Returns the error body when the
    // status call fails, the task data once it leaves "running", and null on timeout.
    for (int i = 0; i < 200; ++i) {
      auto s = call("GET", "/upload-status?taskId=" + q(task));
      if (!s.ok()) return s.body;
      if (s.data()["status"] != "running") return s.data();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
  }

  // Declared first, so that the servers stop before their directories go.
  std::vector<std::unique_ptr<TempDir>> keep_;
  std::unique_ptr<ServerProcess> server;
  std::string conn;
};

// Each step builds on the one before, so the order of the checks matters.
TEST_F(FileBrowserApi, AVolumesLifeFromFoldersToUploadsRenameAndDelete) {
  auto roots = call("GET", "/roots?connectionId=" + q(conn) + "&project=files");
  ASSERT_TRUE(roots.ok()) << roots.raw;
  ASSERT_EQ(roots.data().size(), 1u);
  EXPECT_EQ(roots.data()[0]["rootId"], "fs_docs");
  EXPECT_EQ(roots.data()[0]["mode"], "append");

  ASSERT_TRUE(call("POST", "/mkdir",
                   {{"rootId", "fs_docs"},
                    {"path", "reports"},
                    {"connectionId", conn},
                    {"project", "files"}})
                  .ok());
  // A second mkdir of the same path conflicts. A missing parent gives 404, because mkdir does not
  // create intermediate folders the way an upload does.
  EXPECT_EQ(call("POST", "/mkdir",
                 {{"rootId", "fs_docs"},
                  {"path", "reports"},
                  {"connectionId", conn},
                  {"project", "files"}})
                .status,
            409);
  EXPECT_EQ(call("POST", "/mkdir",
                 {{"rootId", "fs_docs"},
                  {"path", "missing/child"},
                  {"connectionId", conn},
                  {"project", "files"}})
                .status,
            404);

  // Relative paths make their folders; an empty file is a file too.
  auto up =
      upload("reports", {{"2024/q1/a.txt", "alpha"}, {"2024/b.txt", "bravo"}, {"empty.txt", ""}});
  ASSERT_TRUE(up.ok()) << up.raw;
  auto done = wait(up.data()["taskId"]);
  ASSERT_EQ(done["status"], "completed") << done.dump();
  // The empty file counts as processed. "alpha" is 5 bytes, so its entry reports sizeBytes 5.
  EXPECT_EQ(done["processedFiles"], 3);
  EXPECT_EQ(entry("reports/2024/q1", "a.txt")["sizeBytes"], 5);
  EXPECT_EQ(entry("reports", "empty.txt")["sizeBytes"], 0);

  // The same name again is never overwritten: renamed by default, refused when asked.
  auto again = upload("reports", {{"empty.txt", "x"}});
  // The default conflict handling adds " (1)" before the extension: "empty.txt" becomes "empty
  // (1).txt".
  EXPECT_EQ(wait(again.data()["taskId"])["status"], "completed");
  EXPECT_FALSE(entry("reports", "empty (1).txt").is_null());
  // The upload itself is accepted. The refusal appears only in the task's final status and error.
  auto refused = upload("reports", {{"empty.txt", "y"}}, "refuse");
  auto refused_status = wait(refused.data()["taskId"]);
  EXPECT_EQ(refused_status["status"], "failed");
  EXPECT_NE(refused_status["error"].get<std::string>().find("already exists"), std::string::npos);

  // Folders first, then files, each by name.
  auto page = list("reports");
  ASSERT_TRUE(page.ok());
  std::vector<std::string> names;
  for (const auto& e : page.data()["entries"]) names.push_back(e["name"]);
  // "empty (1).txt" sorts before "empty.txt" because a space (0x20) comes before '.' (0x2E) byte
  // by byte.
  EXPECT_EQ(names, (std::vector<std::string>{"2024", "empty (1).txt", "empty.txt"}));

  // The bytes are the blob store's: resolve and read them back.
  auto ref =
      call("GET", "/resolve-blob-ref?rootId=fs_docs&path=" + q("reports/2024/q1/a.txt") + ctx());
  // The path resolves to a blob reference, and the bytes are then fetched from the blob download
  // endpoint, which takes the connection as a query parameter.
  ASSERT_TRUE(ref.ok()) << ref.raw;
  auto client = server->client();
  auto bytes = client.Get("/api/v1/blob/download?ref=" + q(ref.data()["blobRef"]) +
                          "&connectionId=" + q(conn));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->body, "alpha");

  // Renaming a folder moves everything below it in one go.
  auto folder = entry("reports", "2024");
  // Rename sends the folder's version as entry read it. The server compares it to detect
  // concurrent changes.
  auto renamed = call("PUT", "/rename",
                      {{"rootId", "fs_docs"},
                       {"oldPath", "reports/2024"},
                       {"newPath", "reports/archive"},
                       {"version", folder["version"]},
                       {"connectionId", conn},
                       {"project", "files"}});
  ASSERT_TRUE(renamed.ok()) << renamed.raw;
  // Child paths are rewritten under the new folder name, and the old folder no longer lists.
  EXPECT_EQ(entry("reports/archive/q1", "a.txt")["path"], "reports/archive/q1/a.txt");
  EXPECT_EQ(list("reports/2024").status, 404);

  // The version read before the rename is stale now.
  auto stale = call("PUT", "/rename",
                    {{"rootId", "fs_docs"},
                     {"oldPath", "reports/archive"},
                     {"newPath", "reports/x"},
                     {"version", folder["version"]},
                     {"connectionId", conn},
                     {"project", "files"}});
  // The rename changed the folder's version, so the old value is refused with a hint to refresh.
  EXPECT_EQ(stale.status, 409);
  EXPECT_NE(stale.message().find("Refresh"), std::string::npos);
  // A folder cannot go into itself.
  auto current = entry("reports", "archive");
  // The version is current, so 400 can only come from the new path lying inside the old one.
  EXPECT_EQ(call("PUT", "/rename",
                 {{"rootId", "fs_docs"},
                  {"oldPath", "reports/archive"},
                  {"newPath", "reports/archive/q1/deeper"},
                  {"version", current["version"]},
                  {"connectionId", conn},
                  {"project", "files"}})
                .status,
            400);

  // Deleting a folder deletes everything below it.
  auto del = call("DELETE", "/delete?rootId=fs_docs&path=reports%2Farchive&version=" +
                                std::to_string(current["version"].get<int>()) + ctx());
  ASSERT_TRUE(del.ok()) << del.raw;
  EXPECT_TRUE(entry("reports", "archive").is_null());
  EXPECT_EQ(list("reports/archive/q1").status, 404);
  // The blob reference no longer resolves once its entry is deleted.
  EXPECT_EQ(
      call("GET", "/resolve-blob-ref?rootId=fs_docs&path=" + q("reports/archive/q1/a.txt") + ctx())
          .status,
      404);
}

// Five folders and seven files at pageSize 4 give three pages: d0–d3, then d4 f0 f1 f2, then
// f3–f6. The names have a single digit, so name order matches number order.
TEST_F(FileBrowserApi, PagesAreKeysetOrderedFoldersFirst) {
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(call("POST", "/mkdir",
                     {{"rootId", "fs_docs"},
                      {"path", "d" + std::to_string(i)},
                      {"connectionId", conn},
                      {"project", "files"}})
                    .ok());
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 7; ++i) files.push_back({"f" + std::to_string(i) + ".txt", "x"});
  ASSERT_EQ(wait(upload("", files).data()["taskId"])["status"], "completed");

  std::vector<std::string> seen;
  std::string cursor;
  // Capped at ten pages, so a cursor that never ends fails the comparison instead of looping
  // forever.
  for (int pages = 0; pages < 10; ++pages) {
    auto page = list("", "&pageSize=4" + cursor);
    ASSERT_TRUE(page.ok()) << page.raw;
    for (const auto& e : page.data()["entries"]) seen.push_back(e["name"]);
    if (!page.data()["hasMore"].get<bool>()) break;
    const auto& next = page.data()["nextCursor"];
    // The next page starts after the entry type and name taken from nextCursor, not after an
    // offset.
    cursor = "&afterEntryType=" + next["afterEntryType"].get<std::string>() +
             "&afterName=" + q(next["afterName"]);
  }
  std::vector<std::string> expected = {"d0", "d1", "d2", "d3", "d4"};
  for (int i = 0; i < 7; ++i) expected.push_back("f" + std::to_string(i) + ".txt");
  EXPECT_EQ(seen, expected);
}

TEST_F(FileBrowserApi, RefusesBadNamesAndPathsEverywhere) {
  // The std::string(ptr, 5) constructor keeps the embedded NUL. The last name is 256 characters
  // long, one more than check_entry_name accepts.
  const std::string bad[] = {
      "..", ".", "a/../b", std::string("nul\0x", 5), "tab\tname", std::string(256, 'n')};
  for (const auto& name : bad) {
    SCOPED_TRACE(name);
    EXPECT_EQ(
        call("POST", "/mkdir",
             {{"rootId", "fs_docs"}, {"path", name}, {"connectionId", conn}, {"project", "files"}})
            .status,
        400);
    // The same names are refused as a listing parent and as an upload path. The upload is refused
    // with 400 before any task starts.
    EXPECT_EQ(list(name).status, 400);
    auto up = upload("", {{name, "x"}});
    EXPECT_EQ(up.status, 400) << up.raw;
  }
  // Traversal is refused even when the relative path begins with a valid folder segment.
  EXPECT_EQ(upload("", {{"../../etc/passwd", "x"}}).status, 400);
  EXPECT_EQ(upload("", {{"ok/../../x", "x"}}).status, 400);
  // An invalid root id is a 400, while a well-formed but unknown one is a 404.
  EXPECT_EQ(call("GET", "/entries?rootId=" + q("../default") + "&parentPath=" + ctx()).status, 400);
  EXPECT_EQ(call("GET", "/entries?rootId=fs_nope&parentPath=" + ctx()).status, 404);
  // Volume names: a lower-case letter first, then at most 63 of [a-z0-9_].
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {{"my_files", true},
               {"9files", false},
               {"My", false},
               {"a-b", false},
               {std::string(64, 'a'), true},
               {std::string(65, 'a'), false},
               {"", false}};
  // A 64-character name is one letter plus 63 more, so it passes; 65 fails. storeName "docs" maps
  // to the existing fs_docs, which is why recreating it conflicts.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = call("POST", "/create-root",
                  {{"connectionId", conn}, {"project", "files"}, {"storeName", c.name}});
    EXPECT_EQ(r.ok(), c.ok) << r.raw;
  }
  EXPECT_EQ(call("POST", "/create-root",
                 {{"connectionId", conn}, {"project", "files"}, {"storeName", "docs"}})
                .status,
            409);
}

// Eight threads rename the same folder with the same version at once.
TEST_F(FileBrowserApi, RacingRenamesOfOneVersionLetOneWin) {
  ASSERT_TRUE(
      call("POST", "/mkdir",
           {{"rootId", "fs_docs"}, {"path", "race"}, {"connectionId", conn}, {"project", "files"}})
          .ok());
  auto version = entry("", "race")["version"];
  std::vector<int> statuses(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // Each thread writes only its own slot of statuses, so the results need no lock.
      statuses[i] = call("PUT", "/rename",
                         {{"rootId", "fs_docs"},
                          {"oldPath", "race"},
                          {"newPath", "race" + std::to_string(i)},
                          {"version", version},
                          {"connectionId", conn},
                          {"project", "files"}})
                        .status;
    });
  for (auto& t : threads) t.join();
  int won = 0, lost = 0;
  // Losers may see 404 (the folder has already moved) or 409 (stale version), depending on timing.
  // Any other status counts toward neither total, so the lost count falls short of 7.
  for (int s : statuses) (s == 200 ? won : lost) += (s == 200 || s == 404 || s == 409) ? 1 : 0;
  EXPECT_EQ(won, 1);
  EXPECT_EQ(lost, 7);
}

TEST_F(FileBrowserApi, ACutOffUploadLeavesNothingAndTasksExpireWithARestart) {
  // The body stops halfway: no task, no entry.
  auto client = server->client();
  // The body is written by hand: one part header, then filler, with no manifest and no closing
  // boundary.
  std::string boundary = "----korvane-test";
  std::string head = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"half.bin\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n";
  // The declared length promises about a million bytes after the header, but the provider stops
  // after roughly 200,000. The body can therefore never complete.
  const std::size_t declared = head.size() + 1'000'000;
  std::size_t sent = 0;
  auto r = client.Post(
      kBase + "/upload", {{"X-Connection-Id", conn}}, declared,
      [&](std::size_t, std::size_t, httplib::DataSink& sink) {
        // The first call sends the part header. Each later call sends 50,000 bytes until more than
        // 200,000 have gone out.
        if (sent == 0) {
          sink.write(head.data(), head.size());
          sent += head.size();
          return true;
        }
        if (sent > 200'000) return false;  // the client gives up midway
        std::string chunk(50'000, 'z');
        sink.write(chunk.data(), chunk.size());
        sent += chunk.size();
        return true;
      },
      "multipart/form-data; boundary=" + boundary);
  // Either no response at all or any non-200 status passes.
  EXPECT_FALSE(r && r->status == 200);
  EXPECT_TRUE(list("").data()["entries"].empty());
  // The server notices the cut only once the connection closes, so its clean-up may trail.
  // Files the server removes while they are counted end the count with an error: count again.
  auto count_spooled = [&]() -> std::optional<std::size_t> {
    std::error_code ec;
    std::size_t n = 0;
    // Counts the regular files in the upload spool under the data directory. A missing directory
    // counts as zero.
    const fs::path spool = server->data_dir() / "file-browser-uploads";
    if (!fs::exists(spool, ec) && !ec) return 0;
    fs::recursive_directory_iterator it(spool, ec);
    // The non-throwing increment stops at the first error, and the lambda then returns nullopt so
    // the next poll can try again.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      n += it->is_regular_file(ec) ? 1 : 0;
    if (ec) return std::nullopt;
    return n;
  };
  std::optional<std::size_t> spooled;
  // Up to 100 polls 50 ms apart, about five seconds, for the spool to empty.
  for (int i = 0; i < 100; ++i) {
    spooled = count_spooled();
    if (spooled == 0u) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(spooled, std::optional<std::size_t>(0));

  auto up = upload("", {{"kept.txt", "kept"}});
  ASSERT_TRUE(up.ok());
  std::string task = up.data()["taskId"];
  ASSERT_EQ(wait(task)["status"], "completed");

  fs::path dir = server->data_dir();
  auto keep = std::make_unique<TempDir>();
  // The data directory is copied while the server still runs, and the new server starts on the
  // copy.
  fs::copy(dir, keep->path() / "data", fs::copy_options::recursive);
  server->stop();
  start(keep->path() / "data");
  auto expired = call("GET", "/upload-status?taskId=" + q(task));
  // The task's status does not survive the restart, while the uploaded entry does.
  EXPECT_EQ(expired.status, 404);
  EXPECT_NE(expired.message().find("not found"), std::string::npos);
  EXPECT_FALSE(entry("", "kept.txt").is_null());
  // Moved into keep_, so the copied directory outlives the restarted server.
  keep_.push_back(std::move(keep));
}

TEST_F(FileBrowserApi, WebDavListsAndServesVolumesReadOnly) {
  ASSERT_TRUE(call("POST", "/mkdir",
                   {{"rootId", "fs_docs"},
                    {"path", "Ordner mit Leerzeichen"},
                    {"connectionId", conn},
                    {"project", "files"}})
                  .ok());
  ASSERT_EQ(wait(upload("Ordner mit Leerzeichen", {{"digits.txt", "0123456789"}})
                     .data()["taskId"])["status"],
            "completed");
  auto client = server->client();

  // OPTIONS advertises WebDAV class 1.
  auto options = client.Options("/dav/");
  ASSERT_TRUE(options);
  EXPECT_EQ(options->get_header_value("DAV"), "1");

  // Builds the request by hand, since PROPFIND has no convenience method on the client. Depth is
  // added after any extra headers.
  auto propfind = [&](const std::string& path, const std::string& depth,
                      httplib::Headers extra = {}) {
    httplib::Request req;
    req.method = "PROPFIND";
    req.path = path;
    req.headers = extra;
    req.headers.emplace("Depth", depth);
    return client.send(req);
  };
  // The DAV root lists each connection by name, so the fixture's "Local" appears as /dav/Local/.
  auto root = propfind("/dav/", "1");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 207);
  EXPECT_NE(root->body.find("<D:href>/dav/Local/</D:href>"), std::string::npos) << root->body;

  auto volume = propfind("/dav/Local/fs_docs/", "1");
  ASSERT_TRUE(volume);
  EXPECT_EQ(volume->status, 207);
  // The spaces in the folder name come back percent-encoded as %20 in the href.
  EXPECT_NE(volume->body.find("/dav/Local/fs_docs/Ordner%20mit%20Leerzeichen/"), std::string::npos)
      << volume->body;

  // Depth 0 on a file returns that file alone. Its content length is the 10 uploaded digits.
  auto file = propfind("/dav/Local/fs_docs/Ordner%20mit%20Leerzeichen/digits.txt", "0");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 207);
  EXPECT_NE(file->body.find("<D:getcontentlength>10</D:getcontentlength>"), std::string::npos);
  // A depth of infinity is refused with 403, and an unknown path gives 404.
  EXPECT_EQ(propfind("/dav/Local/", "infinity")->status, 403);
  EXPECT_EQ(propfind("/dav/Local/fs_docs/nothing", "0")->status, 404);

  // Range bytes=2-5 is inclusive, so it returns the four bytes "2345" with status 206.
  auto ranged = client.Get("/dav/Local/fs_docs/Ordner%20mit%20Leerzeichen/digits.txt",
                           {{"Range", "bytes=2-5"}});
  ASSERT_TRUE(ranged);
  EXPECT_EQ(ranged->status, 206);
  EXPECT_EQ(ranged->body, "2345");
  // HEAD reports the full 10-byte length without a body.
  auto head = client.Head("/dav/Local/fs_docs/Ordner%20mit%20Leerzeichen/digits.txt");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), "10");

  // Read-only, and only for this machine's names and allowed pages.
  httplib::Request mkcol;
  // Write methods such as MKCOL and PUT are answered with 405.
  mkcol.method = "MKCOL";
  mkcol.path = "/dav/Local/fs_docs/new";
  auto refused = client.send(mkcol);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 405);
  EXPECT_EQ(client.Put("/dav/Local/fs_docs/x.txt", "x", "text/plain")->status, 405);
  // A foreign Host or Origin gets 403, on plain GETs as well as on PROPFIND.
  EXPECT_EQ(propfind("/dav/", "1", {{"Host", "evil.example:80"}})->status, 403);
  EXPECT_EQ(propfind("/dav/", "1", {{"Origin", "http://evil.example"}})->status, 403);
  EXPECT_EQ(client
                .Get("/dav/Local/fs_docs/Ordner%20mit%20Leerzeichen/digits.txt",
                     {{"Host", "evil.example"}})
                ->status,
            403);
  // Ordinary requests on the same kept-alive connection still work after a PROPFIND.
  EXPECT_EQ(client.Get("/api/v1/health")->status, 200);
}

// The same rules the API enforces, checked through the helpers directly.
TEST(FileBrowserNames, ValidationAndDavHelpers) {
  // Leading and trailing slashes are dropped and repeated slashes collapse, so "/a//b/" becomes
  // "a/b".
  EXPECT_TRUE(filebrowser::normalise_path("/a//b/"));
  EXPECT_EQ(filebrowser::normalise_path("/a//b/").value(), "a/b");
  // DEL (0x7f) and bytes that are not valid UTF-8 are refused.
  EXPECT_FALSE(filebrowser::check_entry_name("a\x7f"));
  EXPECT_FALSE(filebrowser::check_entry_name("\xff\xfe"));
  EXPECT_TRUE(filebrowser::check_entry_name("名前"));
  // 255 copies of a three-byte character, 765 bytes, pass while 256 fail, so the length limit
  // counts characters.
  std::string long_cjk;
  for (int i = 0; i < 255; ++i) long_cjk += "名";
  EXPECT_TRUE(filebrowser::check_entry_name(long_cjk));
  EXPECT_FALSE(filebrowser::check_entry_name(long_cjk + "名"));
  // Space, slash and the UTF-8 bytes of 'ü' (C3 BC) are all percent-encoded.
  EXPECT_EQ(webdav::encode_segment("a b/ü"), "a%20b%2F%C3%BC");
  EXPECT_FALSE(webdav::split_path("a/../b"));
  // An empty Depth header means 1. "infinity" yields an error carrying status 403, the same status
  // PROPFIND returned above.
  EXPECT_EQ(webdav::parse_depth("").value(), 1);
  EXPECT_EQ(webdav::parse_depth("infinity").error().status, 403);
}

}  // namespace
}  // namespace dravik::test
