#include "util/log.h"

#include "platform/platform.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace dravik::log {
namespace {

std::mutex& write_mutex() {
  static std::mutex m;
  return m;
}

std::string timestamp() {
  using namespace std::chrono;
  auto now = system_clock::now();
  auto t = system_clock::to_time_t(now);
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm = platform::local_time(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

void write(std::FILE* stream, const char* level, std::string_view line) {
  std::string text = timestamp();
  text += ' ';
  text += level;
  text += ' ';
  // A line break inside a message would split it into two log lines downstream.
  for (char c : line) text += (c == '\n' || c == '\r') ? ' ' : c;
  text += '\n';
  std::lock_guard<std::mutex> lock(write_mutex());
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

void info(std::string_view line) { write(stdout, "INFO ", line); }
void error(std::string_view line) { write(stderr, "ERROR", line); }

}  // namespace dravik::log
