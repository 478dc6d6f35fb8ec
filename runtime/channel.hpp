// What every channel of this module shares: the outcome of a receive or send, and the list of wakers a
// channel rings when it changes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/notifier.hpp"

namespace dk::runtime {

// Outcome of a receive.
//   Value:   an item was taken.
//   Empty:   nothing ready now, more may come (non-waiting calls only).
//   Closed:  nothing ready and nothing more will ever come (every sender is gone, or the item of a
//            one-shot was already taken).
//   Lagged:  broadcast only: the receiver fell behind and `skipped()` items were lost; the next
//            receive gives the oldest item still held.
//   Stopped: the stop token was requested while waiting.
//   Timeout: the deadline passed while waiting.
enum class RecvStatus { Value, Empty, Closed, Lagged, Stopped, Timeout };

// Outcome of a send.
//   Sent, Full (non-waiting calls only: no room), Closed (the receiving side is gone or closed; the
//   item is dropped), Stopped, Timeout (the item is dropped).
enum class SendStatus { Sent, Full, Closed, Stopped, Timeout };

std::string_view to_string(RecvStatus status) noexcept;
std::string_view to_string(SendStatus status) noexcept;

// The result of a receive: a status and, for `RecvStatus::Value`, the item.
template <class T>
class Received {
 public:
  static Received of(T value) { return Received(RecvStatus::Value, std::move(value), 0); }
  static Received none(RecvStatus status, std::uint64_t skipped = 0) {
    return Received(status, std::nullopt, skipped);
  }

  RecvStatus status() const noexcept { return status_; }
  bool has_value() const noexcept { return value_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  T& operator*() & { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  T& value() & { return value_.value(); }
  T&& value() && { return std::move(value_.value()); }
  // Broadcast `Lagged` only: how many items were lost.
  std::uint64_t skipped() const noexcept { return skipped_; }

 private:
  Received(RecvStatus status, std::optional<T> value, std::uint64_t skipped)
      : status_(status), value_(std::move(value)), skipped_(skipped) {}
  RecvStatus status_;
  std::optional<T> value_;
  std::uint64_t skipped_;
};

namespace detail {

// The wakers a channel rings on a change. Guarded by its channel's mutex (which is held while ringing,
// so a waker removed under that mutex is never rung afterwards).
class WakerList {
 public:
  // Adds `w` unless it is already there; drops wakers whose notifier is gone.
  void add(const Waker& w);
  void remove(const Waker& w);
  void wake_all() const noexcept {
    for (const Waker& w : wakers_) w.wake();
  }
  bool empty() const noexcept { return wakers_.empty(); }

 private:
  std::vector<Waker> wakers_;
};

// Repeats `attempt()` until `ready(result)`, sleeping between tries on a notifier that `list` rings
// (registered under `mutex`). A stop request or a passed deadline ends it with `interrupted(status)`,
// except that one last attempt is made after the deadline.
template <class Attempt, class Ready, class Interrupted>
auto wait_loop(Clock& clock, std::mutex& mutex, WakerList& list, TimePoint deadline,
               const StopToken& stop, Attempt attempt, Ready ready, Interrupted interrupted)
    -> decltype(attempt()) {
  auto result = attempt();
  if (ready(result)) return result;
  Notifier notifier(clock);
  const Waker waker = notifier.waker();
  {
    std::lock_guard<std::mutex> g(mutex);
    list.add(waker);
  }
  struct Unregister {
    std::mutex& m;
    WakerList& l;
    const Waker& w;
    ~Unregister() {
      std::lock_guard<std::mutex> g(m);
      l.remove(w);
    }
  } unregister{mutex, list, waker};
  for (;;) {
    result = attempt();
    if (ready(result)) return result;
    switch (notifier.wait_until(deadline, stop)) {
      case Wake::Notified:
        break;
      case Wake::Stopped:
        return interrupted(true);
      case Wake::Deadline:
        result = attempt();
        if (ready(result)) return result;
        return interrupted(false);
    }
  }
}

}  // namespace detail
}  // namespace dk::runtime
