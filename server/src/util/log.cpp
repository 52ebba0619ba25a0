#include "util/log.h"

#include "platform/platform.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dravik::log {
namespace {

using SystemClock = std::chrono::system_clock;

struct Entry {
  SystemClock::time_point when;
  std::string line;
};

std::string timestamp(SystemClock::time_point when) {
  using namespace std::chrono;
  auto t = SystemClock::to_time_t(when);
  auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count() % 1000;
  std::tm tm = platform::local_time(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

void append_line(std::string& out, SystemClock::time_point when, const char* level,
                 std::string_view line) {
  out += timestamp(when);
  out += ' ';
  out += level;
  out += ' ';
  // A line break inside a message would split it into two log lines downstream.
  for (char c : line) out += (c == '\n' || c == '\r') ? ' ' : c;
  out += '\n';
}

// The queue of info lines and the thread that writes them. Formatting the time and writing
// happen on the writer thread; a caller only takes the clock and moves its text in.
class Writer {
 public:
  void push(std::string_view line) {
    Entry e{SystemClock::now(), std::string(line)};
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopped_) {
      // Lines logged while the process ends (after the writer stopped) are written directly.
      std::string text;
      append_line(text, e.when, "INFO ", e.line);
      std::lock_guard<std::mutex> out(output_mutex_);
      write_out(stdout, text);
      return;
    }
    start_locked();
    const bool wake = queue_.empty() && waiting_;
    queue_.push_back(std::move(e));
    if (wake) cv_.notify_one();
  }

  // Writes what is queued, under the lock that keeps lines of both streams in order.
  void drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    drain_locked(lock);
  }

  void error(std::string_view line) {
    std::string text;
    append_line(text, SystemClock::now(), "ERROR", line);
    std::unique_lock<std::mutex> lock(mutex_);
    drain_locked(lock);
    std::lock_guard<std::mutex> out(output_mutex_);
    lock.unlock();
    write_out(stderr, text);
  }

  void stop() {
    std::thread t;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
      cv_.notify_all();
      t = std::move(thread_);
    }
    if (t.joinable()) t.join();
    drain();
  }

 private:
  static void write_out(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
  }

  void start_locked() {
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }

  // Takes the queue and writes it with the queue's lock released, so callers keep queueing;
  // the output lock keeps batches (and errors) in order.
  void drain_locked(std::unique_lock<std::mutex>& lock) {
    if (queue_.empty()) return;
    std::vector<Entry> batch;
    batch.swap(queue_);
    std::unique_lock<std::mutex> out(output_mutex_);
    lock.unlock();
    std::string text;
    for (const auto& e : batch) append_line(text, e.when, "INFO ", e.line);
    write_out(stdout, text);
    out.unlock();
    lock.lock();
  }

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopped_) {
      if (queue_.empty()) {
        waiting_ = true;
        cv_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
        waiting_ = false;
        continue;
      }
      drain_locked(lock);
    }
  }

  std::mutex mutex_;
  std::mutex output_mutex_;
  std::condition_variable cv_;
  std::vector<Entry> queue_;
  std::thread thread_;
  bool waiting_ = false;
  bool stopped_ = false;
};

// Never destroyed: lines may still be logged while static objects go away. The process's normal
// end writes what is queued and stops the thread; later lines are written directly.
Writer& writer() {
  static Writer* w = [] {
    auto* created = new Writer;
    std::atexit([] { writer().stop(); });
    return created;
  }();
  return *w;
}

}  // namespace

void info(std::string_view line) { writer().push(line); }
void error(std::string_view line) { writer().error(line); }
void flush() { writer().drain(); }

}  // namespace dravik::log
