// Tasks: functions run by a `ThreadPool`, each with its own stop source. Tasks are never killed:
// `abort()` requests a stop, which the task sees at its next wait point (every blocking wait of this
// module defaults to the running task's stop token) or when it checks its token. A task whose stop is
// requested before it started never runs.
//
// A task's function (with everything it captured) is destroyed on the task's thread as soon as it
// returns, before the task counts as finished, so a joiner sees the task's channel ends already gone.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/notifier.hpp"
#include "runtime/stop.hpp"

namespace dk::runtime {

// How a task ended (`Pending` while it has not).
enum class TaskOutcome { Pending, Finished, Cancelled, Failed };
std::string_view to_string(TaskOutcome outcome) noexcept;

// Thrown by `JoinHandle::join` for a task that was stopped before it ran (or whose pool had shut down).
class TaskCancelled : public std::runtime_error {
 public:
  TaskCancelled() : std::runtime_error("task was cancelled before it ran") {}
};

namespace detail {

class TaskCore {
 public:
  explicit TaskCore(Clock& clock) : clock_(&clock) {}
  virtual ~TaskCore() = default;
  TaskCore(const TaskCore&) = delete;
  TaskCore& operator=(const TaskCore&) = delete;

  // Runs the task once on the calling pool thread (or cancels it when its stop was requested).
  void run() noexcept;
  // Ends the task without running it.
  void cancel() noexcept;

  void request_stop() noexcept { stop_.request_stop(); }
  StopToken stop_token() const noexcept { return stop_.get_token(); }
  TaskOutcome outcome() const;
  // Waits for the end; false when `stop` was requested or `deadline` passed first.
  bool wait_until(TimePoint deadline, const StopToken& stop);
  void attach(const Waker& w);
  void detach(const Waker& w);
  // The task's exception (`Failed` only).
  std::exception_ptr error() const;

 protected:
  virtual void invoke() = 0;           // runs the function and keeps its result; may throw
  virtual void release() noexcept = 0;  // destroys the function and what it captured

 private:
  void complete(TaskOutcome outcome, std::exception_ptr error) noexcept;

  Clock* clock_;
  StopSource stop_;
  mutable std::mutex mutex_;
  TaskOutcome outcome_ = TaskOutcome::Pending;
  std::exception_ptr error_;
  WakerList wakers_;
};

template <class R>
class TaskResult : public TaskCore {
 public:
  using TaskCore::TaskCore;
  std::optional<R> value;  // written by the task's thread before completion, read after
};
template <>
class TaskResult<void> : public TaskCore {
 public:
  using TaskCore::TaskCore;
};

template <class F>
struct TaskFnResult {
  using type = std::conditional_t<std::is_invocable_v<F&, StopToken>,
                                  std::invoke_result<F&, StopToken>, std::invoke_result<F&>>;
};
template <class F>
using task_result_t = typename TaskFnResult<std::decay_t<F>>::type::type;

template <class R, class F>
class Task final : public TaskResult<R> {
 public:
  Task(Clock& clock, F fn) : TaskResult<R>(clock), fn_(std::move(fn)) {}

 protected:
  void invoke() override {
    if constexpr (std::is_void_v<R>) {
      call();
    } else {
      this->value.emplace(call());
    }
  }
  void release() noexcept override { fn_.reset(); }

 private:
  decltype(auto) call() {
    if constexpr (std::is_invocable_v<F&, StopToken>) {
      return (*fn_)(this->stop_token());
    } else {
      return (*fn_)();
    }
  }
  std::optional<F> fn_;
};

}  // namespace detail

// The handle of a spawned task. Dropping it detaches the task (it runs on); copies refer to the same
// task. Every member but `valid` requires a handle from `spawn` (not default-constructed).
// Thread safety: every member may be called from any thread; `join` once per task.
template <class R>
class JoinHandle {
 public:
  JoinHandle() = default;
  bool valid() const noexcept { return core_ != nullptr; }

  // Asks the task to stop; it is not killed (see above).
  void abort() const noexcept { core_->request_stop(); }
  StopToken stop_token() const noexcept { return core_->stop_token(); }
  bool is_finished() const { return core_->outcome() != TaskOutcome::Pending; }
  TaskOutcome outcome() const { return core_->outcome(); }

  // Waits for the end, however it ends; ignores stop requests.
  void wait() const { core_->wait_until(kNoDeadline, StopToken{}); }
  // Waits for the end (true); false when `deadline` passed on the pool's clock or `stop` was requested.
  bool wait_until(TimePoint deadline, StopToken stop = this_task::stop_token()) const {
    return core_->wait_until(deadline, stop);
  }

  // Waits for the end and gives the task's result: rethrows the task's exception, throws
  // `TaskCancelled` for a task that never ran. Call once.
  R join() {
    wait();
    if (core_->outcome() == TaskOutcome::Cancelled) throw TaskCancelled();
    if (auto e = core_->error()) std::rethrow_exception(e);
    if constexpr (!std::is_void_v<R>) return std::move(*core_->value);
  }

  // Rings `n` when the task ends.
  void attach(const Notifier& n) const { core_->attach(n.waker()); }
  void detach(const Notifier& n) const { core_->detach(n.waker()); }

 private:
  friend class ThreadPool;
  friend class TaskSet;
  explicit JoinHandle(std::shared_ptr<detail::TaskResult<R>> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::TaskResult<R>> core_;
};

// A set of tasks owned together: dropping the set (or `abort_all`) asks every task in it to stop,
// without waiting for them.
// Thread safety: not synchronised; use from one thread at a time (or under the owner's lock).
class TaskSet {
 public:
  TaskSet() = default;
  TaskSet(TaskSet&&) noexcept = default;
  TaskSet& operator=(TaskSet&& other) noexcept;
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  ~TaskSet() { abort_all(); }

  template <class R>
  void add(JoinHandle<R> handle) {
    if (handle.valid()) tasks_.push_back(std::move(handle.core_));
  }
  void abort_all() noexcept;
  // Waits until one task of the set has ended, removes it and answers how it ended. None when the set
  // is empty, or when `stop` was requested first.
  std::optional<TaskOutcome> join_next(StopToken stop = this_task::stop_token());
  std::size_t size() const noexcept { return tasks_.size(); }
  bool empty() const noexcept { return tasks_.empty(); }

 private:
  std::vector<std::shared_ptr<detail::TaskCore>> tasks_;
};

}  // namespace dk::runtime
