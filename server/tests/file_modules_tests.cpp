// The server's modules that keep plain files (the SQL folder, the AI workspace, the operator
// library), on Linux and, built with MinGW-w64, under Wine: names outside ASCII, paths from
// requests confined to their folder, saves that replace whole files, leftovers of interrupted
// saves cleared.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "blendrun/catalogue.h"
#include "platform/platform.h"
#include "storage/paths.h"
#include "storage/sql_files.h"
#include "storage/workspace.h"

namespace dravik::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using platform::path_from_utf8;

class Scratch {
 public:
  Scratch() {
    std::random_device random;
    do {
      path_ = fs::temp_directory_path() / ("korvane-files-" + std::to_string(random()));
    } while (!fs::create_directory(path_));
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FileModules, SqlFilesSaveReadListAndRefuseEscapes) {
  Scratch dir;
  const fs::path root = dir.path() / path_from_utf8("数据 Café") / "sql";
  storage::SqlFiles files(root);
  // A leftover of a save a crash interrupted goes at start-up.
  fs::create_directories(root / path_from_utf8("报表"));
  const fs::path leftover = root / path_from_utf8("报表") / platform::unique_temp_name("月度.sql");
  std::ofstream(leftover) << "half";
  ASSERT_TRUE(files.prepare());
  EXPECT_FALSE(fs::exists(leftover));

  ASSERT_TRUE(files.save("报表/月度 sales.sql", "select 1;"));
  ASSERT_TRUE(files.save("报表/月度 sales.sql", "select 2;"));
  ASSERT_TRUE(files.save("new/deeper/x.sql", "select 3;"));
  EXPECT_EQ(read_all(root / path_from_utf8("报表/月度 sales.sql")), "select 2;");
  auto read = files.read("报表/月度 sales.sql");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read.value(), "select 2;");

  const Json tree = files.tree();
  std::vector<std::string> paths;
  std::function<void(const Json&)> walk = [&](const Json& node) {
    paths.push_back(node["path"].get<std::string>() + "|" + node["name"].get<std::string>());
    if (node.contains("children"))
      for (const auto& child : node["children"]) walk(child);
  };
  walk(tree);
  EXPECT_EQ(paths, (std::vector<std::string>{"|SQL", "new|new", "new/deeper|deeper",
                                             "new/deeper/x.sql|x.sql", "报表|报表",
                                             "报表/月度 sales.sql|月度 sales.sql"}));

  // Request paths that must not reach outside the folder, or name it in a Windows way.
  const char* refused[] = {"../x.sql",  "报表/../../x.sql", "/etc/x.sql", "C:/x.sql",
                           "c:x.sql",   "报表\\x.sql",      "a//x.sql",   "",
                           "notes.txt", ".hidden.sql"};
  for (const char* path : refused) {
    auto saved = files.save(path, "x");
    ASSERT_FALSE(saved) << path;
    EXPECT_EQ(saved.error().status, 400) << path;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "x.sql"));
  ASSERT_TRUE(files.remove_file("报表/月度 sales.sql"));
  EXPECT_EQ(files.read("报表/月度 sales.sql").error().status, 404);
}

TEST(FileModules, WorkspaceFilesAndLinksLeadingOutside) {
  Scratch dir;
  storage::Workspace workspace(dir.path() / path_from_utf8("工作区"));
  ASSERT_TRUE(workspace.prepare());
  ASSERT_TRUE(workspace.write("knowledge/笔记.md", "# 标题\n"));
  ASSERT_TRUE(workspace.write("knowledge/笔记.md", "# 新\n"));
  auto read = workspace.read("knowledge/笔记.md");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read.value(), "# 新\n");
  auto tree = workspace.tree("knowledge");
  ASSERT_TRUE(tree) << tree.error().message;
  ASSERT_EQ(tree.value()["children"].size(), 1u) << tree.value().dump();
  EXPECT_EQ(tree.value()["children"][0]["name"], "笔记.md");
  EXPECT_EQ(tree.value()["children"][0]["path"], "knowledge/笔记.md");

  // A link inside the workspace that leads out of it is not followed.
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  std::error_code ec;
  fs::create_directory_symlink(outside, workspace.root() / "escape", ec);
  if (ec) GTEST_SKIP() << "symbolic links cannot be made here: " << ec.message();
  auto through = workspace.write("escape/planted.md", "x");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().status, 400);
  EXPECT_FALSE(fs::exists(outside / "planted.md"));
}

TEST(FileModules, OperatorLibraryIsReplacedWholeAndReadBack) {
  Scratch dir;
  const fs::path file = dir.path() / "blendrun" / "operators.json";
  blendrun::CustomLibrary library(file);
  ASSERT_TRUE(library.reload());
  EXPECT_EQ(library.operators(), Json::array());
  const Json first = {{"operators", {{{"id", "clean"}, {"udf_name", "clean_text"}}}}};
  auto count = library.upload(first);
  ASSERT_TRUE(count) << count.error().message;
  EXPECT_EQ(count.value(), 1u);
  EXPECT_EQ(Json::parse(read_all(file)), first);

  // What a new process reads back.
  blendrun::CustomLibrary again(file);
  ASSERT_TRUE(again.reload());
  ASSERT_EQ(again.operators().size(), 1u);
  EXPECT_EQ(again.operators()[0]["udf_name"], "clean_text");

  // A refused upload leaves the file; a damaged file keeps the list that was read before.
  EXPECT_FALSE(library.upload(Json{{"operators", {{{"id", "no-udf"}}}}}));
  EXPECT_EQ(Json::parse(read_all(file)), first);
  std::ofstream(file, std::ios::trunc) << "{ not json";
  EXPECT_FALSE(again.reload());
  EXPECT_EQ(again.operators().size(), 1u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(file.parent_path()))
    names.push_back(platform::path_to_utf8(entry.path().filename()));
  EXPECT_EQ(names, std::vector<std::string>{"operators.json"});
}

}  // namespace
}  // namespace dravik::testing
