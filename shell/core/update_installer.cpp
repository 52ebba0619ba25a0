/*
 * Turns an update package into a runnable Windows installer and starts it. prepare_installer
 * passes .msi and .exe files through unchanged. For a .zip it reads the whole file, lists the
 * entries and requires exactly one .msi or .exe among them, then decompresses that entry into a
 * freshly created folder private to the current user, under a name vetted by installer_file_name.
 * installer_command maps the extension to msiexec arguments or to the installer's own switches,
 * and start_installer chains the two and hands the command to platform::open_detached.
 */
#include "update_installer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <random>
#include <system_error>
#include <vector>

#include "platform.h"

#ifdef _WIN32
#include <aclapi.h>
#else
#include <cstdlib>
#endif

namespace korvane::shell::update {

namespace {

namespace fs = std::filesystem;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Only the last extension counts, lowered: "Setup.MSI" gives ".msi", while "setup.msi.zip" gives
// ".zip".
std::string lower_extension(const fs::path& package) {
  return lower(platform::path_to_utf8(package.extension()));
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte fixes the sequence length: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3 and
    // 11110xxx 4. A stray continuation byte or any other lead byte gives 0 and fails. Each
    // following byte must match 10xxxxxx.
    std::size_t n = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// The entry's own file name when Windows can use it as it is; otherwise a plain name with the
// same kind (device names such as CON, characters Windows refuses, names in a legacy code page).
std::string installer_file_name(const zip::Entry& entry, const std::string& ext) {
  // For a name with no slash, rfind gives npos and npos + 1 wraps to 0, so the whole name is
  // taken.
  std::string base = entry.name.substr(entry.name.rfind('/') + 1);
  bool usable = (entry.flags & 0x800) != 0 || std::all_of(base.begin(), base.end(), [](char c) {
                  return static_cast<unsigned char>(c) < 0x80;
                });
  usable = usable && valid_utf8(base) && base.size() <= 200 &&
           base.find_first_of("<>:\"|?*") == std::string::npos && base.front() != '.' &&
           base.front() != ' ';
  if (usable) {
    // The device check uses the lowered part before the first dot with trailing blanks dropped:
    // "Con .setup.exe" has the stem "con" and is replaced, as is "lpt1.exe".
    std::string stem = lower(base.substr(0, base.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    static const char* const kDevices[] = {
        "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
        "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
    for (const char* device : kDevices)
      if (stem == device) usable = false;
  }
  // The fallback keeps the kind found in the archive, giving for example "korvane-setup.msi".
  return usable ? base : "korvane-setup" + ext;
}

#ifdef _WIN32
// A new folder whose access list names this user alone (nothing inherited from the parent).
// ERROR_SUCCESS, or the system's error code with its text in `error`.
DWORD create_private_dir(const fs::path& dir, std::string& error) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    error = platform::last_error_text();
    return GetLastError();
  }
  DWORD size = 0;
  // This first call only asks for the needed buffer size, which it reports in size; the second
  // call fills the TOKEN_USER.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  bool ok = size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  if (!ok) {
    error = platform::last_error_text();
    return ERROR_ACCESS_DENIED;
  }
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions = GENERIC_ALL;
  access.grfAccessMode = SET_ACCESS;
  // Inheritance carries the single user entry onto the installer file written inside the folder.
  access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_USER;
  access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid);
  PACL acl = nullptr;
  if (SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS) {
    error = "cannot make an access list";
    return ERROR_INVALID_ACL;
  }
  SECURITY_DESCRIPTOR sd;
  InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE);
  SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
  DWORD code = ERROR_SUCCESS;
  if (!CreateDirectoryW(dir.c_str(), &sa)) {
    code = GetLastError();
    error = platform::last_error_text();
  }
  // The security descriptor points at acl, so acl is freed only after CreateDirectoryW has used
  // it.
  LocalFree(acl);
  return code;
}
#endif

// A fresh folder that did not exist before (so nothing planted there in advance is used) and that
// only this user can enter.
fs::path make_private_temp_dir(const fs::path& root, std::string& error) {
  std::error_code ec;
  fs::path base = root.empty() ? fs::temp_directory_path(ec) : root;
  if (ec) {
    error = "no temporary folder: " + ec.message();
    return {};
  }
#ifdef _WIN32
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[32];
    // Tries a random 32-bit hex suffix. Only a name collision (ERROR_ALREADY_EXISTS) leads to
    // another try, up to 16 in all; any other error returns at once with its text in error.
    std::snprintf(name, sizeof name, "korvane-update-%08x", static_cast<unsigned>(random()));
    fs::path dir = base / name;
    const DWORD code = create_private_dir(dir, error);
    if (code == ERROR_SUCCESS) {
      error.clear();
      return dir;
    }
    if (code != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
#else
  // mkdtemp replaces the six X's in place and creates the folder with mode 0700, giving the same
  // one-user access as on Windows.
  std::string pattern = (base / "korvane-update-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    error = "cannot create a temporary folder in " + base.string();
    return {};
  }
  return fs::path(pattern);
#endif
}

// The size comes from seeking to the end, and a file above cap is refused before out is resized.
bool read_whole(const fs::path& file, std::uint64_t cap, std::string& out, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot read the package " + platform::path_to_utf8(file);
    return false;
  }
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::uint64_t>(in.tellg());
  if (size > cap) {
    error = "the package is larger than allowed";
    return false;
  }
  in.seekg(0);
  out.resize(static_cast<std::size_t>(size));
  if (!in.read(out.data(), static_cast<std::streamsize>(size))) {
    error = "cannot read the package " + platform::path_to_utf8(file);
    return false;
  }
  return true;
}

}  // namespace

