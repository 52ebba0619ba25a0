/*
 * Tests the storage and workspace HTTP APIs, the version store and the workspace path rules. The
 * StorageApi fixture launches a server on its own data directory and wraps each request. enc
 * percent-encodes query values so non-ASCII text, slashes and NUL bytes reach the server
 * unchanged. Other tests set up state directly with AppDb, SqlFiles and VersionStore before
 * launching a server on that directory, or kill the server repeatedly during a save. The checks
 * cover byte-exact round trips, the shape of the tree, error statuses, path confinement, version
 * numbering and restore, and the read-only generated knowledge paths.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "api_call.h"
#include "server_process.h"
#include "storage/paths.h"
#include "storage/versions.h"
#include "storage/workspace.h"
#include "temp_dir.h"

namespace dravik::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Percent-encodes every byte except ASCII letters, digits and - _ . ~. Because it works byte by
// byte, each UTF-8 byte gets its own escape: a space becomes %20, a slash %2F and a NUL byte %00.
std::string enc(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble first, then low nibble. For example 0xF0 gives F then 0.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Each test gets its own server with default launch options. sql_dir is taken from the running
// server's data directory.
class StorageApi : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ServerProcess>(ServerProcess::Launch{});
    ASSERT_TRUE(server_->wait_started()) << server_->stderr_text();
  }
  // An empty body is passed along as it is, which the GET and DELETE cases rely on.
  Answer call(const std::string& method, const std::string& path, const std::string& body = "") {
    return api_call(*server_, method, path, body);
  }
  Answer get(const std::string& path) { return call("GET", path); }
  Answer post(const std::string& path, const Json& body) { return call("POST", path, body.dump()); }
  Answer del(const std::string& path) { return call("DELETE", path); }
  Answer save(const std::string& path, const std::string& content) {
    return post("/api/v1/storage/files/save", {{"path", path}, {"content", content}});
  }
  Answer content(const std::string& path) {
    return get("/api/v1/storage/files/content?path=" + enc(path));
  }
  fs::path sql_dir() const { return server_->data_dir() / "sql"; }

  std::unique_ptr<ServerProcess> server_;
};

// Linear search of a node's children by name. Returns nullptr when there is no match, so a caller
// that chains lookups must know each level exists.
const Json* find_child(const Json& node, const std::string& name) {
  for (const auto& c : node["children"])
    if (c["name"] == name) return &c;
  return nullptr;
}

TEST_F(StorageApi, SqlDirectoryIsARealFolderUnderTheDataDirectory) {
  auto dir = get("/api/v1/storage/sql-directory");
  ASSERT_TRUE(dir.ok()) << dir.raw;
  // The reported directory is the sql folder under the data directory, and it already exists
  // before any save.
  EXPECT_EQ(fs::path(dir.body["data"].get<std::string>()), sql_dir());
  EXPECT_TRUE(fs::is_directory(sql_dir()));
  auto tree = get("/api/v1/storage/files/tree");
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(tree.body["data"]["type"], "folder");
  EXPECT_EQ(tree.body["data"]["path"], "");
  // A fresh root is a folder with an empty relative path and no children.
  EXPECT_EQ(tree.body["data"]["children"], Json::array());
}

TEST_F(StorageApi, FilesAndFoldersRoundTripByteForByte) {
  struct Case {
    std::string folder, name, content;
  };
  // The cases cover non-ASCII and emoji names, CRLF line endings and blank lines, empty content,
  // three nested folders made in one request, and an uppercase extension.
  const std::vector<Case> cases = {
      {"", "plain.sql", "SELECT 1;\n"},
      {"报表", "月度汇总.sql", "-- 中文注释\nSELECT '数据' AS 列;\n"},
      {"emoji 🚀", "rocket 🚀.sql", "SELECT '🚀🔥' AS fire;"},
      {"", "windows.sql", "SELECT 1;\r\nSELECT 2;\r\n\r\n"},
      {"", "empty.sql", ""},
      {"deep/er/still", "x.SQL", "SELECT\t'tab';"},
  };
  for (const auto& c : cases) {
    if (!c.folder.empty()) {
      auto made = post("/api/v1/storage/folders", {{"path", c.folder}});
      ASSERT_TRUE(made.ok()) << c.folder << ": " << made.raw;
    }
    const std::string path = c.folder.empty() ? c.name : c.folder + "/" + c.name;
    ASSERT_TRUE(save(path, c.content).ok()) << path;
    auto back = content(path);
    ASSERT_TRUE(back.ok()) << path << ": " << back.raw;
    EXPECT_EQ(back.body["data"], c.content) << path;
    // Other tools see the same bytes.
    EXPECT_EQ(read_file(sql_dir() / fs::u8path(path)), c.content) << path;
  }

  auto tree = get("/api/v1/storage/files/tree");
  ASSERT_TRUE(tree.ok());
  const Json& root = tree.body["data"];
  // Folders first, then files, each by name.
  ASSERT_GE(root["children"].size(), 4u);
  EXPECT_EQ(root["children"][0]["type"], "folder");
  const Json* report = find_child(root, "报表");
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->at("path"), "报表");
  const Json& file = report->at("children")[0];
  EXPECT_EQ(file["name"], "月度汇总.sql");
  EXPECT_EQ(file["path"], "报表/月度汇总.sql");
  EXPECT_EQ(file["type"], "file");
  // Size counts bytes, not characters, because the content is multi-byte UTF-8.
  EXPECT_EQ(file["size"], cases[1].content.size());
  // lastModified is in milliseconds since the epoch. The bound rejects a value in seconds and
  // rejects zero.
  EXPECT_GT(file["lastModified"].get<std::int64_t>(), 1'600'000'000'000);
  const Json* crlf = find_child(root, "windows.sql");
  ASSERT_NE(crlf, nullptr);
  // The CR bytes are kept, so the size includes each \r.
  EXPECT_EQ(crlf->at("size"), cases[3].content.size());
  // The chained lookups dereference without checks and rely on every level having been created
  // above.
  const Json* deep =
      find_child(*find_child(*find_child(*find_child(root, "deep"), "er"), "still"), "x.SQL");
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(deep->at("path"), "deep/er/still/x.SQL");

  // Saving over a file replaces it whole.
  ASSERT_TRUE(save("plain.sql", "SELECT 2;").ok());
  EXPECT_EQ(content("plain.sql").body["data"], "SELECT 2;");

  // Deleting a file, then a folder with everything inside.
  ASSERT_TRUE(del("/api/v1/storage/files?path=" + enc("emoji 🚀/rocket 🚀.sql")).ok());
  EXPECT_FALSE(fs::exists(sql_dir() / fs::u8path("emoji 🚀/rocket 🚀.sql")));
  EXPECT_EQ(content("emoji 🚀/rocket 🚀.sql").status, 404);
  // Deleting deep also removes er, still and x.SQL, while the sibling folder and its file stay.
  ASSERT_TRUE(del("/api/v1/storage/folders?path=" + enc("deep")).ok());
  EXPECT_FALSE(fs::exists(sql_dir() / "deep"));
  EXPECT_TRUE(fs::exists(sql_dir() / fs::u8path("报表/月度汇总.sql")));
}

TEST_F(StorageApi, MissingAndConflictingEntriesAreClearErrors) {
  struct Case {
    std::string method, path;
    Json body;
    int status;
  };
  // These entries exist only so the table below can hit name conflicts.
  ASSERT_TRUE(post("/api/v1/storage/folders", {{"path", "taken"}}).ok());
  ASSERT_TRUE(save("file.sql", "x").ok());
  // Each row pairs a request with its expected status: 404 for an absent entry; 409 for a name
  // already used by a folder or a file; 400 for a missing or non-string path, a non-.sql or hidden
  // name, or a non-numeric version id.
  const std::vector<Case> cases = {
      {"GET", "/api/v1/storage/files/content?path=nope.sql", nullptr, 404},
      {"DELETE", "/api/v1/storage/files?path=nope.sql", nullptr, 404},
      {"DELETE", "/api/v1/storage/folders?path=nope", nullptr, 404},
      {"POST", "/api/v1/storage/folders", {{"path", "taken"}}, 409},
      {"POST", "/api/v1/storage/folders", {{"path", "file.sql"}}, 409},
      {"POST", "/api/v1/storage/files/save", {{"content", "x"}}, 400},
      {"POST", "/api/v1/storage/files/save", {{"path", 5}, {"content", "x"}}, 400},
      {"POST", "/api/v1/storage/files/save", {{"path", "notes.txt"}, {"content", "x"}}, 400},
      {"POST", "/api/v1/storage/files/save", {{"path", ".hidden.sql"}, {"content", "x"}}, 400},
      {"GET", "/api/v1/storage/files/versions/abc", nullptr, 400},
      {"GET", "/api/v1/storage/files/versions/999", nullptr, 404},
      {"DELETE", "/api/v1/storage/files/versions/999", nullptr, 404},
      {"POST", "/api/v1/storage/files/versions/restore/999", Json::object(), 404},
  };
  for (const auto& c : cases) {
    // A null body means the request is sent with no body.
    auto a = call(c.method, c.path, c.body.is_null() ? "" : c.body.dump());
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path << " " << c.body << ": " << a.raw;
    // Every failure uses the envelope with success false and a non-empty message.
    EXPECT_EQ(a.body["success"], false) << c.path;
    EXPECT_FALSE(a.message().empty()) << c.path;
  }
}

// Every way of naming something outside the SQL directory or the workspace is refused before
// anything is touched.
TEST_F(StorageApi, PathsAreConfinedToTheirFolder) {
  // outside lies in the data directory next to sql and workspace. A symlink in each root points to
  // it, so link/escape.sql looks like an inner path but resolves outside.
  const fs::path outside = server_->data_dir() / "outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, sql_dir() / "link");
  fs::create_directory_symlink(outside, server_->data_dir() / "workspace" / "link");
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"../escape.sql", ".."},
      {"a/../../escape.sql", ".."},
      {"a/./b.sql", "\".\""},
      {"/tmp/escape.sql", "absolute"},
      {"C:/escape.sql", "drive"},
      {"a\\..\\escape.sql", "back-slash"},
      {std::string("a\0b.sql", 7), "NUL"},
      {"a//b.sql", "empty segment"},
      {"link/escape.sql", "outside"},
  };
  for (const auto& [path, why] : bad) {
    const std::string q = enc(path);
    // Eleven requests per bad path, across SQL files, folders, versions and workspace endpoints.
    // Each of them must answer 400.
    std::vector<Answer> answers = {
        content(path),
        save(path, "x"),
        del("/api/v1/storage/files?path=" + q),
        post("/api/v1/storage/folders", {{"path", path}}),
        del("/api/v1/storage/folders?path=" + q),
        get("/api/v1/storage/files/versions?path=" + q),
        get("/api/workspace/tree?path=" + q),
        get("/api/workspace/file?path=" + q),
        post("/api/workspace/file", {{"path", path}, {"content", "x"}}),
        del("/api/workspace/file?path=" + q),
        del("/api/workspace/directory?path=" + q),
    };
    for (std::size_t i = 0; i < answers.size(); ++i) {
      EXPECT_EQ(answers[i].status, 400) << why << " (call " << i << "): " << answers[i].raw;
      EXPECT_EQ(answers[i].body["success"], false) << why << " (call " << i << ")";
      EXPECT_FALSE(answers[i].message().empty()) << why << " (call " << i << ")";
    }
  }
  // Nothing was written through the links, and no escape.sql landed in the data directory.
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(server_->data_dir() / "escape.sql"));
  // The roots themselves cannot be deleted.
  EXPECT_EQ(del("/api/v1/storage/folders?path=").status, 400);
  EXPECT_EQ(del("/api/workspace/directory?path=").status, 400);
  // The refused delete left the SQL root in place.
  EXPECT_TRUE(fs::is_directory(sql_dir()));
}

// Versions over HTTP: list, get, restore and delete. The snapshots are taken through the store
// the execution path uses, on the data directory before the server opens it.
TEST(StorageVersionsApi, ListGetRestoreDelete) {
  // The scope ends AppDb, SqlFiles and VersionStore before the server starts on the same
  // directory.
  TempDir data;
  {
    auto db = AppDb::open(data.path());
    ASSERT_TRUE(db) << db.error().message;
    storage::SqlFiles files(data.path() / "sql");
    ASSERT_TRUE(files.prepare());
    storage::VersionStore versions(*db.value(), files);
    // Two snapshots, the first with CRLF endings. The file is then saved with text that differs
    // from both.
    ASSERT_TRUE(versions.snapshot_before_execution("报表/v.sql", "SELECT 'one';\r\n"));
    ASSERT_TRUE(versions.snapshot_before_execution("报表/v.sql", "SELECT 'two';"));
    ASSERT_TRUE(files.save("报表/v.sql", "SELECT 'edited';"));
  }
  ServerProcess server(ServerProcess::Launch{{}, data.path()});
  ASSERT_TRUE(server.wait_started()) << server.stderr_text();
  auto client = server.client();
  // Parses without throwing. A failed request gives a null Json and bad JSON a discarded one, so
  // the assertions fail instead of the test crashing.
  auto json = [](const httplib::Result& r) {
    return r ? Json::parse(r->body, nullptr, false) : Json();
  };
  const std::string list_url = "/api/v1/storage/files/versions?path=" + enc("报表/v.sql");
  Json list = json(client.Get(list_url));
  ASSERT_EQ(list["success"], true) << list;
  ASSERT_EQ(list["data"].size(), 2u);
  // Newest first, so version 1 is last.
  EXPECT_EQ(list["data"][0]["versionNumber"], 2);
  EXPECT_EQ(list["data"][1]["versionNumber"], 1);
  EXPECT_EQ(list["data"][1]["snapshotType"], "pre_execution");
  const std::string first = std::to_string(list["data"][1]["id"].get<std::int64_t>());

  Json one = json(client.Get("/api/v1/storage/files/versions/" + first));
  ASSERT_EQ(one["success"], true);
  EXPECT_EQ(one["data"]["content"], "SELECT 'one';\r\n");
  EXPECT_EQ(one["data"]["filePath"], "报表/v.sql");

  Json restored = json(
      client.Post("/api/v1/storage/files/versions/restore/" + first, "{}", "application/json"));
  ASSERT_EQ(restored["success"], true) << restored;
  // The file now holds version 1's exact bytes, CRLF included.
  EXPECT_EQ(read_file(data.path() / "sql" / fs::u8path("报表/v.sql")), "SELECT 'one';\r\n");
  list = json(client.Get(list_url));
  // Restore added a manual snapshot, numbered 3, of the edited text it replaced.
  ASSERT_EQ(list["data"].size(), 3u);
  EXPECT_EQ(list["data"][0]["snapshotType"], "manual");
  EXPECT_EQ(list["data"][0]["versionNumber"], 3);
  EXPECT_EQ(list["data"][0]["content"], "SELECT 'edited';");

  // Deleting version 1 makes its id return 404 and leaves two entries in the list.
  auto gone = client.Delete("/api/v1/storage/files/versions/" + first);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 200);
  EXPECT_EQ(client.Get("/api/v1/storage/files/versions/" + first)->status, 404);
  EXPECT_EQ(json(client.Get(list_url))["data"].size(), 2u);
}

TEST_F(StorageApi, WorkspaceFilesTreeAndReadOnlyKnowledge) {
  auto root = get("/api/workspace/root");
  ASSERT_EQ(root.status, 200) << root.raw;
  // The workspace root is the workspace folder inside the data directory.
  EXPECT_EQ(fs::path(root.body["path"].get<std::string>()), server_->data_dir() / "workspace");

  // Some of these paths fall in generated knowledge areas, with mixed case. Writing them through
  // the API still succeeds; only the tree marks them read-only.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"notes/plan.md", "# Plan\r\n\n- 第一步 🚀\n"},
      {"knowledge/metadata/orders.json", "{\"table\":\"orders\"}"},
      {"Knowledge/Semantic/Runtime/x.md", "generated"},
      {"data.csv", "a,b\n1,2\n"},
  };
  for (const auto& [path, text] : files) {
    auto w = post("/api/workspace/file", {{"path", path}, {"content", text}});
    ASSERT_EQ(w.status, 200) << path << ": " << w.raw;
    EXPECT_EQ(w.body["success"], true);
    auto client = server_->client();
    // The file endpoint returns raw text rather than a JSON envelope, so the body compares
    // directly.
    auto r = client.Get("/api/workspace/file?path=" + enc(path));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, text) << path;
  }

  auto tree = get("/api/workspace/tree");
  ASSERT_EQ(tree.status, 200) << tree.raw;
  const Json& t = tree.body;
  // The workspace tree calls its nodes directory, while the SQL tree uses folder.
  EXPECT_EQ(t["type"], "directory");
  EXPECT_EQ(t["readOnly"], false);
  const Json* knowledge = find_child(t, "knowledge");
  ASSERT_NE(knowledge, nullptr);
  // knowledge itself is writable, while metadata and each file inside it are read-only.
  EXPECT_EQ(knowledge->at("readOnly"), false);
  const Json* metadata = find_child(*knowledge, "metadata");
  ASSERT_NE(metadata, nullptr);
  EXPECT_EQ(metadata->at("readOnly"), true);
  EXPECT_EQ(metadata->at("children")[0]["readOnly"], true);
  EXPECT_EQ(metadata->at("children")[0]["path"], "knowledge/metadata/orders.json");
  const Json* upper = find_child(t, "Knowledge");
  ASSERT_NE(upper, nullptr);
  // Capitalised Knowledge/Semantic/Runtime is read-only too, so the match ignores case. The
  // chained lookups are unchecked.
  EXPECT_EQ(find_child(*find_child(*upper, "Semantic"), "Runtime")->at("readOnly"), true);
  const Json* notes = find_child(t, "notes");
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->at("children")[0]["readOnly"], false);
  EXPECT_EQ(notes->at("children")[0]["type"], "file");
  EXPECT_EQ(notes->at("children")[0]["size"], files[0].second.size());

  auto sub = get("/api/workspace/tree?path=notes");
  ASSERT_EQ(sub.status, 200);
  EXPECT_EQ(sub.body["path"], "notes");

  // A second delete of the same file gives 404.
  ASSERT_EQ(del("/api/workspace/file?path=data.csv").status, 200);
  EXPECT_EQ(del("/api/workspace/file?path=data.csv").status, 404);
  // The whole knowledge directory can be deleted even though part of it is read-only in the tree.
  ASSERT_EQ(del("/api/workspace/directory?path=knowledge").status, 200);
  EXPECT_FALSE(fs::exists(server_->data_dir() / "workspace" / "knowledge"));
  EXPECT_EQ(get("/api/workspace/file?path=missing.md").status, 404);
}

// A save killed at any moment leaves either the old or the new file, never a mix or a
// truncated one, and the next start clears the temporary files it left.
TEST(StorageCrash, SaveInterruptedByKillingTheServerIsNeverTorn) {
  TempDir data;
  // 2 << 20 is 2 MiB per text, large enough that a kill is likely to land while a save is in
  // progress.
  const std::string old_text(2 << 20, 'o');
  const std::string new_text(2 << 20, 'n');
  const fs::path file = data.path() / "sql" / "big.sql";
  // Each round starts a server on the same data, saves the old text, then kills the server while a
  // thread keeps saving the new text.
  for (int round = 0; round < 6; ++round) {
    ServerProcess server(ServerProcess::Launch{{}, data.path()});
    ASSERT_TRUE(server.wait_started()) << server.stderr_text();
    const std::string body_old = Json{{"path", "big.sql"}, {"content", old_text}}.dump();
    const std::string body_new = Json{{"path", "big.sql"}, {"content", new_text}}.dump();
    {
      auto c = server.client();
      auto r = c.Post("/api/v1/storage/files/save", body_old, "application/json");
      ASSERT_TRUE(r);
      ASSERT_EQ(r->status, 200);
    }
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      while (!stop) {
        auto c = server.client();
        // A one-second connection timeout keeps the writer from hanging once the server is dead.
        c.set_connection_timeout(1);
        (void)c.Post("/api/v1/storage/files/save", body_new, "application/json");
      }
    });
    // The delay grows by 37 ms per round, from 20 to 205 ms, so the kill lands at different
    // points.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + round * 37));
    ::kill(server.pid(), SIGKILL);
    server.wait_exit(10);
    // Set only after the kill, so the writer is still saving when the signal arrives.
    stop = true;
    writer.join();
    const std::string now = read_file(file);
    // Only a whole old or whole new file passes. A failure prints the size rather than 2 MiB of
    // text.
    EXPECT_TRUE(now == old_text || now == new_text)
        << "round " << round << ": " << now.size() << " bytes";
  }
  // One more start must clear the temporary files left behind, leaving only big.sql in the sql
  // folder.
  ServerProcess last(ServerProcess::Launch{{}, data.path()});
  ASSERT_TRUE(last.wait_started());
  for (const auto& e : fs::directory_iterator(data.path() / "sql"))
    EXPECT_EQ(e.path().filename(), "big.sql") << "left over: " << e.path();
}

// The version store as the execution path uses it: numbering per file, newest first, deletes
// leave gaps rather than reusing numbers, and a restore keeps what it replaces.
TEST(VersionStore, SnapshotsNumbersRestoreAndDelete) {
  TempDir data;
  auto db = AppDb::open(data.path());
  ASSERT_TRUE(db) << db.error().message;
  storage::SqlFiles files(data.path() / "sql");
  ASSERT_TRUE(files.prepare());
  storage::VersionStore versions(*db.value(), files);

  ASSERT_TRUE(files.save("a.sql", "SELECT 1;"));
  auto v1 = versions.snapshot_before_execution("a.sql", "SELECT 1;");
  ASSERT_TRUE(v1) << v1.error().message;
  auto v2 = versions.snapshot_before_execution("a.sql", "SELECT 2;");
  ASSERT_TRUE(v2);
  auto other = versions.snapshot_before_execution("b.sql", "SELECT 'b';");
  ASSERT_TRUE(other);
  // Numbering is per file, so b.sql starts again at 1.
  EXPECT_EQ(v1.value()["versionNumber"], 1);
  EXPECT_EQ(v2.value()["versionNumber"], 2);
  EXPECT_EQ(other.value()["versionNumber"], 1);
  EXPECT_EQ(v1.value()["snapshotType"], "pre_execution");
  EXPECT_EQ(v1.value()["filePath"], "a.sql");
  EXPECT_EQ(v1.value()["content"], "SELECT 1;");
  EXPECT_TRUE(v1.value()["createdAt"].is_number_integer());
  // A path that leaves the SQL directory cannot be snapshotted.
  EXPECT_FALSE(versions.snapshot_before_execution("../x.sql", "x"));

  ASSERT_TRUE(files.save("a.sql", "SELECT 'edited';"));
  // Restores version 1 over the edited file, which first records a snapshot of the edited text.
  auto restored = versions.restore(v1.value()["id"].get<std::int64_t>());
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(files.read("a.sql").value(), "SELECT 1;");
  auto list = versions.list("a.sql");
  ASSERT_TRUE(list);
  ASSERT_EQ(list.value().size(), 3u);
  EXPECT_EQ(list.value()[0]["versionNumber"], 3);
  EXPECT_EQ(list.value()[0]["snapshotType"], "manual");
  EXPECT_EQ(list.value()[0]["content"], "SELECT 'edited';");
  // The automatic description names the version being restored.
  EXPECT_EQ(list.value()[0]["description"], "Before restoring v1");
  EXPECT_EQ(list.value()[2]["versionNumber"], 1);

  // Removes version 3. A second remove of the same id fails.
  ASSERT_TRUE(versions.remove(list.value()[0]["id"].get<std::int64_t>()));
  EXPECT_FALSE(versions.remove(list.value()[0]["id"].get<std::int64_t>()));
  auto v4 = versions.snapshot_before_execution("a.sql", "SELECT 4;");
  ASSERT_TRUE(v4);
  // After version 3 was removed, the next snapshot is numbered 4, not 3.
  EXPECT_EQ(v4.value()["versionNumber"], 4);
}

// Generated paths are matched without regard to case, with either slash, with or without a leading
// slash, and including the folder itself. Only whole leading segments count, so metadatax and a
// nested knowledge/metadata do not match. Semantic on its own does not match; only its runtime and
// suggestions subfolders do. An empty path does not match.
TEST(WorkspacePaths, GeneratedKnowledgePathsAreReadOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"knowledge/metadata/x.json", true},
      {"Knowledge/Metadata/x.md", true},
      {"/knowledge/semantic/runtime/a/b.md", true},
      {"knowledge\\semantic\\suggestions\\s.json", true},
      {"knowledge/metadata", true},
      {"knowledge/semantic/x.md", false},
      {"knowledge/metadatax/x.md", false},
      {"notes/knowledge/metadata/x.md", false},
      {"", false},
  };
  for (const auto& [path, expected] : cases)
    EXPECT_EQ(storage::is_generated_knowledge_path(path), expected) << path;
}

}  // namespace
}  // namespace dravik::test
