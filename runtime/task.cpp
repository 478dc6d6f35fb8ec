#include "runtime/task.hpp"

#include <algorithm>

#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::runtime");

namespace dk::runtime {

std::string_view to_string(TaskOutcome outcome) noexcept {
  switch (outcome) {
    case TaskOutcome::Pending: return "Pending";
    case TaskOutcome::Finished: return "Finished";
    case TaskOutcome::Cancelled: return "Cancelled";
    case TaskOutcome::Failed: return "Failed";
  }
  return "?";
}

namespace detail {

void TaskCore::run() noexcept {
  if (stop_.stop_requested()) {
    cancel();
    return;
  }
  std::exception_ptr error;
  {
    CurrentTaskScope scope(stop_.get_token());
    try {
      invoke();
    } catch (...) {
      error = std::current_exception();
    }
    release();
  }
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      DK_ERROR("[runtime] task failed: {}", e.what());
    } catch (...) {
      DK_ERROR("[runtime] task failed with a non-standard exception");
    }
  }
  complete(error ? TaskOutcome::Failed : TaskOutcome::Finished, error);
}

void TaskCore::cancel() noexcept {
  release();
  complete(TaskOutcome::Cancelled, nullptr);
}

void TaskCore::complete(TaskOutcome outcome, std::exception_ptr error) noexcept {
  std::lock_guard<std::mutex> g(mutex_);
  if (outcome_ != TaskOutcome::Pending) return;
  outcome_ = outcome;
  error_ = std::move(error);
  wakers_.wake_all();
}

TaskOutcome TaskCore::outcome() const {
  std::lock_guard<std::mutex> g(mutex_);
  return outcome_;
}

std::exception_ptr TaskCore::error() const {
  std::lock_guard<std::mutex> g(mutex_);
  return error_;
}

bool TaskCore::wait_until(TimePoint deadline, const StopToken& stop) {
  return wait_loop(
      *clock_, mutex_, wakers_, deadline, stop,
      [&] {
        std::lock_guard<std::mutex> g(mutex_);
        return outcome_ != TaskOutcome::Pending;
      },
      [](bool done) { return done; }, [](bool) { return false; });
}

void TaskCore::attach(const Waker& w) {
  std::lock_guard<std::mutex> g(mutex_);
  wakers_.add(w);
  if (outcome_ != TaskOutcome::Pending) w.wake();
}

void TaskCore::detach(const Waker& w) {
  std::lock_guard<std::mutex> g(mutex_);
  wakers_.remove(w);
}

}  // namespace detail

TaskSet& TaskSet::operator=(TaskSet&& other) noexcept {
  if (this != &other) {
    abort_all();
    tasks_ = std::move(other.tasks_);
  }
  return *this;
}

void TaskSet::abort_all() noexcept {
  for (const auto& t : tasks_) t->request_stop();
}

std::optional<TaskOutcome> TaskSet::join_next(StopToken stop) {
  if (tasks_.empty()) return std::nullopt;
  Notifier notifier;
  for (const auto& t : tasks_) t->attach(notifier.waker());
  std::optional<TaskOutcome> result;
  for (;;) {
    auto it = std::find_if(tasks_.begin(), tasks_.end(), [](const auto& t) {
      return t->outcome() != TaskOutcome::Pending;
    });
    if (it != tasks_.end()) {
      result = (*it)->outcome();
      tasks_.erase(it);
      break;
    }
    if (notifier.wait(stop) == Wake::Stopped) break;
  }
  for (const auto& t : tasks_) t->detach(notifier.waker());
  return result;
}

}  // namespace dk::runtime