std::optional<InstallerCommand> installer_command(const fs::path& package, std::string_view mode) {
  // Normalizes the path and gives it native separators for the command line: "C:/tmp/./a.msi"
  // becomes "C:\tmp\a.msi" on Windows.
  const std::string path = platform::path_to_utf8(package.lexically_normal().make_preferred());
  const std::string ext = lower_extension(package);
  // For the mode "passive" the arguments become /i <path> /passive /promptrestart
  // AUTOLAUNCHAPP=True.
  if (ext == ".msi")
    return InstallerCommand{
        "msiexec", {"/i", path, "/" + std::string(mode), "/promptrestart", "AUTOLAUNCHAPP=True"}};
  if (ext == ".exe") return InstallerCommand{path, {"/P", "/R"}};
  return std::nullopt;
}

PreparedInstaller prepare_installer(const fs::path& package, const fs::path& temp_root,
                                    const zip::Limits& limits) {
  PreparedInstaller result;
  const std::string ext = lower_extension(package);
  if (ext == ".msi" || ext == ".exe") {
    result.installer = package;
    return result;
  }
  if (ext != ".zip") {
    result.error = "the package is not an installer (.msi or .exe) or a zip archive holding one";
    return result;
  }
  // A zip without ZIP64 ends within 4 GiB plus its comment.
  std::string bytes;
  // The extra 64 KiB covers the largest zip comment, whose length field is 16 bits.
  if (!read_whole(package, (4ull << 30) + 0x10000, bytes, result.error)) return result;
  zip::Listing listing = zip::list_entries(bytes, limits);
  if (!listing.error.empty()) {
    result.error = "the zip archive cannot be read: " + listing.error;
    return result;
  }
  const zip::Entry* found = nullptr;
  std::string found_ext;
  // Entries are checked in order, so an escaping name refuses the archive even when an installer
  // entry came earlier; directory entries are skipped.
  for (const auto& entry : listing.entries) {
    if (zip::name_escapes(entry.name)) {
      result.error = "the zip archive has an entry whose name reaches outside its folder";
      return result;
    }
    if (entry.directory()) continue;
    // Matching ignores case: "bin/Setup.EXE" counts as an .exe installer.
    const std::string name = lower(entry.name);
    const std::string kind = ends_with(name, ".msi")   ? ".msi"
                             : ends_with(name, ".exe") ? ".exe"
                                                       : "";
    if (kind.empty()) continue;
    if (found) {
      result.error = "the zip archive holds more than one installer";
      return result;
    }
    found = &entry;
    found_ext = kind;
  }
  if (!found) {
    result.error = "the zip archive holds no installer (.msi or .exe)";
    return result;
  }
  std::string contents;
  if (auto e = zip::read_entry(bytes, *found, contents, limits); !e.empty()) {
    result.error = "the installer in the zip archive cannot be unpacked: " + e;
    return result;
  }
  // Releases the archive copy before the folder is made and the installer written, so both are not
  // held in memory during the write.
  bytes.clear();
  bytes.shrink_to_fit();
  fs::path dir = make_private_temp_dir(temp_root, result.error);
  if (dir.empty()) {
    if (result.error.empty()) result.error = "cannot create a temporary folder";
    return result;
  }
  fs::path target = dir / platform::path_from_utf8(installer_file_name(*found, found_ext));
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  out.close();
  // A failed write removes the whole private folder, so no partial installer is left behind to
  // start.
  if (!out) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    result.error = "cannot write the installer to " + platform::path_to_utf8(dir);
    return result;
  }
  result.installer = target;
  return result;
}

std::string start_installer(const fs::path& package, std::string_view mode) {
  // Uses the system's temporary folder and the default zip limits.
  PreparedInstaller prepared = prepare_installer(package);
  if (!prepared.error.empty()) return prepared.error;
  auto command = installer_command(prepared.installer, mode);
  if (!command) return "the package is not an installer (.msi or .exe)";
  return platform::open_detached(command->program, command->args);
}

}  // namespace korvane::shell::update
