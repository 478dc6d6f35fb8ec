#include "runtime/mutex.hpp"

namespace dk::runtime {

void AsyncMutex::lock() { lock_until(kNoDeadline, StopToken{}); }

bool AsyncMutex::lock(StopToken stop) { return lock_until(kNoDeadline, stop); }

bool AsyncMutex::try_lock() {
  std::lock_guard<std::mutex> g(mutex_);
  if (locked_) return false;
  locked_ = true;
  return true;
}

bool AsyncMutex::try_lock_until(TimePoint deadline, StopToken stop) {
  return lock_until(deadline, stop);
}

bool AsyncMutex::try_lock_for(Duration timeout, StopToken stop) {
  return lock_until(deadline_after(clock_->now(), timeout), stop);
}

bool AsyncMutex::lock_until(TimePoint deadline, const StopToken& stop) {
  return detail::wait_loop(
      *clock_, mutex_, waiters_, deadline, stop, [&] { return try_lock(); },
      [](bool locked) { return locked; }, [](bool) { return false; });
}

void AsyncMutex::unlock() {
  std::lock_guard<std::mutex> g(mutex_);
  locked_ = false;
  waiters_.wake_all();
}

void AsyncMutex::attach(const Notifier& n) {
  std::lock_guard<std::mutex> g(mutex_);
  waiters_.add(n.waker());
}

void AsyncMutex::detach(const Notifier& n) {
  std::lock_guard<std::mutex> g(mutex_);
  waiters_.remove(n.waker());
}

}  // namespace dk::runtime
