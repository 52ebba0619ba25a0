/*
 * Provides httplib's task queue with threads that start on demand and retire when idle. enqueue
 * adds a job and starts a detached worker when no idle worker can take it. Workers and shutdown
 * share the queue, the live and idle counts, and the stopping flag under one mutex. shutdown waits
 * on exit_cv_ until every worker has left.
 */
#include "http/elastic_pool.h"

#include <chrono>
#include <thread>

namespace dravik::http {

ElasticPool::ElasticPool(std::size_t max_threads, int idle_seconds)
    : max_threads_(max_threads), idle_seconds_(idle_seconds) {}

ElasticPool::~ElasticPool() { shutdown(); }

void ElasticPool::enqueue(std::function<void()> fn) {
  std::unique_lock<std::mutex> lock(mutex_);
  // After shutdown, new jobs are dropped.
  if (stopping_) return;
  queue_.push_back(std::move(fn));
  // The job is already counted. With 0 idle workers and 1 queued job, a thread starts if below the
  // cap; with 2 idle workers and 1 job, one of them is woken instead.
  if (idle_ < queue_.size() && live_ < max_threads_) {
    ++live_;
    // Detached threads are never joined; shutdown waits for live_ to reach 0 instead.
    std::thread([this] { worker(); }).detach();
  } else {
    work_cv_.notify_one();
  }
}

void ElasticPool::worker() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (queue_.empty() && !stopping_) {
      ++idle_;
      bool woke = work_cv_.wait_for(lock, std::chrono::seconds(idle_seconds_),
                                    [this] { return !queue_.empty() || stopping_; });
      --idle_;
      // False means the idle period ran out with nothing queued, so this surplus worker retires.
      if (!woke) {
        --live_;
        exit_cv_.notify_all();
        return;
      }
    }
    // Jobs queued before a stop still run; the loop ends only once the queue is empty.
    if (queue_.empty()) break;  // stopping and nothing left to do
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    // Unlocked while the job runs, so enqueue and other workers are not held up by long
    // connections.
    lock.unlock();
    fn();
    lock.lock();
  }
  --live_;
  exit_cv_.notify_all();
}

void ElasticPool::shutdown() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_ = true;
  work_cv_.notify_all();
  exit_cv_.wait(lock, [this] { return live_ == 0; });
}

std::size_t ElasticPool::live_threads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_;
}

}  // namespace dravik::http
