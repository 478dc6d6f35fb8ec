// A mutex that a task may hold across long work (model loading, a whole session event) and that any
// thread may unlock: the lock belongs to whoever holds it, not to a thread, so a guard may be moved
// to and released on another thread. Waiting to lock can be ended by a stop request or a deadline.
// No fairness: an unlock wakes every waiter and the first to get there takes it.
//
// Thread safety: every member may be called from any thread; never lock from an audio callback
// (`try_lock` there is allowed: it never waits).
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/notifier.hpp"

namespace dk::runtime {

// The bare lock; meets the standard Lockable and TimedLockable requirements (for std::unique_lock).
class AsyncMutex {
 public:
  explicit AsyncMutex(Clock& clock = system_clock()) : clock_(&clock) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits as long as it takes; ignores stop requests.
  void lock();
  // Waits until locked (true) or `stop` is requested (false).
  bool lock(StopToken stop);
  // Never waits.
  bool try_lock();
  // Waits until locked (true), or until `deadline` has passed on the mutex's clock or `stop` is
  // requested (false).
  bool try_lock_until(TimePoint deadline, StopToken stop = this_task::stop_token());
  bool try_lock_for(Duration timeout, StopToken stop = this_task::stop_token());
  // Precondition: locked (by anyone).
  void unlock();

  // Rings `n` whenever the mutex is released.
  void attach(const Notifier& n);
  void detach(const Notifier& n);

 private:
  bool lock_until(TimePoint deadline, const StopToken& stop);

  Clock* clock_;
  std::mutex mutex_;
  bool locked_ = false;
  detail::WakerList waiters_;
};

// A value behind an `AsyncMutex`, reached only through a `Guard`.
template <class T>
class Mutex {
 public:
  // Holds the lock while alive; movable (also to another thread), releases on destruction.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    T& operator*() const noexcept { return owner_->value_; }
    T* operator->() const noexcept { return &owner_->value_; }
    // Releases early; the guard is then empty.
    void unlock() noexcept {
      if (owner_) std::exchange(owner_, nullptr)->lock_.unlock();
    }

   private:
    friend class Mutex;
    explicit Guard(Mutex* owner) noexcept : owner_(owner) {}
    Mutex* owner_;
  };

  explicit Mutex(T value = T{}, Clock& clock = system_clock())
      : value_(std::move(value)), lock_(clock) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Waits as long as it takes; ignores stop requests.
  Guard lock() {
    lock_.lock();
    return Guard(this);
  }
  // Waits until locked, or none when `stop` is requested.
  std::optional<Guard> lock(StopToken stop) {
    if (!lock_.lock(std::move(stop))) return std::nullopt;
    return Guard(this);
  }
  // Never waits: none when the mutex is held.
  std::optional<Guard> try_lock() {
    if (!lock_.try_lock()) return std::nullopt;
    return Guard(this);
  }
  std::optional<Guard> try_lock_until(TimePoint deadline, StopToken stop = this_task::stop_token()) {
    if (!lock_.try_lock_until(deadline, std::move(stop))) return std::nullopt;
    return Guard(this);
  }
  std::optional<Guard> try_lock_for(Duration timeout, StopToken stop = this_task::stop_token()) {
    if (!lock_.try_lock_for(timeout, std::move(stop))) return std::nullopt;
    return Guard(this);
  }

 private:
  T value_;
  AsyncMutex lock_;
};

}  // namespace dk::runtime
