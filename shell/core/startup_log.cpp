/*
 * Keeps the startup log's path in process-wide state and writes timestamped lines to it. The path
 * is resolved lazily: until set_startup_log_path runs, the first startup_log_path call fixes it to
 * the executable's directory plus kStartupLogName, so a later set only redirects lines written
 * after it. create_startup_log truncates the file and writes a dated header. log_startup appends
 * one line per call and reopens the file each time, so no handle stays open between lines.
 */
#include "startup_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "platform.h"

namespace korvane::shell {

namespace {
// Guards the path only; lines are appended without a lock. Neither is ever destroyed: the
// startup thread and the backend output copiers are not joined and may still write a line while
// the process runs its exit handlers.
std::mutex& path_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::filesystem::path& log_path() {
  static auto* path = new std::filesystem::path;
  return *path;
}
// Tells startup_log_path whether log_path already holds a chosen value; it is read and written
// only under path_mutex.
bool g_path_set = false;

std::tm local_tm(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
}

void write_all(const std::filesystem::path& path, const char* mode, const std::string& text) {
#ifdef _WIN32
  std::FILE* f = _wfopen(path.c_str(), mode[0] == 'w' ? L"wb" : L"ab");
#else
  std::FILE* f = std::fopen(path.c_str(), mode);
#endif
  if (!f) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}
}  // namespace

void set_startup_log_path(const std::filesystem::path& path) {
  std::lock_guard lock(path_mutex());
  log_path() = path;
  g_path_set = true;
}

std::filesystem::path default_startup_log_dir() {
  auto exe = platform::executable_path();
  // An executable path given as a bare file name has no parent, so it also falls back to the
  // working directory.
  if (!exe || !exe->has_parent_path() || exe->parent_path().empty()) return ".";
  return exe->parent_path();
}

std::filesystem::path startup_log_path() {
  std::lock_guard lock(path_mutex());
  if (!g_path_set) {
    log_path() = default_startup_log_dir() / kStartupLogName;
    g_path_set = true;
  }
  return log_path();
}

void create_startup_log() {
  std::tm tm = local_tm(std::time(nullptr));
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  write_all(startup_log_path(), "wb", std::string("=== Korvane startup log ") + stamp + " ===\n");
}

void log_startup(std::string_view text) {
  auto now = std::chrono::system_clock::now();
  // Keeps only the milliseconds within the current second, since strftime supplies the whole
  // seconds: an epoch time ending in 12345 ms gives 345, printed as ".345".
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm = local_tm(std::chrono::system_clock::to_time_t(now));
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
  char prefix[48];
  std::snprintf(prefix, sizeof prefix, "[%s.%03d] ", stamp, static_cast<int>(ms));
  std::string line = prefix;
  line.append(text);
  line.push_back('\n');
  write_all(startup_log_path(), "ab", line);
}

}  // namespace korvane::shell
