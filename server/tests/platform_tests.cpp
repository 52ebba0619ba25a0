// The server's platform layer and key stores, on Linux and, built with MinGW-w64, under Wine:
// private files and folders (the mode, or the access list read back from Windows), links at a
// private file's name, non-ASCII paths, the key file and the Windows Credential Manager.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// (after windows.h)
#include <aclapi.h>
#include <sddl.h>
#include <wincred.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "secrets/secret_box.h"

namespace dravik::testing {
namespace {

namespace fs = std::filesystem;
using platform::path_from_utf8;

class ScratchDir {
 public:
  ScratchDir() {
    std::random_device random;
    do {
      path_ = fs::temp_directory_path() / ("korvane-platform-" + std::to_string(random()));
    } while (!fs::create_directory(path_));
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The names in a folder, as UTF-8, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir))
    out.push_back(platform::path_to_utf8(entry.path().filename()));
  std::sort(out.begin(), out.end());
  return out;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Who may reach the file, read back from the operating system without the code under test: on
// Windows "protected:<SID>,..." for the allowed entries of its access list, on POSIX the mode.
std::string access_of(const fs::path& p) {
#ifdef _WIN32
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  HANDLE h = CreateFileW(p.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "cannot open";
  DWORD rc = GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                             nullptr, &sd);
  CloseHandle(h);
  if (rc != ERROR_SUCCESS) return "no security info";
  if (!dacl) {
    LocalFree(sd);
    return "no access list";
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  std::string out = (control & SE_DACL_PROTECTED) ? "protected:" : "inherits:";
  ACL_SIZE_INFORMATION info{};
  GetAclInformation(dacl, &info, sizeof info, AclSizeInformation);
  for (DWORD i = 0; i < info.AceCount; ++i) {
    void* ace = nullptr;
    GetAce(dacl, i, &ace);
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      out += "other-entry,";
      continue;
    }
    LPSTR text = nullptr;
    ConvertSidToStringSidA(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &text);
    out += std::string(text ? text : "?") + ",";
    LocalFree(text);
  }
  LocalFree(sd);
  return out;
#else
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return "missing";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%03o", st.st_mode & 0777);
  return mode;
#endif
}

#ifdef _WIN32
// Wine (Debian's 8.0) keeps no access lists: it turns the list a file is created with into the
// Unix mode and shows a list made from the mode (the system account, the owner, Everyone for the
// other bits), and it leaves the mode alone when a list is set later.
bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}
#else
bool under_wine() { return false; }
#endif

// What access_of shows for a private file or folder.
std::string private_access(bool directory) {
#ifdef _WIN32
  (void)directory;
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  LPSTR text = nullptr;
  ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text);
  std::string sid = text ? text : "?";
  LocalFree(text);
  if (under_wine()) return "inherits:S-1-5-18," + sid + ",";
  return "protected:" + sid + ",";
#else
  return directory ? "700" : "600";
#endif
}

// Names a user's data may live under: Chinese and accented folders, blanks.
const char* const kNames[] = {"access-token", "张三 Café/secret.key", "安装/données.db"};

TEST(ServerPlatform, PrivateFilesAreWrittenAtomicallyAndReadBack) {
  ScratchDir dir;
  for (const char* name : kNames) {
    const fs::path file = dir.path() / path_from_utf8(name);
    ASSERT_TRUE(platform::make_private_directory(file.parent_path())) << name;
    ASSERT_TRUE(platform::write_private_file(file, std::string("first\0x", 7))) << name;
    EXPECT_EQ(access_of(file), private_access(false)) << name;
    EXPECT_TRUE(platform::is_private(file)) << name;
    // Replaced whole, and nothing left beside it.
    ASSERT_TRUE(platform::write_private_file(file, "second")) << name;
    auto read = platform::read_private_file(file, 100);
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_TRUE(read.value()) << name;
    EXPECT_EQ(*read.value(), "second") << name;
    EXPECT_EQ(names_in(file.parent_path()),
              std::vector<std::string>{platform::path_to_utf8(file.filename())})
        << name;
    // Reads stop at the limit.
    EXPECT_EQ(*platform::read_private_file(file, 3).value(), "sec") << name;
    const std::string utf8_name(name);
    EXPECT_EQ(platform::path_to_utf8(file.filename()), utf8_name.substr(utf8_name.rfind('/') + 1));
  }
  // A missing file is no error and no value.
  auto missing = platform::read_private_file(dir.path() / "none", 10);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing.value());
}

