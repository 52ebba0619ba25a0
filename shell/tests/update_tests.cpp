// The updater's core: versions, the manifest, minisign signatures made by the real `minisign`
// tool, and package unpacking.
#include <gmock/gmock.h>

#include <sodium.h>

#include "minisign.h"
#include "startup_flow.h"
#include "support.h"
#include "update_archive.h"
#include "update_installer.h"
#include "update_manifest.h"
#include "update_support.h"

namespace korvane::shell::testing {
namespace {

using ::testing::HasSubstr;
using namespace korvane::shell::update;

// Each case gives two version strings and the order expected between them: 1 when the first is
// newer, 0 when they are equal, -1 when it is older.
TEST(UpdateVersionTest, SemanticPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // These cases cover several rules. Numeric parts compare as numbers, so 1.10.0 is above 1.9.9,
  // and numeric pre-release parts do too (beta.2 below beta.10). A leading "v" and "+build"
  // metadata are ignored. A pre-release ranks below its release. A shorter pre-release list ranks
  // below a longer one it begins. A numeric identifier ranks below an alphanumeric one.
  const Case cases[] = {
      {"1.2.2", "1.2.2", 0},
      {"1.2.3", "1.2.2", 1},
      {"1.10.0", "1.9.9", 1},
      {"2.0.0", "1.99.99", 1},
      {"v1.3.0", "1.3.0", 0},
      {"1.3.0-beta.1", "1.3.0", -1},
      {"1.3.0-beta.2", "1.3.0-beta.10", -1},
      {"1.3.0-alpha", "1.3.0-alpha.1", -1},
      {"1.3.0-1", "1.3.0-alpha", -1},
      {"1.3.0+build.5", "1.3.0", 0},
  };
  for (const auto& c : cases) {
    auto a = parse_version(c.a), b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    int got = compare_versions(*a, *b);
    // compare_versions may return any magnitude, so only its sign is checked. For example, a
    // result of 7 gives (1) - (0) = 1, and -3 gives 0 - 1 = -1.
    EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
  }
  // These are refused: fewer or more than three parts, a leading zero in a core number or a
  // numeric pre-release identifier, an empty pre-release after "-", and non-digits.
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "a.b.c"})
    EXPECT_FALSE(parse_version(bad)) << bad;
  EXPECT_TRUE(is_newer("1.3.0", "1.2.2"));
  EXPECT_FALSE(is_newer("1.2.2", "1.2.2"));
  // A candidate version that cannot be parsed counts as not newer; it is not reported as an error.
  EXPECT_FALSE(is_newer("garbage", "1.2.2"));
}

