// A small thread pool: `min` threads always, up to `max` while every thread is busy; threads above
// `min` leave after a few seconds without work. Destruction finishes queued work and joins.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace dk::framework::detail {

class Pool {
 public:
  Pool(unsigned min, unsigned max) : min_(min), max_(max) {
    std::lock_guard lock(mutex_);
    for (unsigned i = 0; i < min_; ++i) start_thread();
  }
  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
      if (idle_ < queue_.size() && live_ < max_) start_thread();
    }
    wake_.notify_one();
  }

 private:
  void start_thread() {
    ++live_;
    threads_.emplace_back([this] { loop(); });
  }
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      bool got = wake_.wait_for(lock, std::chrono::seconds(5), [&] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) {
        if (stopping_) break;
        if (!got && live_ > min_) break;  // spare thread without work
        continue;
      }
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
    --live_;
  }

  unsigned min_, max_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  unsigned live_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace dk::framework::detail
