// The zip reader and its inflater, and installers delivered inside a zip archive. The archives are
// made here around deflate streams that zlib wrote (kept below as hex), so the same cases run on
// Linux and, built for Windows, under Wine.
#include <gmock/gmock.h>

#include "support.h"  // first: sockets before windows.h

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdlib>

#include "update_installer.h"
#include "zip_inflate.h"
#include "zip_reader.h"

namespace korvane::shell::testing {
namespace {

using ::testing::HasSubstr;
using update::prepare_installer;

std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// 200 lines "line N: Korvane 安装 setup", as zlib's level 9 wrote them: one block with dynamic
// Huffman codes and many back-references.
std::string dynamic_text() {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + ": Korvane 安装 setup\n";
  return text;
}
const std::string kDynamic = from_hex(
    "85d8bb6d14401885d19c2ab684b9f31e5aa00a02074816205e1d105007395d215186a100ce642bfdd991bdfbdd797e"
    "f7fee9515e3fde7cf8f4ededdf8fbf7ffdf8f3f3fbe3f3d397af1f5f3dff3b46c7aa63d3b1eb38749c3a2e1db78e87"
    "0826a25188142a854ca15308154a8554a155a555f5df13ad2aad2aad2aad2aad2aad2aad2aad1aad1aad9afff968d5"
    "68d568d568d568d568d568d569d569d569d5fd4d45ab4eab4eab4eab4eab4eab41ab41ab41ab41abe1af755a0d5a0d"
    "5a0d5a0d5a4d5a4d5a4d5a4d5a4d5a4dff06d26ad26ad26ad26ad16ad16ad16ad16ad16ad16a391868b568b568b569"
    "b569b569b569b569b569b569b55d57b4dab43ab43ab43ab43ab43ab43ab43ab43ab43a4ed14b8b3a468b6bb438478b"
    "7bb438488b8bb438498b9bb4384a8bd56e096fb54bc45f2afe92f1978ebf84fca5e42f29ef968f633ef5b27cace69e"
    "8f833e2efa38e9e3a68fa33eaefa38ebe3ae4fbb0c46ab39ede3b68fe33eaefb38efe3be8f033f2efc38f1d32f3bdb"
    "6aaefc38f3e3ce8f433f2efd38f5e3d68f633faefd8ccbf384d51cfc71f1c7c91f377f1cfd71f5c7d91f777f1cfe99"
    "97571dabb9fde3f88feb3fceffb8ffe301102f807802c41b20ebf2186635cf807807c443205e02f11488b7403c06e2"
    "3510cf81eccb1ba2d5bc08e249106f827814c4ab209e05f12e888741bc0c722e4fafff537b01");
// zlib with its fixed Huffman codes, and one stored (uncompressed) deflate block.
const std::string kFixedText = "hello hello hello hello, korvane";
const std::string kFixed = from_hex("cb48cdc9c957c840277514b2f38bca12f35201");
const std::string kStoredText = "stored block";
const std::string kStoredBlock = from_hex("010c00f3ff73746f72656420626c6f636b");

TEST(ZipInflateTest, Crc32AndTheThreeBlockKinds) {
  EXPECT_EQ(zip::crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(zip::crc32("56789", zip::crc32("1234")), 0xCBF43926u);
  EXPECT_EQ(zip::crc32(dynamic_text()), 0xE7ED4C18u);

  const struct {
    const char* kind;
    const std::string& packed;
    std::string plain;
  } cases[] = {{"dynamic", kDynamic, dynamic_text()},
               {"fixed", kFixed, kFixedText},
               {"stored", kStoredBlock, kStoredText}};
  for (const auto& c : cases) {
    std::string out;
    auto r = zip::inflate_raw(c.packed, c.plain.size(), out);
    EXPECT_EQ(r.error, "") << c.kind;
    EXPECT_EQ(r.consumed, c.packed.size()) << c.kind;
    EXPECT_EQ(out, c.plain) << c.kind;
    // One byte more than the declared size is refused, not produced.
    out.clear();
    EXPECT_THAT(zip::inflate_raw(c.packed, c.plain.size() - 1, out).error,
                HasSubstr("larger than declared"))
        << c.kind;
    // Every cut of the stream is an error, never a short success.
    for (std::size_t cut = 0; cut < c.packed.size(); ++cut) {
      out.clear();
      EXPECT_NE(zip::inflate_raw(std::string_view(c.packed).substr(0, cut), 1 << 20, out).error, "")
          << c.kind << " cut at " << cut;
    }
  }
  // Block type 3 does not exist; a stored block whose length check is wrong is damage.
  std::string out;
  EXPECT_THAT(zip::inflate_raw(std::string("\x07", 1), 100, out).error, HasSubstr("block type"));
  std::string bad_stored = kStoredBlock;
  bad_stored[3] ^= 1;
  EXPECT_THAT(zip::inflate_raw(bad_stored, 100, out).error, HasSubstr("length check"));
}

struct FixtureEntry {
  std::string name;
  std::string plain;
  std::string packed;       // deflate stream; empty: stored
  std::uint16_t flags = 0;  // general-purpose flags
  std::int64_t crc = -1;    // the CRC-32 to write; -1: the right one
};

void put16(std::string& out, unsigned v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// A zip archive as archivers write it: local headers with the data, then the central directory.
std::string make_zip(const std::vector<FixtureEntry>& entries) {
  std::string out;
  std::string central;
  for (const auto& e : entries) {
    const bool deflated = !e.packed.empty();
    const std::string& data = deflated ? e.packed : e.plain;
    const std::uint32_t crc = e.crc >= 0 ? static_cast<std::uint32_t>(e.crc) : zip::crc32(e.plain);
    const auto offset = static_cast<std::uint32_t>(out.size());
    auto common = [&](std::string& rec) {
      put16(rec, 20);
      put16(rec, e.flags);
      put16(rec, deflated ? 8 : 0);
      put32(rec, 0);  // time and date
      put32(rec, crc);
      put32(rec, static_cast<std::uint32_t>(data.size()));
      put32(rec, static_cast<std::uint32_t>(e.plain.size()));
      put16(rec, static_cast<unsigned>(e.name.size()));
      put16(rec, 0);
    };
    put32(out, 0x04034b50);
    common(out);
    out += e.name;
    out += data;
    put32(central, 0x02014b50);
    put16(central, 20);
    common(central);
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += e.name;
  }
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put32(out, 0);
  put16(out, static_cast<unsigned>(entries.size()));
  put16(out, static_cast<unsigned>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

TEST(ZipReaderTest, StoredAndDeflatedEntriesAndDamage) {
  const std::string archive =
      make_zip({{"readme.txt", kStoredText}, {"setup/notes.txt", dynamic_text(), kDynamic}});
  auto listing = zip::list_entries(archive);
  ASSERT_EQ(listing.error, "");
  ASSERT_EQ(listing.entries.size(), 2u);
  EXPECT_EQ(listing.entries[0].name, "readme.txt");
  EXPECT_EQ(listing.entries[1].method, 8);
  std::string out;
  EXPECT_EQ(zip::read_entry(archive, listing.entries[0], out), "");
  EXPECT_EQ(out, kStoredText);
  EXPECT_EQ(zip::read_entry(archive, listing.entries[1], out), "");
  EXPECT_EQ(out, dynamic_text());

  // A wrong CRC-32 in either kind of entry.
  for (const auto& packed : {std::string(), kDynamic}) {
    const std::string plain = packed.empty() ? kStoredText : dynamic_text();
    auto bad = make_zip({{"a.bin", plain, packed, 0, 0x12345678}});
    auto l = zip::list_entries(bad);
    ASSERT_EQ(l.error, "");
    EXPECT_THAT(zip::read_entry(bad, l.entries[0], out), HasSubstr("CRC-32"));
    EXPECT_EQ(out, "");
  }
  // Cut anywhere: the end record or the central directory is gone, or an entry's data is short.
  for (std::size_t cut = 0; cut < archive.size(); cut += 7) {
    std::string_view part = std::string_view(archive).substr(0, cut);
    auto l = zip::list_entries(part);
    if (l.error.empty())
      for (const auto& e : l.entries) EXPECT_NE(zip::read_entry(part, e, out), "") << cut;
  }
  // Data cut inside the deflated entry, with the directory still whole: the entry's sizes move the
  // central directory, so cut the stream itself and keep the declared sizes.
  FixtureEntry short_stream{"b.bin", dynamic_text(), kDynamic.substr(0, kDynamic.size() / 2)};
  auto cut_archive = make_zip({short_stream});
  auto l = zip::list_entries(cut_archive);
  ASSERT_EQ(l.error, "");
  EXPECT_THAT(zip::read_entry(cut_archive, l.entries[0], out), HasSubstr("damaged"));
  EXPECT_THAT(zip::list_entries("PK\x05\x06 not really").error, HasSubstr("not a zip"));
}

#ifndef _WIN32
// A larger archive written by Python's zipfile (several deflate blocks, distances across the whole
// window), when python3 is present.
TEST(ZipReaderTest, ArchiveWrittenByPython) {
  TempDir dir;
  const fs::path zip_file = dir.path() / "py.zip";
  const std::string script =
      "import random, sys, zipfile\n"
      "r = random.Random(7)\n"
      "words = [bytes(r.randrange(97, 123) for _ in range(r.randrange(2, 9))) for _ in "
      "range(300)]\n"
      "data = b' '.join(r.choice(words) for _ in range(60000)) + bytes(r.randrange(256) for _ in "
      "range(40000))\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:\n"
      "    z.writestr('payload.bin', data)\n"
      "    z.writestr('empty.txt', b'')\n"
      "open(sys.argv[1] + '.plain', 'wb').write(data)\n";
  dir.touch("make.py", script);
  const std::string command = "python3 '" + (dir.path() / "make.py").string() + "' '" +
                              zip_file.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "python3 with zipfile is not available";
  const std::string archive = read_file(zip_file);
  auto listing = zip::list_entries(archive);
  ASSERT_EQ(listing.error, "");
  ASSERT_EQ(listing.entries.size(), 2u);
  std::string out;
  EXPECT_EQ(zip::read_entry(archive, listing.entries[0], out), "");
  EXPECT_TRUE(out == read_file(fs::path(zip_file) += ".plain")) << "the payload differs";
  EXPECT_EQ(zip::read_entry(archive, listing.entries[1], out), "");
  EXPECT_EQ(out, "");
}
#endif

TEST(ZipReaderTest, NamesThatEscapeTheirFolder) {
  for (const char* bad :
       {"../setup.exe", "a/../../setup.exe", "/setup.exe", "\\setup.exe", "C:setup.exe",
        "c:/setup.exe", "a\\..\\setup.exe", "..", "a/..", "", "a\tb.exe"})
    EXPECT_TRUE(zip::name_escapes(bad)) << bad;
  for (const char* good :
       {"setup.exe", "Korvane 安装/Korvane Setup.msi", "a/..b/c", "a/.../b", "dir/"})
    EXPECT_FALSE(zip::name_escapes(good)) << good;
}

const std::string kInstaller = dynamic_text();

TEST(InstallerFromZipTest, TheSingleInstallerIsUnpackedIntoAPrivateFolder) {
  const struct {
    const char* label;
    std::vector<FixtureEntry> entries;
    std::string file_name;  // the installer's name in its folder
    std::string contents;
  } cases[] = {
      {"deflated exe in a folder, beside other files",
       {{"Korvane 安装/readme.txt", kStoredText},
        {"Korvane 安装/", ""},
        {"Korvane 安装/Korvane Setup 1.3.0.EXE", kInstaller, kDynamic, 0x800}},
       "Korvane Setup 1.3.0.EXE",
       kInstaller},
      {"stored msi with a name in UTF-8",
       {{"Café 安装.msi", kFixedText, "", 0x800}},
       "Café 安装.msi",
       kFixedText},
      {"a device name is replaced", {{"con.exe", kStoredText}}, "korvane-setup.exe", kStoredText},
      {"a name in another code page is replaced",
       {{"caf\xE9.msi", kStoredText}},
       "korvane-setup.msi",
       kStoredText},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path package = dir.touch("下载/update.zip", make_zip(c.entries));
    const fs::path temp = dir.path() / "temp";
    fs::create_directory(temp);
    auto prepared = prepare_installer(package, temp);
    ASSERT_EQ(prepared.error, "") << c.label;
    EXPECT_EQ(utf8(prepared.installer.filename()), c.file_name) << c.label;
    EXPECT_EQ(prepared.installer.parent_path().parent_path(), temp) << c.label;
    EXPECT_TRUE(read_file(prepared.installer) == c.contents) << c.label;
    // The folder holds the installer alone.
    EXPECT_EQ(std::distance(fs::directory_iterator(prepared.installer.parent_path()),
                            fs::directory_iterator()),
              1)
        << c.label;
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(prepared.installer.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << c.label;
#endif
    // The command starts the unpacked installer.
    auto command = update::installer_command(prepared.installer, "passive");
    ASSERT_TRUE(command) << c.label;
  }
  // An installer that is not in an archive is used where it is.
  TempDir dir;
  const fs::path msi = dir.touch("setup.msi", "msi");
  EXPECT_EQ(prepare_installer(msi, dir.path()).installer, msi);
  EXPECT_EQ(prepare_installer(msi, dir.path()).error, "");
}

TEST(InstallerFromZipTest, RefusedArchivesLeaveNothingBehind) {
  FixtureEntry exe{"setup.exe", kInstaller, kDynamic};
  FixtureEntry encrypted = exe;
  encrypted.flags = 0x1;
  FixtureEntry bad_crc = exe;
  bad_crc.crc = 0;
  FixtureEntry cut = exe;
  cut.packed = kDynamic.substr(0, 100);
  const struct {
    const char* label;
    std::string archive;
    zip::Limits limits;
    std::string error;
  } cases[] = {
      {"traversal in the installer's name",
       make_zip({{"../setup.exe", kStoredText}}),
       {},
       "reaches outside"},
      {"traversal in another entry",
       make_zip({exe, {"../../.profile", kStoredText}}),
       {},
       "reaches outside"},
      {"absolute name", make_zip({{"/tmp/setup.msi", kStoredText}}), {}, "reaches outside"},
      {"two installers",
       make_zip({exe, {"other/setup.msi", kStoredText}}),
       {},
       "more than one installer"},
      {"no installer",
       make_zip({{"setup.exe.txt", kStoredText}, {"setup.exe/", ""}}),
       {},
       "no installer"},
      {"encrypted installer", make_zip({encrypted}), {}, "encrypted"},
      {"bad CRC-32", make_zip({bad_crc}), {}, "CRC-32"},
      {"deflate stream cut short", make_zip({cut}), {}, "damaged"},
      {"archive cut short", make_zip({exe}).substr(0, 200), {}, "cannot be read"},
      {"installer beyond the size cap", make_zip({exe}), {10000, 1000}, "larger than allowed"},
      {"too many entries", make_zip({exe, {"a.txt", "a"}}), {1, 1000000}, "too many entries"},
      {"not a zip at all", "MZ\x90 an installer named .zip", {}, "not a zip"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path package = dir.touch("update.zip", c.archive);
    const fs::path temp = dir.path() / "temp";
    fs::create_directory(temp);
    auto prepared = prepare_installer(package, temp, c.limits);
    EXPECT_THAT(prepared.error, HasSubstr(c.error)) << c.label;
    EXPECT_TRUE(prepared.installer.empty()) << c.label;
    EXPECT_TRUE(fs::is_empty(temp)) << c.label;
  }
  // Neither an installer nor an archive; a missing archive.
  TempDir dir;
  EXPECT_THAT(prepare_installer(dir.touch("update.tar.gz", "x"), dir.path()).error,
              HasSubstr("not an installer"));
  EXPECT_THAT(prepare_installer(dir.path() / "gone.zip", dir.path()).error,
              HasSubstr("cannot read"));
}

}  // namespace
}  // namespace korvane::shell::testing