TEST(ServerPlatform, FoldersAndFilesOthersCouldReachAreMadePrivate) {
  ScratchDir dir;
  const fs::path folder = dir.path() / path_from_utf8("数据 Café/sub");
  ASSERT_TRUE(platform::make_private_directory(folder));
  ASSERT_TRUE(fs::is_directory(folder));
#ifdef _WIN32
  // Wine makes folders with its own mode whatever list they are given.
  if (!under_wine())
#endif
  {
    EXPECT_EQ(access_of(folder), private_access(true));
    EXPECT_TRUE(platform::is_private(folder));
  }
  // A file made inside by anyone's code gets the folder's protection.
  std::ofstream(folder / "made-by-sqlite") << "x";
#ifdef _WIN32
  if (!under_wine()) {
    const std::string user = private_access(false).substr(std::string("protected:").size());
    EXPECT_EQ(access_of(folder / "made-by-sqlite"), "inherits:" + user);
  }
#endif

  // A loose file (left by an older version) is made private by reading it, or by the call for
  // files other libraries create.
  const fs::path loose = dir.path() / path_from_utf8("松散.txt");
  const fs::path loose_db = dir.path() / "loose.db";
  for (const auto& p : {loose, loose_db}) {
    std::ofstream(p) << "token";
#ifndef _WIN32
    ::chmod(p.c_str(), 0644);
#endif
    EXPECT_FALSE(platform::is_private(p));
  }
  ASSERT_TRUE(platform::read_private_file(loose, 10));
  ASSERT_TRUE(platform::make_file_private(loose_db, false));
  EXPECT_EQ(read_all(loose_db), "token");
#ifdef _WIN32
  if (!under_wine())
#endif
  {
    EXPECT_EQ(access_of(loose), private_access(false));
    EXPECT_EQ(access_of(loose_db), private_access(false));
  }
  // Created when asked to, left alone when missing and not asked to.
  ASSERT_TRUE(platform::make_file_private(dir.path() / "new.db", true));
  EXPECT_EQ(access_of(dir.path() / "new.db"), private_access(false));
  ASSERT_TRUE(platform::make_file_private(dir.path() / "wal", false));
  EXPECT_FALSE(fs::exists(dir.path() / "wal"));
  // A file where the folder should be.
  std::ofstream(dir.path() / "in-the-way") << "x";
  EXPECT_FALSE(platform::make_private_directory(dir.path() / "in-the-way"));
}

