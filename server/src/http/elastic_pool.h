#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace dravik::http {

// Each HTTP connection occupies a worker for its whole life, and event streams and idle
// keep-alive connections live long. A fixed pool would let a handful of them starve every
// ordinary request, so this pool grows a worker whenever none is idle (up to a generous cap)
// and lets surplus workers retire after a quiet spell.
class ElasticPool : public httplib::TaskQueue {
 public:
  ElasticPool(std::size_t max_threads, int idle_seconds);
  ~ElasticPool() override;

  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

  std::size_t live_threads() const;

 private:
  void worker();

  mutable std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable exit_cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t live_ = 0;
  std::size_t idle_ = 0;
  std::size_t max_threads_;
  int idle_seconds_;
  bool stopping_ = false;
};

}  // namespace dravik::http
