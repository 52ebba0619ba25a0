/*
 * Holds the platform layer's parts that need no system-specific call. These are the data folder's
 * location, thread-safe local time, UTF-8 path text, unique temporary names, and the atomic file
 * write. That write combines the system forms write_new_file and replace_path. Also here are
 * ReadOnlyFile's moves and read_shared_file, which reads a whole file through ReadOnlyFile.
 */
#include "platform/platform.h"

#include <atomic>
#include <cstdlib>
#include <random>

namespace dravik::platform {

namespace fs = std::filesystem;

// Unset or empty variables are skipped; the current directory is the last resort.
fs::path default_data_dir() {
#ifdef _WIN32
  if (const wchar_t* appdata = _wgetenv(L"APPDATA"); appdata && *appdata)
    return fs::path(appdata) / "Korvane Desktop";
  return fs::current_path() / "Korvane Desktop";
#else
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    return fs::path(xdg) / "korvane-desktop";
  if (const char* home = std::getenv("HOME"); home && *home)
    return fs::path(home) / ".local" / "share" / "korvane-desktop";
  return fs::current_path() / ".korvane-desktop";
#endif
}

std::tm local_time(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  // localtime_s and localtime_r take their arguments in opposite order; both fill the caller's tm
  // instead of a shared static one.
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
}

std::string path_to_utf8(const fs::path& path) {
  // char8_t text copied byte for byte into a plain std::string.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path path_from_utf8(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string unique_temp_name(std::string_view stem) {
  // Shared by all threads; fetch_add gives each call its own number within the process.
  static std::atomic<unsigned> counter{0};
  static const char* hex = "0123456789abcdef";
  std::random_device random;
  std::string out(kTempPrefix);
  out += stem;
  out += '-' + std::to_string(process_id()) + '-';
  // Two random draws, each written as eight hex digits from its low 4 bits up. For example stem
  // "a.json" gives kTempPrefix + "a.json-<pid>-<16 hex>-<counter>".
  for (int i = 0; i < 2; ++i) {
    unsigned r = random();
    for (int j = 0; j < 8; ++j, r >>= 4) out += hex[r & 15];
  }
  out += '-' + std::to_string(counter.fetch_add(1));
  return out;
}

namespace {

// "cannot write <name>: <the system's reason>", the reason taken from a message of the same form
// about the temporary file.
Error about(const fs::path& file, const char* what, const Error& inner) {
  // For example "cannot create /d/.~write-x: No space left" becomes "cannot write x.json: No space
  // left", naming only the target's file name.
  const std::size_t colon = inner.message.find(": ");
  return internal_error(
      std::string(what) + " " + path_to_utf8(file.filename()) + ": " +
      (colon == std::string::npos ? inner.message : inner.message.substr(colon + 2)));
}

}  // namespace

Status write_file_atomically(const fs::path& file, std::string_view bytes, FileAccess access) {
  // Beside the target, in the same folder, so the final move stays within one file system.
  const fs::path temp = file.parent_path() / unique_temp_name(path_to_utf8(file.filename()));
  if (auto s = write_new_file(temp, bytes, access); !s) {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing over the real error.
    fs::remove(temp, ec);
    return about(file, "cannot write", s.error());
  }
  if (auto s = replace_path(temp, file); !s) {
    std::error_code ec;
    fs::remove(temp, ec);
    return about(file, "cannot replace", s.error());
  }
  return {};
}

Status write_private_file(const fs::path& file, std::string_view bytes) {
  return write_file_atomically(file, bytes, FileAccess::private_to_user);
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : handle_(other.handle_), size_(other.size_) {
  // A handle of -1 makes the moved-from object's destructor close nothing.
  other.handle_ = -1;
}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    // The old handle is closed first, so it is not lost when overwritten.
    close();
    handle_ = other.handle_;
    size_ = other.size_;
    other.handle_ = -1;
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() { close(); }

Result<std::optional<std::string>> read_shared_file(const fs::path& file, std::size_t max_bytes) {
  auto opened = ReadOnlyFile::open(file);
  if (!opened) {
    std::error_code ec;
    // Only when nothing is at the name does the read give "nothing"; any other open failure is
    // returned.
    if (!fs::exists(fs::symlink_status(file, ec))) return std::optional<std::string>{};
    return opened.error();
  }
  // The size is taken once at open; that many bytes are read.
  const std::uint64_t size = opened.value().size();
  if (size > max_bytes)
    return internal_error("cannot read " + path_to_utf8(file.filename()) + ": it is larger than " +
                          std::to_string(max_bytes) + " bytes");
  std::string out(static_cast<std::size_t>(size), '\0');
  // An empty file gives an empty string, not an empty optional.
  if (size > 0) {
    if (auto s = opened.value().read_at(0, out.size(), out.data()); !s)
      return internal_error("cannot read " + path_to_utf8(file.filename()) + ": " +
                            s.error().message);
  }
  return std::optional<std::string>{std::move(out)};
}

}  // namespace dravik::platform