TEST(ServerPlatform, LinksAtAPrivateFilesNameAreNotFollowed) {
  ScratchDir dir;
  const fs::path target = dir.path() / "elsewhere.txt";
  std::ofstream(target) << "not yours";
  const fs::path link = dir.path() / path_from_utf8("令牌 token");
  std::error_code ec;
  fs::create_symlink(target, link, ec);
  if (ec) GTEST_SKIP() << "symbolic links cannot be made here: " << ec.message();
  auto read = platform::read_private_file(link, 100);
  EXPECT_FALSE(read) << "a link was read through";
  // A link at the file's own name is replaced, not written through; a new file is never made
  // through a link either.
  const fs::path key = dir.path() / "key";
  fs::create_symlink(target, key, ec);
  ASSERT_FALSE(ec);
  ASSERT_TRUE(platform::write_private_file(key, "secret"));
  EXPECT_EQ(read_all(target), "not yours");
  EXPECT_EQ(read_all(key), "secret");
  EXPECT_FALSE(fs::is_symlink(key));
  const fs::path planted = dir.path() / "planted";
  fs::create_symlink(dir.path() / "nowhere", planted, ec);
  ASSERT_FALSE(ec);
  EXPECT_FALSE(platform::write_new_file(planted, "x", platform::FileAccess::ordinary));
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

TEST(ServerKeyStores, KeyFileRoundTripAndDamage) {
  ScratchDir dir;
  const fs::path file = dir.path() / path_from_utf8("張三 Café") / "secret.key";
  ASSERT_TRUE(platform::make_private_directory(file.parent_path()));
  auto store = secrets::make_file_key_store(file);
  auto empty = store->load();
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_FALSE(empty.value());
  secrets::MasterKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 7 + 1);
  ASSERT_TRUE(store->save(key));
  EXPECT_EQ(access_of(file), private_access(false));
  auto loaded = secrets::make_file_key_store(file)->load();
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_TRUE(loaded.value());
  EXPECT_EQ(*loaded.value(), key);
  // A key file of the wrong length is damage, never a key.
  for (std::size_t size : {0u, 31u, 33u}) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(size, 'k');
    auto damaged = store->load();
    ASSERT_FALSE(damaged) << size;
    EXPECT_NE(damaged.error().message.find("damaged"), std::string::npos) << size;
  }
}

TEST(ServerPlatform, AtomicWritesReplaceWholeFilesOfEitherAccess) {
  ScratchDir dir;
  const std::string big(3 << 20, 'b');
  struct Case {
    const char* name;
    platform::FileAccess access;
    std::string first, second;
  };
  const Case cases[] = {
      {"项目 Café/query.sql", platform::FileAccess::ordinary, "select 1", "select 2"},
      {"lib/library.json", platform::FileAccess::private_to_user, "{}", big},
      {"empty/after", platform::FileAccess::ordinary, "something", ""},
  };
  for (const Case& c : cases) {
    const fs::path file = dir.path() / path_from_utf8(c.name);
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(platform::write_file_atomically(file, c.first, c.access)) << c.name;
    EXPECT_EQ(read_all(file), c.first) << c.name;
    ASSERT_TRUE(platform::write_file_atomically(file, c.second, c.access)) << c.name;
    EXPECT_EQ(read_all(file), c.second) << c.name;
    // Nothing is left beside it.
    EXPECT_EQ(names_in(file.parent_path()),
              std::vector<std::string>{platform::path_to_utf8(file.filename())})
        << c.name;
    if (c.access == platform::FileAccess::private_to_user) {
      EXPECT_EQ(access_of(file), private_access(false)) << c.name;
    }
  }
  // A folder that is missing, or a folder where the file should be: an error naming the file,
  // and the folder as it was.
  auto missing = platform::write_file_atomically(dir.path() / "no-such" / "file", "x",
                                                 platform::FileAccess::ordinary);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("cannot write file"), std::string::npos)
      << missing.error().message;
  fs::create_directories(dir.path() / "a-folder" / "inside");
  auto onto_folder =
      platform::write_file_atomically(dir.path() / "a-folder", "x", platform::FileAccess::ordinary);
  ASSERT_FALSE(onto_folder);
  EXPECT_NE(onto_folder.error().message.find("cannot replace a-folder"), std::string::npos)
      << onto_folder.error().message;
  EXPECT_TRUE(fs::is_directory(dir.path() / "a-folder" / "inside"));
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"a-folder", "empty", "lib", "项目 Café"}));
}

