// What every channel of this module shares: the outcome of a receive or send, and the list of wakers a
// channel rings when it changes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/notifier.hpp"

namespace dk::runtime {

// Outcome of a receive.
//   Value:   an item was taken.
//   Empty:   nothing ready now, more may come (non-waiting calls only).
//   Closed:  nothing ready and nothing more will ever come (every sender is gone, the queue's
//            receiver closed it, or the item of a one-shot was already taken).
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
  // Precondition for `*` and `->`: `has_value()`; `value()` throws std::bad_optional_access instead.
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& value() & { return value_.value(); }
  const T& value() const& { return value_.value(); }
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

// One end of a channel: shares the channel's state and runs the end's hooks with the state's mutex
// held: `Hooks::copied` when a copyable end is copied, `Hooks::dropped` when an end is dropped (by
// `reset` or destruction). What `dropped` returns is destroyed after the mutex is released, so items
// a dropped end discards never run their destructors under the lock.
template <class State, class Hooks, bool Copyable>
class End {
 public:
  End() = default;
  explicit End(std::shared_ptr<State> state) : state_(std::move(state)) {}
  End(const End& other)
    requires Copyable
      : state_(other.state_) {
    if (state_) {
      std::lock_guard<std::mutex> g(state_->mutex);
      Hooks::copied(*state_);
    }
  }
  End(End&& other) noexcept : state_(std::move(other.state_)) {}
  End& operator=(End other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~End() { reset(); }

  void reset() {
    if (!state_) return;
    const std::shared_ptr<State> state = std::move(state_);  // outlives the lock below
    std::unique_lock<std::mutex> lock(state->mutex);
    if constexpr (std::is_void_v<decltype(Hooks::dropped(*state))>) {
      Hooks::dropped(*state);
    } else {
      auto discarded = Hooks::dropped(*state);
      lock.unlock();
    }
  }

  // The shared state; null once this end was dropped.
  State* get() const noexcept { return state_.get(); }
  const std::shared_ptr<State>& shared() const noexcept { return state_; }

 private:
  std::shared_ptr<State> state_;
};

// Hooks shared by several channel kinds.
struct CountedSenderHooks {  // many senders; the last one leaving ends the stream
  template <class S>
  static void copied(S& s) { ++s.senders; }
  template <class S>
  static void dropped(S& s) {
    if (--s.senders == 0) s.receiver_wakers.wake_all();
  }
};
struct SoleSenderHooks {  // one sender; receivers wake when it leaves
  template <class S>
  static void dropped(S& s) {
    s.sender_alive = false;
    s.receiver_wakers.wake_all();
  }
};
struct CountedReceiverHooks {  // receivers are only counted
  template <class S>
  static void copied(S& s) { ++s.receivers; }
  template <class S>
  static void dropped(S& s) { --s.receivers; }
};

// The receiving calls shared by the queue, broadcast and one-shot receivers. `Derived` answers
// `state()` (its shared state, null once released; the state has `mutex`, `clock` and
// `receiver_wakers`) and `take_locked()` (one receive with the state's mutex held). A released
// receiver answers `Closed`.
template <class Derived, class T>
class ReceiverBase {
 public:
  // Never blocks: `Value`, `Empty` (more may come), `Closed`, or for broadcast `Lagged`.
  Received<T> try_recv() {
    auto* s = self().state();
    if (!s) return Received<T>::none(RecvStatus::Closed);
    std::lock_guard<std::mutex> g(s->mutex);
    return self().take_locked();
  }

  // Waits while nothing is ready: anything `try_recv` answers but `Empty`, or `Stopped`.
  Received<T> recv(StopToken stop = this_task::stop_token()) {
    return recv_until(kNoDeadline, std::move(stop));
  }
  // As `recv`, giving up with `Timeout` once `deadline` has passed on the channel's clock.
  Received<T> recv_until(TimePoint deadline, StopToken stop = this_task::stop_token()) {
    auto* s = self().state();
    if (!s) return Received<T>::none(RecvStatus::Closed);
    return wait_loop(
        *s->clock, s->mutex, s->receiver_wakers, deadline, stop,
        [&] {
          std::lock_guard<std::mutex> g(s->mutex);
          return self().take_locked();
        },
        [](const Received<T>& r) { return r.status() != RecvStatus::Empty; },
        [](bool stopped) {
          return Received<T>::none(stopped ? RecvStatus::Stopped : RecvStatus::Timeout);
        });
  }

  // Rings `n` whenever something arrives and when the sending side goes.
  void attach(const Notifier& n) const { attach(n.waker()); }
  void attach(const Waker& w) const {
    if (auto* s = self().state()) {
      std::lock_guard<std::mutex> g(s->mutex);
      s->receiver_wakers.add(w);
    }
  }
  void detach(const Notifier& n) const {
    if (auto* s = self().state()) {
      std::lock_guard<std::mutex> g(s->mutex);
      s->receiver_wakers.remove(n.waker());
    }
  }

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
  const Derived& self() const { return static_cast<const Derived&>(*this); }
};

}  // namespace detail
}  // namespace dk::runtime