TEST(UpdateManifestTest, PlatformEntryTopLevelFormAndNoUpdate) {
  const std::string platforms = R"({"version":"1.3.0","notes":"Fixes","pub_date":"2026-12-01",
    "platforms":{"linux-x86_64":{"url":"https://u.example/k-1.3.0.tar.gz","signature":"c2ln"},
                 "windows-x86_64":{"url":"https://u.example/k.msi","signature":"d2lu"}}})";
  // The arguments are the HTTP status, the body, the platform key and the running version. On
  // success, value holds an optional Offer, which is empty when there is nothing newer.
  auto r = parse_manifest(200, platforms, "linux-x86_64", "1.2.2");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_TRUE(r.value->has_value());
  const Offer& o = **r.value;
  EXPECT_EQ(o.version, "1.3.0");
  EXPECT_EQ(o.current_version, "1.2.2");
  EXPECT_EQ(o.date, "2026-12-01");
  EXPECT_EQ(o.body, "Fixes");
  EXPECT_EQ(o.url, "https://u.example/k-1.3.0.tar.gz");
  EXPECT_EQ(o.signature, "c2ln");
  // The platform key alone picks the entry, so the same manifest gives the Windows package's url.
  EXPECT_EQ((*parse_manifest(200, platforms, "windows-x86_64", "1.2.2").value)->url,
            "https://u.example/k.msi");

  // The flat form has no "platforms" object; url and signature sit beside the version.
  auto top =
      parse_manifest(200, R"({"version":"1.2.3","url":"https://h/p.tgz","signature":"cw=="})",
                     "linux-x86_64", "1.2.2");
  ASSERT_TRUE(top.ok() && top.value->has_value()) << top.error;
  EXPECT_EQ((*top.value)->url, "https://h/p.tgz");

  // No update: 204, the same version, an older one.
  for (auto [status, body] :
       {std::pair{204, std::string()},
        std::pair{200, std::string(R"({"version":"1.2.2","url":"https://h/p","signature":"s"})")},
        std::pair{200,
                  std::string(R"({"version":"1.0.0","url":"https://h/p","signature":"s"})")}}) {
    // A 204 with an empty body, and a version that is not newer, both succeed with no offer
    // instead of failing.
    auto none = parse_manifest(status, body, "linux-x86_64", "1.2.2");
    ASSERT_TRUE(none.ok()) << body << ": " << none.error;
    EXPECT_FALSE(none.value->has_value()) << body;
  }
}

TEST(UpdateManifestTest, UnusableManifestsAreRefusedWithAReason) {
  struct Case {
    int status;
    std::string body;
    const char* reason;
  };
  // Each row pairs a refused manifest with text its error must contain. The size row is one byte
  // over kMaxManifestBytes, so it exercises the cap's exact edge.
  const Case cases[] = {
      {200, "<html>not json</html>", "not a JSON object"},
      {200, "[1,2]", "not a JSON object"},
      {200, std::string(kMaxManifestBytes + 1, ' '), "too large"},
      {200,
       R"({"version":"1.3.0","platforms":{"windows-x86_64":{"url":"https://h/p","signature":"s"}}})",
       "no entry for linux-x86_64"},
      {200, R"({"version":"soon","url":"https://h/p","signature":"s"})", "no valid version"},
      {200, R"({"version":"1.3.0","url":"http://h/p","signature":"s"})", "not https"},
      {200, R"({"version":"1.3.0","url":"https://h/p"})", "no url or signature"},
      {500, "oops", "status 500"},
  };
  for (const auto& c : cases) {
    auto r = parse_manifest(c.status, c.body, "linux-x86_64", "1.2.2");
    EXPECT_FALSE(r.ok()) << c.reason;
    EXPECT_THAT(r.error, HasSubstr(c.reason));
  }
  // A "user@" part before the host and an empty host are refused. The scheme is matched without
  // regard to case, and a port is allowed.
  EXPECT_FALSE(is_https_url("https://user@evil/x"));
  EXPECT_FALSE(is_https_url("https://"));
  EXPECT_TRUE(is_https_url("HTTPS://h:8443/x"));
  // The query and fragment are dropped, and the last path segment is taken.
  EXPECT_EQ(url_file_name("https://h/a/b/k-1.3.0.tar.gz?x=1#f"), "k-1.3.0.tar.gz");
}

// Keys and signatures made by the real `minisign` tool.
class MinisignTest : public ::testing::Test {
 protected:
  // Two unencrypted key pairs (-W) are made per test, "maker" and "other". The package is over
  // 200000 bytes, so signing covers more than a trivial input.
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    for (const char* name : {"maker", "other"}) {
      ASSERT_EQ(
          run({"minisign", "-G", "-W", "-p", (dir.path() / (std::string(name) + ".pub")).string(),
               "-s", (dir.path() / (std::string(name) + ".key")).string()}),
          0)
          << "minisign is missing (scripts/install-deps.sh installs it)";
    }
    package = dir.touch("k-1.3.0.tar.gz", std::string(200000, 'x') + "payload");
  }
  // The configured form: Base64 of the whole public-key file.
  PublicKey key(const char* name) {
    // The whole .pub file, its comment line included, is Base64-encoded, as it is configured.
    auto k = parse_public_key(base64(read_file(dir.path() / (std::string(name) + ".pub"))));
    EXPECT_TRUE(k.ok()) << k.error;
    return k.value.value_or(PublicKey{});
  }
  // The -t argument sets the trusted comment. With legacy set, "-l" is inserted after "-S" to make
  // a legacy signature. The returned Base64 of the .minisig file is the form a manifest carries.
  std::string sign(const char* key_name, const std::string& comment, bool legacy = false) {
    auto sig = dir.path() / "out.minisig";
    std::vector<std::string> args = {
        "minisign", "-S",
        "-s",       (dir.path() / (std::string(key_name) + ".key")).string(),
        "-m",       package.string(),
        "-x",       sig.string(),
        "-t",       comment};
    if (legacy) args.insert(args.begin() + 2, "-l");
    EXPECT_EQ(run(args), 0);
    return base64(read_file(sig));
  }
  // An empty result means accepted. Parse errors and verification errors both come back as text,
  // so tests can match either with HasSubstr.
  std::string verify(const std::string& manifest_signature, const PublicKey& k,
                     const Expected& expected = {"1.3.0", "k-1.3.0.tar.gz"}) {
    auto sig = parse_signature(manifest_signature);
    if (!sig.ok()) return sig.error;
    return verify_file(package, *sig.value, k, expected);
  }

  TempDir dir;
  fs::path package;
  // The tab-separated version and file fields are what verify_file checks against Expected.
  const std::string good_comment = "version:1.3.0\tfile:k-1.3.0.tar.gz";
};

TEST_F(MinisignTest, GenuinePackagesVerifyInBothForms) {
  // Both the default and the legacy (-l) signatures must verify.
  EXPECT_EQ(verify(sign("maker", good_comment), key("maker")), "");
  EXPECT_EQ(verify(sign("maker", good_comment, true), key("maker")), "");
  // The bare key line of the file is accepted as well.
  auto bare = read_file(dir.path() / "maker.pub");
  // This drops the first line, the untrusted comment, and keeps only the key line.
  bare = bare.substr(bare.find('\n') + 1);
  auto k = parse_public_key(bare);
  ASSERT_TRUE(k.ok()) << k.error;
  EXPECT_EQ(verify(sign("maker", good_comment), *k.value), "");
}

TEST_F(MinisignTest, TamperedOrForeignPackagesAreRefused) {
  const std::string signature = sign("maker", good_comment);
  const std::string legacy = sign("maker", good_comment, true);

  // A signature made by another key is refused by its key id before any cryptographic check.
  EXPECT_THAT(verify(signature, key("other")), HasSubstr("different key"));

  // The Base64 is decoded to the .minisig text so its parts can be altered and re-encoded.
  auto sig_text = *base64_decode(signature);
  EXPECT_THAT(verify(base64(sig_text.substr(0, sig_text.size() / 2)), key("maker")),
              HasSubstr("incomplete"));
  // 41 characters is not a whole number of four-character Base64 groups, so decoding fails.
  EXPECT_THAT(verify(signature.substr(0, 41), key("maker")), HasSubstr("not valid Base64"));

  // A trusted comment edited after signing: the global signature no longer covers it.
  auto edited = sig_text;
  // The 13 characters of "version:1.3.0" are swapped for a text of the same length. The file keeps
  // its layout, and only the global signature over the comment fails.
  edited.replace(edited.find("version:1.3.0"), 13, "version:1.4.0");
  EXPECT_THAT(verify(base64(edited), key("maker")), HasSubstr("trusted comment"));

  // One flipped byte in the package, for the prehashed and the legacy form.
  std::string bytes = read_file(package);
  // Flipping the low bit of one byte inside the 'x' run changes the package's content but not its
  // length.
  bytes[1000] ^= 1;
  std::ofstream(package, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_THAT(verify(signature, key("maker")), HasSubstr("does not match"));
  EXPECT_THAT(verify(legacy, key("maker")), HasSubstr("does not match"));
}

// The manifest is unsigned, so only the trusted comment ties a signature to a version and a file
// name.
TEST_F(MinisignTest, ASignatureForAnotherReleaseCannotBeReplayed) {
  // A genuine older package offered as 1.3.0 (the manifest itself is not signed).
  EXPECT_THAT(verify(sign("maker", "version:1.2.0\tfile:k-1.3.0.tar.gz"), key("maker")),
              HasSubstr("signed for version \"1.2.0\""));
  // The version matches here, but the file name in the comment names another package.
  EXPECT_THAT(verify(sign("maker", "version:1.3.0\tfile:k-1.2.0.tar.gz"), key("maker")),
              HasSubstr("signed for the file"));
  // minisign's default comment binds nothing.
  EXPECT_THAT(verify(sign("maker", "timestamp:1\tfile:k-1.3.0.tar.gz"), key("maker")),
              HasSubstr("signed for version"));
}

// pack runs tar inside dir/src, so member names are relative to it; the archive itself is written
// outside src.
class ArchiveTest : public ::testing::Test {
 protected:
  fs::path pack(const std::vector<std::string>& tar_args) {
    auto archive = dir.path() / "pkg.tar.gz";
    std::vector<std::string> args = {"tar", "czf", archive.string()};
    args.insert(args.end(), tar_args.begin(), tar_args.end());
    EXPECT_EQ(run(args, dir.path() / "src"), 0);
    return archive;
  }
  TempDir dir;
};

TEST_F(ArchiveTest, UnpacksFilesFoldersAndExecutableBits) {
  dir.touch("src/app/server/readme.txt", "hello");
  dir.script("src/app/korvane-desktop", "exit 0\n");
  // A 150-character folder name is longer than the 100-byte name field of a tar header, so
  // unpacking must handle tar's long-name entries.
  dir.touch("src/app/" + std::string(150, 'n') + "/long.txt", "long");
  auto target = dir.path() / "new";
  ASSERT_EQ(unpack_tar_gz(pack({"app"}), target), "");
  EXPECT_EQ(read_file(target / "app/server/readme.txt"), "hello");
  EXPECT_EQ(read_file(target / "app" / std::string(150, 'n') / "long.txt"), "long");
  auto perms = fs::status(target / "app/korvane-desktop").permissions();
  // The executable bit set by dir.script must survive unpacking.
  EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(ArchiveTest, EntriesReachingOutsideAndOversizedArchivesAreRefused) {
  dir.touch("src/app/a.txt", "a");
  dir.touch("outside.txt", "secret");
  // tar stores this symlink as a link entry, not the folder it points to.
  fs::create_directory_symlink("/etc", dir.path() / "src/app/etc-link");
  struct Case {
    std::vector<std::string> args;
    const char* reason;
  };
  // With -P, tar keeps ".." and leading "/" in member names, so these archives really contain
  // escaping names.
  const Case cases[] = {
      {{"-P", "app/a.txt", "../outside.txt"}, "outside its folder"},
      {{"-P", "app/a.txt", (dir.path() / "outside.txt").string()}, "outside its folder"},
      {{"app/etc-link"}, "not a file or folder"},
  };
  for (const auto& c : cases) {
    auto target = dir.path() / "new";
    EXPECT_THAT(unpack_tar_gz(pack(c.args), target), HasSubstr(c.reason)) << c.args.back();
    // The same target path is reused in every iteration, which is only possible because a refusal
    // removes it.
    EXPECT_FALSE(fs::exists(target)) << "a refused package leaves nothing behind";
  }

  auto archive = pack({"app/a.txt"});
  // These limits are small enough that even a one-byte file's archive is refused as too large.
  EXPECT_THAT(unpack_tar_gz(archive, dir.path() / "small", ArchiveLimits{0, 10, 100}),
              HasSubstr("too large"));
  // Cut short.
  auto bytes = read_file(archive);
  // The first half of the gzip stream is kept, leaving both the compressed data and the tar
  // content incomplete.
  std::ofstream(dir.path() / "cut.tar.gz", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  EXPECT_FALSE(unpack_tar_gz(dir.path() / "cut.tar.gz", dir.path() / "cut").empty());
  EXPECT_FALSE(fs::exists(dir.path() / "cut"));
  // An existing folder is never written into.
  fs::create_directory(dir.path() / "taken");
  // The target must not already exist, even when the folder is empty.
  EXPECT_THAT(unpack_tar_gz(archive, dir.path() / "taken"), HasSubstr("exists"));
}

// The installer's command line: paths with blanks and non-ASCII names arrive as one argument, the
// mode is the configured one, and only installers are started.
TEST(UpdateInstallerTest, CommandsForInstallersAndRefusalOfOtherPackages) {
  // In the second case, ".." is resolved in the path, and the upper-case ".MSI" extension is still
  // recognised.
  const struct {
    const char* package;
    std::string program;
    std::vector<std::string> args;
  } cases[] = {
      {"/tmp/张三 Café/korvane-1.3.0.msi",
       "msiexec",
       {"/i", "/tmp/张三 Café/korvane-1.3.0.msi", "/passive", "/promptrestart",
        "AUTOLAUNCHAPP=True"}},
      {"/tmp/a/../setup.MSI",
       "msiexec",
       {"/i", "/tmp/setup.MSI", "/passive", "/promptrestart", "AUTOLAUNCHAPP=True"}},
      {"/tmp/Korvane Setup 1.3.0.exe", "/tmp/Korvane Setup 1.3.0.exe", {"/P", "/R"}},
  };
  for (const auto& c : cases) {
    // In "passive" mode, an msi gets /passive /promptrestart, and an exe is started directly with
    // /P /R.
    auto command = installer_command(fs::path(c.package), "passive");
    ASSERT_TRUE(command) << c.package;
    EXPECT_EQ(command->program, c.program) << c.package;
    EXPECT_EQ(command->args, c.args) << c.package;
  }
  // "/tmp/msi" has no extension, so its name alone does not make it an installer.
  for (const char* other : {"/tmp/korvane-1.3.0.tar.gz", "/tmp/msi"}) {
    EXPECT_FALSE(installer_command(fs::path(other), "passive")) << other;
    EXPECT_THAT(start_installer(fs::path(other), "passive"), HasSubstr("not an installer"));
  }
  // A zip archive is opened for the installer inside it (zip_tests.cpp); this one is not there.
  EXPECT_FALSE(installer_command(fs::path("/tmp/korvane-1.3.0.zip"), "passive"));
  // For a zip, the package is read before its kind is decided, so a missing file reports a read
  // error.
  EXPECT_THAT(start_installer(fs::path("/nonexistent/korvane-1.3.0.zip"), "passive"),
              HasSubstr("cannot read the package"));
}

}  // namespace
}  // namespace korvane::shell::testing
