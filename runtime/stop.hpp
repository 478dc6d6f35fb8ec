// Cooperative cancellation. Tasks are never killed: a stop request is a flag that the task sees at its
// next wait point (every blocking wait of this module takes a `StopToken` and returns early when it is
// requested) or when it checks `stop_requested()` itself.
//
// Thread safety: every member may be called from any thread. A `StopCallback` runs on the thread that
// calls `request_stop()` (or inline in its constructor when the stop was already requested).
#pragma once

#include <stop_token>

namespace dk::runtime {

using StopSource = std::stop_source;
using StopToken = std::stop_token;
template <class F>
using StopCallback = std::stop_callback<F>;

namespace this_task {

// The stop token of the task running on the calling thread, or an empty token (never stops) when the
// thread is not running a task of a `ThreadPool`. Blocking waits default to it, so aborting a task
// wakes every wait it is blocked in.
// Thread safety: any thread; answers for the calling thread.
StopToken stop_token() noexcept;

// Whether the calling thread's task has been asked to stop (false outside a task).
bool stop_requested() noexcept;

}  // namespace this_task

namespace detail {
// Installs `token` as the calling thread's task token for the guard's lifetime (used by the pools).
class CurrentTaskScope {
 public:
  explicit CurrentTaskScope(StopToken token) noexcept;
  ~CurrentTaskScope();
  CurrentTaskScope(const CurrentTaskScope&) = delete;
  CurrentTaskScope& operator=(const CurrentTaskScope&) = delete;

 private:
  StopToken previous_;
};
}  // namespace detail

}  // namespace dk::runtime