TEST(ServerPlatform, NewFilesFolderMovesAndTemporaryNames) {
  ScratchDir dir;
  const fs::path file = dir.path() / path_from_utf8("新.json");
  ASSERT_TRUE(platform::write_new_file(file, "one", platform::FileAccess::private_to_user));
  EXPECT_EQ(access_of(file), private_access(false));
  // An existing file is never written over.
  EXPECT_FALSE(platform::write_new_file(file, "two", platform::FileAccess::ordinary));
  EXPECT_EQ(read_all(file), "one");

  // A whole folder moves to a free name; a missing source is an error.
  const fs::path stage = dir.path() / ".stage";
  fs::create_directories(stage / "sub");
  std::ofstream(stage / "sub" / "f") << "in";
  const fs::path home = dir.path() / path_from_utf8("包 home");
  ASSERT_TRUE(platform::replace_path(stage, home));
  EXPECT_EQ(read_all(home / "sub" / "f"), "in");
  EXPECT_FALSE(fs::exists(stage));
  EXPECT_FALSE(platform::replace_path(stage, home));
  platform::sync_directory(dir.path());

  // Swapped in one step where the system can; both folders intact either way.
  fs::create_directories(stage);
  std::ofstream(stage / "f") << "new";
  if (platform::exchange_paths(stage, home)) {
    EXPECT_EQ(read_all(home / "f"), "new");
    EXPECT_EQ(read_all(stage / "sub" / "f"), "in");
  } else {
    EXPECT_EQ(read_all(home / "sub" / "f"), "in");
    EXPECT_EQ(read_all(stage / "f"), "new");
  }

  // Temporary names carry the prefix and the stem and never repeat.
  std::vector<std::string> names;
  for (int i = 0; i < 50; ++i) names.push_back(platform::unique_temp_name("x.json"));
  for (const auto& n : names)
    EXPECT_EQ(n.rfind(std::string(platform::kTempPrefix) + "x.json-", 0), 0u) << n;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

// Writers replacing one file from several threads while a reader reads it: every read sees one
// whole version (never a mix, never a missing file), and every write succeeds.
TEST(ServerPlatform, ConcurrentAtomicWritesAreSeenWhole) {
  ScratchDir dir;
  const fs::path file = dir.path() / path_from_utf8("共享.json");
  auto version = [](int writer, int round) {
    return std::string(1000 + writer * 300 + round, static_cast<char>('a' + writer));
  };
  ASSERT_TRUE(platform::write_file_atomically(file, version(0, 0), platform::FileAccess::ordinary));
  constexpr int kWriters = 3;
  constexpr int kRounds = 15;
  std::atomic<int> failures{0};
  std::atomic<int> torn{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r)
        if (!platform::write_file_atomically(file, version(w, r), platform::FileAccess::ordinary))
          ++failures;
    });
  }
  std::set<std::string> versions;
  for (int w = 0; w < kWriters; ++w)
    for (int r = 0; r < kRounds; ++r) versions.insert(version(w, r));
  // The server's own reader: on Windows an ordinary open (std::ifstream) would hold up the moves.
  // Wine 8 cannot move a file over one a reader holds open at all, so there it stays idle.
  std::thread reader([&] {
    while (!done && !under_wine()) {
      auto read = platform::read_shared_file(file);
      if (!read || !read.value() || !versions.count(*read.value())) ++torn;
    }
  });
  for (auto& t : threads) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(names_in(dir.path()),
            std::vector<std::string>{platform::path_to_utf8(file.filename())});
}

