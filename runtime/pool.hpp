// Thread pools and the runtime that holds them.
//
// A pool keeps `min_threads` threads and starts more, up to `max_threads`, whenever a task is
// submitted while no thread is idle, so tasks that block for seconds (commands, session loops) never
// starve the ones behind them; threads above the minimum leave after `keep_alive` without work.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "runtime/clock.hpp"
#include "runtime/task.hpp"

namespace dk::runtime {

struct PoolOptions {
  std::string name = "dk-pool";  // thread name (cut to 15 bytes)
  std::size_t min_threads = 0;
  std::size_t max_threads = 512;
  std::chrono::milliseconds keep_alive{10'000};
};

namespace detail {
struct PoolCore;
}

class ThreadPool {
 public:
  explicit ThreadPool(PoolOptions options, Clock& clock = system_clock());
  // `shutdown()`, unless a bounded shutdown already gave up on stuck threads.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs `fn` on a pool thread: `fn(StopToken)` when it takes the task's token, else `fn()`.
  // After `shutdown` the task is cancelled at once.
  // Thread safety: any thread, including the pool's own tasks; never from an audio callback.
  template <class F>
  auto spawn(F&& fn) -> JoinHandle<detail::task_result_t<F>> {
    using R = detail::task_result_t<F>;
    auto task = std::make_shared<detail::Task<R, std::decay_t<F>>>(*clock_, std::forward<F>(fn));
    submit(task);
    return JoinHandle<R>(std::move(task));
  }

  // Stops taking tasks, cancels the queued ones, asks the running ones to stop and waits for every
  // thread to leave. Thread safety: any thread but the pool's own; idempotent.
  void shutdown();
  // The same, waiting at most `max_wait` (real time); true when every thread has left. Threads still
  // busy in a task that does not look at its stop token are left to finish on their own: they keep
  // what they use alive, so the pool may be destroyed meanwhile.
  bool shutdown(std::chrono::milliseconds max_wait);

  // Threads alive now (busy or idle). Thread safety: any thread.
  std::size_t thread_count() const;
  Clock& clock() const noexcept { return *clock_; }

 private:
  void submit(std::shared_ptr<detail::TaskCore> task);
  Clock* clock_;
  std::shared_ptr<detail::PoolCore> core_;
  std::atomic<bool> gave_up_{false};
};

// The program's asynchronous runtime: a worker pool for commands and session tasks (at least
// `kMinWorkers` threads, growing while tasks block) and a blocking pool for long jobs such as file
// transcription.
class Runtime {
 public:
  static constexpr std::size_t kMinWorkers = 8;

  explicit Runtime(Clock& clock = system_clock());
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  ThreadPool& workers() noexcept { return workers_; }
  ThreadPool& blocking() noexcept { return blocking_; }
  Clock& clock() const noexcept { return *clock_; }

  // Thread safety: any thread; never from an audio callback.
  template <class F>
  auto spawn(F&& fn) {
    return workers_.spawn(std::forward<F>(fn));
  }
  template <class F>
  auto spawn_blocking(F&& fn) {
    return blocking_.spawn(std::forward<F>(fn));
  }

  // Shuts down both pools (see `ThreadPool::shutdown`).
  void shutdown();
  bool shutdown(std::chrono::milliseconds max_wait);

 private:
  Clock* clock_;
  ThreadPool workers_;
  ThreadPool blocking_;
};

}  // namespace dk::runtime
