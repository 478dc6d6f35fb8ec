#include "runtime/pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::runtime");

namespace dk::runtime {

namespace detail {

// Shared by the pool and its threads, which are detached and keep it alive until they leave.
struct PoolCore {
  explicit PoolCore(PoolOptions o) : options(std::move(o)) {}
  const PoolOptions options;
  std::mutex mutex;
  std::condition_variable work;    // a task was queued, or shutdown began
  std::condition_variable exited;  // a thread left
  std::deque<std::shared_ptr<TaskCore>> queue;
  std::unordered_set<std::shared_ptr<TaskCore>> running;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool shutting_down = false;
};

namespace {

void worker_main(std::shared_ptr<PoolCore> core) {
  const std::string name = core->options.name.substr(0, 15);
  pthread_setname_np(pthread_self(), name.c_str());
  std::unique_lock<std::mutex> lk(core->mutex);
  for (;;) {
    if (!core->queue.empty()) {
      std::shared_ptr<TaskCore> task = std::move(core->queue.front());
      core->queue.pop_front();
      core->running.insert(task);
      lk.unlock();
      task->run();
      lk.lock();
      core->running.erase(task);
      lk.unlock();
      task.reset();  // may free the task's state; never under the pool's lock
      lk.lock();
      continue;
    }
    if (core->shutting_down) break;
    ++core->idle;
    const bool timed_out =
        core->work.wait_for(lk, core->options.keep_alive) == std::cv_status::timeout;
    --core->idle;
    if (timed_out && core->queue.empty() && core->threads > core->options.min_threads) break;
  }
  --core->threads;
  core->exited.notify_all();
}

// Starts one thread; the caller holds the core's lock. False when the system refuses a thread.
bool start_thread_locked(const std::shared_ptr<PoolCore>& core) {
  try {
    std::thread(worker_main, core).detach();
  } catch (const std::system_error& e) {
    DK_ERROR("[runtime] {}: cannot start a thread: {}", core->options.name, e.what());
    return false;
  }
  ++core->threads;
  return true;
}

}  // namespace
}  // namespace detail

ThreadPool::ThreadPool(PoolOptions options, Clock& clock)
    : clock_(&clock), core_(std::make_shared<detail::PoolCore>(std::move(options))) {
  std::lock_guard<std::mutex> g(core_->mutex);
  for (std::size_t i = 0; i < core_->options.min_threads; ++i) {
    if (!detail::start_thread_locked(core_)) break;
  }
}

ThreadPool::~ThreadPool() {
  if (!gave_up_) shutdown();
}

void ThreadPool::submit(std::shared_ptr<detail::TaskCore> task) {
  {
    std::lock_guard<std::mutex> g(core_->mutex);
    if (!core_->shutting_down) {
      core_->queue.push_back(std::move(task));
      // Threads that were told to wake still count as idle until they take the lock, so a burst of
      // submissions starts threads rather than piling onto one waking thread.
      const bool enough_idle = core_->queue.size() <= core_->idle;
      if (enough_idle || core_->threads >= core_->options.max_threads ||
          !detail::start_thread_locked(core_)) {
        core_->work.notify_one();
      }
      if (core_->threads == 0) {
        DK_ERROR("[runtime] {}: no thread can run the queued task", core_->options.name);
      }
      return;
    }
  }
  task->cancel();
}

void ThreadPool::shutdown() { shutdown(std::chrono::milliseconds::max()); }

bool ThreadPool::shutdown(std::chrono::milliseconds max_wait) {
  std::deque<std::shared_ptr<detail::TaskCore>> queued;
  std::unique_lock<std::mutex> lk(core_->mutex);
  core_->shutting_down = true;
  queued.swap(core_->queue);
  for (const auto& task : core_->running) task->request_stop();
  core_->work.notify_all();
  lk.unlock();
  for (const auto& task : queued) task->cancel();
  queued.clear();
  lk.lock();
  const auto all_left = [&] { return core_->threads == 0; };
  if (max_wait == std::chrono::milliseconds::max()) {
    core_->exited.wait(lk, all_left);
    return true;
  }
  const bool left = core_->exited.wait_for(lk, max_wait, all_left);
  if (!left) gave_up_ = true;
  return left;
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard<std::mutex> g(core_->mutex);
  return core_->threads;
}

namespace {
std::size_t worker_count() {
  return std::max<std::size_t>(Runtime::kMinWorkers, std::thread::hardware_concurrency());
}
}  // namespace

Runtime::Runtime(Clock& clock)
    : clock_(&clock),
      workers_(PoolOptions{"dk-worker", worker_count(), 512, std::chrono::seconds(10)}, clock),
      blocking_(PoolOptions{"dk-blocking", 0, 512, std::chrono::seconds(10)}, clock) {}

void Runtime::shutdown() {
  workers_.shutdown();
  blocking_.shutdown();
}

bool Runtime::shutdown(std::chrono::milliseconds max_wait) {
  const auto until = std::chrono::steady_clock::now() + max_wait;
  const bool workers_left = workers_.shutdown(max_wait);
  const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
      until - std::chrono::steady_clock::now());
  const bool blocking_left = blocking_.shutdown(std::max(rest, std::chrono::milliseconds::zero()));
  return workers_left && blocking_left;
}

}  // namespace dk::runtime