TEST(ServerPlatform, FilesOpenForReadingAreReplacedAndReadWhole) {
  ScratchDir dir;
  const fs::path file = dir.path() / path_from_utf8("查询 été.sql");
  const fs::path secret = dir.path() / "secret.key";
  EXPECT_FALSE(platform::read_shared_file(file).value().has_value());
  ASSERT_TRUE(platform::write_file_atomically(file, "select 1;", platform::FileAccess::ordinary));
  ASSERT_TRUE(platform::write_private_file(secret, std::string(32, 'a')));

  // A reader holds the old file open while a save moves a new one over it. Wine 8 has no rename
  // with POSIX semantics, so there the save is refused after its retries, and says so.
  auto held = platform::ReadOnlyFile::open(file);
  ASSERT_TRUE(held) << held.error().message;
  const auto saved =
      platform::write_file_atomically(file, "select 2;", platform::FileAccess::ordinary);
  const std::string now = under_wine() ? "select 1;" : "select 2;";
  if (under_wine()) {
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().message.find("查询 été.sql"), std::string::npos);
  } else {
    ASSERT_TRUE(saved) << saved.error().message;
  }
  EXPECT_EQ(platform::read_shared_file(file).value().value_or(""), now);
  std::string old(9, '\0');
  ASSERT_TRUE(held.value().read_at(0, old.size(), old.data()));
  EXPECT_EQ(old, "select 1;");
  // The reader's open lets others move the file it holds (an ordinary open would not).
  const fs::path moved = dir.path() / "moved.sql";
  std::error_code ec;
  fs::rename(file, moved, ec);
  EXPECT_FALSE(ec) << ec.message();
  held = platform::ReadOnlyFile::open(moved);
  ASSERT_TRUE(held);
  fs::rename(moved, file, ec);
  EXPECT_FALSE(ec) << ec.message();
  held = platform::ReadOnlyFile::open(secret);
  ASSERT_TRUE(held);

  auto limited = platform::read_shared_file(file, 4);
  ASSERT_FALSE(limited);
  EXPECT_NE(limited.error().message.find("larger than 4 bytes"), std::string::npos);

  // Private files are read the same way while the key is saved again and again (not under
  // Wine, for the reason above).
  if (under_wine()) return;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      auto read = platform::read_private_file(secret, 64);
      if (!read || !read.value() || read.value()->size() != 32 ||
          read.value()->find_first_not_of(read.value()->front()) != std::string::npos)
        ++torn;
    }
  });
  int failures = 0;
  for (int i = 0; i < 30; ++i)
    if (!platform::write_private_file(secret, std::string(32, static_cast<char>('a' + i % 26))))
      ++failures;
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn.load(), 0);
}

TEST(ServerPlatform, ReadOnlyFilesReadAtAnyOffset) {
  ScratchDir dir;
  const fs::path file = dir.path() / path_from_utf8("上传 data.parquet");
  std::string bytes;
  for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(i * 31 % 251);
  std::ofstream(file, std::ios::binary) << bytes;
  auto opened = platform::ReadOnlyFile::open(file);
  ASSERT_TRUE(opened) << opened.error().message;
  platform::ReadOnlyFile f = std::move(opened.value());
  EXPECT_EQ(f.size(), bytes.size());
  struct Read {
    std::uint64_t offset;
    std::size_t n;
    bool ok;
  };
  const Read reads[] = {
      {0, 4, true},
      {65536, 4464, true},
      {bytes.size() - 1, 1, true},
      {0, bytes.size(), true},
      {bytes.size(), 0, true},
      {bytes.size() - 2, 3, false},
      {bytes.size() + 10, 1, false},
  };
  for (const Read& r : reads) {
    std::string out(r.n, '\0');
    auto s = f.read_at(r.offset, r.n, out.data());
    EXPECT_EQ(static_cast<bool>(s), r.ok) << r.offset << "+" << r.n;
    if (r.ok) {
      EXPECT_EQ(out, bytes.substr(r.offset, r.n)) << r.offset << "+" << r.n;
    }
  }
  // Reads from several threads at once do not share a position.
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const std::uint64_t at = static_cast<std::uint64_t>((t * 7919 + i * 313) % 60000);
        std::string out(97, '\0');
        if (!f.read_at(at, out.size(), out.data()) || out != bytes.substr(at, out.size())) ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // The open file does not keep others from moving it away.
  const fs::path moved = dir.path() / "moved";
  std::error_code ec;
  fs::rename(file, moved, ec);
  EXPECT_FALSE(ec) << ec.message();
  std::string tail(8, '\0');
  EXPECT_TRUE(f.read_at(100, tail.size(), tail.data()));
  EXPECT_EQ(tail, bytes.substr(100, 8));

  EXPECT_FALSE(platform::ReadOnlyFile::open(dir.path() / "missing"));
  EXPECT_FALSE(platform::ReadOnlyFile::open(dir.path()));
}

