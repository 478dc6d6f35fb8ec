// Time as the runtime sees it. Every timed wait of this module (notifier deadlines, `recv_until`,
// `send_until`, timed locks, sleeps) reads and sleeps through a `Clock`, so tests can swap in a
// `ManualClock` and move time by hand instead of sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/stop.hpp"

namespace dk::runtime {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;
// A deadline that never comes.
inline constexpr TimePoint kNoDeadline = TimePoint::max();

// `from + d`, saturating at `kNoDeadline` instead of overflowing. Thread safety: pure.
TimePoint deadline_after(TimePoint from, Duration d) noexcept;

namespace detail {
// Where one blocked thread sleeps. Its mutex is a leaf lock: while holding it a thread takes at most a
// clock's own mutex. Held by shared pointer so that whoever wakes it can never outlive it.
struct WaitCell {
  std::mutex mutex;
  std::condition_variable cv;
};
}  // namespace detail

class Clock {
 public:
  virtual ~Clock() = default;

  // The current instant. Thread safety: any thread.
  virtual TimePoint now() const = 0;

  // Sleeps on `cell` (its mutex held through `lock`) until the cell's condition variable is notified,
  // a spurious wake-up, or until `deadline` has passed on this clock; the caller rechecks its
  // condition. Used by `Notifier`; other code waits through a `Notifier` or `sleep_until`.
  // Thread safety: any thread; never from an audio callback.
  virtual void wait_until(std::unique_lock<std::mutex>& lock,
                          const std::shared_ptr<detail::WaitCell>& cell, TimePoint deadline) = 0;

  // Blocks until `deadline` has passed on this clock (true) or `stop` is requested (false).
  // Thread safety: any thread; never from an audio callback.
  bool sleep_until(TimePoint deadline, StopToken stop = this_task::stop_token());
  bool sleep_for(Duration d, StopToken stop = this_task::stop_token());
};

// The steady system clock.
class SystemClock final : public Clock {
 public:
  TimePoint now() const override;
  void wait_until(std::unique_lock<std::mutex>& lock, const std::shared_ptr<detail::WaitCell>& cell,
                  TimePoint deadline) override;
};

// The process-wide system clock. Thread safety: any thread.
Clock& system_clock();

// A clock that stands still until told to move. Every thread blocked on it (with or without a deadline)
// is counted as a waiter, so a test can wait until the code under test has reached its wait, then
// advance time and watch what happens.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint start = TimePoint{} + std::chrono::hours(1));

  TimePoint now() const override;
  void wait_until(std::unique_lock<std::mutex>& lock, const std::shared_ptr<detail::WaitCell>& cell,
                  TimePoint deadline) override;

  // Moves time forward and wakes every waiter so it can look at the new time.
  // Thread safety: any thread.
  void advance(Duration d);
  // Moves time to `t`; a `t` in the past leaves time where it is.
  void set(TimePoint t);

  // Threads blocked in a wait on this clock right now. Thread safety: any thread.
  std::size_t waiters() const;
  // Blocks (in real time, at most `timeout`) until at least `n` threads are blocked on this clock.
  // Returns false on timeout. Thread safety: any thread.
  bool wait_for_waiters(std::size_t n,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable waiters_changed_;
  TimePoint now_;
  std::vector<std::shared_ptr<detail::WaitCell>> waiting_;
};

}  // namespace dk::runtime
