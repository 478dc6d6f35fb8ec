#include "runtime/clock.hpp"

#include <algorithm>

#include "runtime/notifier.hpp"

namespace dk::runtime {

TimePoint deadline_after(TimePoint from, Duration d) noexcept {
  if (from == kNoDeadline) return kNoDeadline;
  if (d <= Duration::zero()) return from + std::chrono::duration_cast<TimePoint::duration>(d);
  const auto room = kNoDeadline - from;
  const auto step = std::chrono::duration_cast<TimePoint::duration>(d);
  return step >= room ? kNoDeadline : from + step;
}

bool Clock::sleep_until(TimePoint deadline, StopToken stop) {
  Notifier sleeper(*this);
  for (;;) {
    switch (sleeper.wait_until(deadline, stop)) {
      case Wake::Deadline:
        return true;
      case Wake::Stopped:
        return false;
      case Wake::Notified:
        break;  // nobody else can ring it; keep sleeping
    }
  }
}

bool Clock::sleep_for(Duration d, StopToken stop) {
  return sleep_until(deadline_after(now(), d), std::move(stop));
}

TimePoint SystemClock::now() const { return std::chrono::steady_clock::now(); }

void SystemClock::wait_until(std::unique_lock<std::mutex>& lock,
                             const std::shared_ptr<detail::WaitCell>& cell, TimePoint deadline) {
  if (deadline == kNoDeadline) {
    cell->cv.wait(lock);
  } else {
    cell->cv.wait_until(lock, deadline);
  }
}

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

ManualClock::ManualClock(TimePoint start) : now_(start) {}

TimePoint ManualClock::now() const {
  std::lock_guard<std::mutex> g(mutex_);
  return now_;
}

// Lock order: the cell's mutex (held by the caller) before the clock's. `advance` never holds the
// clock's mutex while it takes a cell's.
void ManualClock::wait_until(std::unique_lock<std::mutex>& lock,
                             const std::shared_ptr<detail::WaitCell>& cell, TimePoint deadline) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    // Time may have moved between the caller's look at `now()` and here; the waiter list was copied
    // by that `advance`, so this waiter would not be woken.
    if (deadline != kNoDeadline && now_ >= deadline) return;
    waiting_.push_back(cell);
    waiters_changed_.notify_all();
  }
  cell->cv.wait(lock);
  std::lock_guard<std::mutex> g(mutex_);
  auto it = std::find(waiting_.begin(), waiting_.end(), cell);
  if (it != waiting_.end()) waiting_.erase(it);
  waiters_changed_.notify_all();
}

void ManualClock::advance(Duration d) {
  std::vector<std::shared_ptr<detail::WaitCell>> cells;
  {
    std::lock_guard<std::mutex> g(mutex_);
    now_ = deadline_after(now_, std::max(d, Duration::zero()));
    cells = waiting_;
  }
  for (const auto& cell : cells) {
    // Taking the cell's mutex orders this wake after the waiter has started to sleep.
    { std::lock_guard<std::mutex> g(cell->mutex); }
    cell->cv.notify_all();
  }
}

void ManualClock::set(TimePoint t) {
  Duration step;
  {
    std::lock_guard<std::mutex> g(mutex_);
    step = t > now_ ? t - now_ : Duration::zero();
  }
  advance(step);
}

std::size_t ManualClock::waiters() const {
  std::lock_guard<std::mutex> g(mutex_);
  return waiting_.size();
}

bool ManualClock::wait_for_waiters(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lk(mutex_);
  return waiters_changed_.wait_for(lk, timeout, [&] { return waiting_.size() >= n; });
}

}  // namespace dk::runtime