// Spins until this thread has used `cpu_ns` more CPU time (at most `limit` of wall time).
std::int64_t spin_for_cpu(std::int64_t cpu_ns, std::chrono::seconds limit) {
  const std::int64_t start = platform::thread_cpu_time_ns();
  const auto until = std::chrono::steady_clock::now() + limit;
  volatile std::uint64_t sink = 0;
  while (platform::thread_cpu_time_ns() - start < cpu_ns &&
         std::chrono::steady_clock::now() < until)
    for (int i = 0; i < 100000; ++i) sink = sink + static_cast<std::uint64_t>(i);
  return platform::thread_cpu_time_ns() - start;
}

// The clock counts the calling thread's own CPU time: it grows while the thread computes, and
// not while the thread waits for another one to compute.
TEST(ServerPlatform, ThreadCpuClockCountsOnlyTheCallingThread) {
  const auto wall_start = std::chrono::steady_clock::now();
  const std::int64_t used = spin_for_cpu(100'000'000, std::chrono::seconds(20));
  const auto wall_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now() - wall_start)
                           .count();
  EXPECT_GE(used, 100'000'000);
  // One thread cannot use more CPU time than the time that passed.
  EXPECT_LE(used, wall_ns + 20'000'000);

  std::int64_t worker_used = 0;
  const std::int64_t before = platform::thread_cpu_time_ns();
  std::thread worker([&] { worker_used = spin_for_cpu(200'000'000, std::chrono::seconds(20)); });
  worker.join();
  const std::int64_t waiting_used = platform::thread_cpu_time_ns() - before;
  EXPECT_GE(worker_used, 200'000'000);
  EXPECT_LT(waiting_used, worker_used / 2);
}

#ifdef _WIN32
TEST(ServerKeyStores, CredentialManagerRoundTripPerDataDirectory) {
  ScratchDir dir;
  const fs::path data = dir.path() / path_from_utf8("数据 Café");
  const fs::path other = dir.path() / "other";
  fs::create_directories(data);
  fs::create_directories(other);
  auto store = secrets::make_keyring_key_store(data);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->name(), "Windows Credential Manager");
  auto empty = store->load();
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_FALSE(empty.value());

  secrets::MasterKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(255 - i);
  ASSERT_TRUE(store->save(key));
  auto loaded = secrets::make_keyring_key_store(data)->load();
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_TRUE(loaded.value());
  EXPECT_EQ(*loaded.value(), key);
  // Another data directory has a key of its own.
  auto elsewhere = secrets::make_keyring_key_store(other)->load();
  ASSERT_TRUE(elsewhere);
  EXPECT_FALSE(elsewhere.value());

  // What the Credential Manager holds: a generic credential with the 32 bytes.
  const std::wstring target = secrets::credential_target(fs::weakly_canonical(data));
  PCREDENTIALW cred = nullptr;
  ASSERT_TRUE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred));
  EXPECT_EQ(cred->CredentialBlobSize, key.size());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(cred->CredentialBlob), cred->CredentialBlobSize),
            std::string(reinterpret_cast<const char*>(key.data()), key.size()));
  CredFree(cred);

  // A credential of the wrong size is damage.
  CREDENTIALW bad{};
  bad.Type = CRED_TYPE_GENERIC;
  std::wstring name = target;
  bad.TargetName = name.data();
  unsigned char five[5] = {1, 2, 3, 4, 5};
  bad.CredentialBlob = five;
  bad.CredentialBlobSize = sizeof five;
  bad.Persist = CRED_PERSIST_LOCAL_MACHINE;
  ASSERT_TRUE(CredWriteW(&bad, 0));
  auto damaged = store->load();
  ASSERT_FALSE(damaged);
  EXPECT_NE(damaged.error().message.find("damaged"), std::string::npos);
  EXPECT_TRUE(CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0));
}
#endif

}  // namespace
}  // namespace dravik::testing
