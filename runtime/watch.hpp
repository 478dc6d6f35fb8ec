// A watch channel: one current value with a version. Receivers see the latest value (not every one in
// between) and can wait until it changes; waiters also wake when the sender goes, after which no value
// will change again.
//
// Thread safety: every member may be called from any thread; each `Receiver` (copy it for another
// reader) is used by one thread at a time. Blocking calls never from an audio callback; they end with
// `Stopped` when their stop token (by default the calling task's) is requested.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/notifier.hpp"

namespace dk::runtime::watch {

// Outcome of looking for, or waiting for, a change.
//   Changed:   a value newer than the last one this receiver marked seen is there.
//   Unchanged: nothing newer yet, the sender is alive (non-waiting calls only).
//   Closed:    nothing newer and the sender is gone.
//   Stopped, Timeout: as for receives.
enum class Change { Changed, Unchanged, Closed, Stopped, Timeout };

namespace detail {
template <class T>
struct Shared {
  Shared(T v, Clock& c) : value(std::move(v)), clock(&c) {}
  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool sender_alive = true;
  std::size_t receivers = 1;
  runtime::detail::WakerList receiver_wakers;  // the value changed, or the sender went
  Clock* clock;
};

template <class T>
struct Factory;
}  // namespace detail

template <class T>
class Sender;

template <class T>
class Receiver {
 public:
  void reset() { end_.reset(); }

  // A copy of the current value; does not mark it seen.
  T borrow() const {
    auto& s = checked();
    std::lock_guard<std::mutex> g(s.mutex);
    return s.value;
  }
  // A copy of the current value, marked seen.
  T borrow_and_update() {
    auto& s = checked();
    std::lock_guard<std::mutex> g(s.mutex);
    seen_ = s.version;
    return s.value;
  }

  // `Changed`, `Unchanged` or `Closed`; marks nothing seen. Never blocks.
  Change has_changed() const {
    auto& s = checked();
    std::lock_guard<std::mutex> g(s.mutex);
    return look_locked(s);
  }

  // Waits until a value newer than the last seen one is there and marks it seen (`Changed`), or the
  // sender is gone with nothing newer (`Closed`), or `Stopped`.
  Change changed(StopToken stop = this_task::stop_token()) {
    return changed_until(kNoDeadline, std::move(stop));
  }
  // As `changed`, giving up with `Timeout` once `deadline` has passed on the channel's clock.
  Change changed_until(TimePoint deadline, StopToken stop = this_task::stop_token()) {
    auto& s = checked();
    return runtime::detail::wait_loop(
        *s.clock, s.mutex, s.receiver_wakers, deadline, stop,
        [&] {
          std::lock_guard<std::mutex> g(s.mutex);
          Change c = look_locked(s);
          if (c == Change::Changed) seen_ = s.version;
          return c;
        },
        [](Change c) { return c != Change::Unchanged; },
        [](bool stopped) { return stopped ? Change::Stopped : Change::Timeout; });
  }

  // Rings `n` on every change and when the sender goes.
  void attach(const Notifier& n) const { attach(n.waker()); }
  void attach(const Waker& w) const {
    auto& s = checked();
    std::lock_guard<std::mutex> g(s.mutex);
    s.receiver_wakers.add(w);
  }
  void detach(const Notifier& n) const {
    auto& s = checked();
    std::lock_guard<std::mutex> g(s.mutex);
    s.receiver_wakers.remove(n.waker());
  }

 private:
  using Shared = detail::Shared<T>;
  friend class Sender<T>;
  template <class U>
  friend struct detail::Factory;
  Receiver(std::shared_ptr<Shared> s, std::uint64_t seen) : end_(std::move(s)), seen_(seen) {}

  Shared& checked() const {
    if (!end_.get()) throw std::logic_error("use of a released watch receiver");
    return *end_.get();
  }
  Change look_locked(const Shared& s) const {
    if (s.version != seen_) return Change::Changed;
    return s.sender_alive ? Change::Unchanged : Change::Closed;
  }

  runtime::detail::End<Shared, runtime::detail::CountedReceiverHooks, true> end_;
  std::uint64_t seen_ = 0;  // version last marked seen
};

// The one sender. Move-only.
template <class T>
class Sender {
 public:
  // Drops the sender now: waiters wake and see `Closed` once they have the last value.
  void reset() { end_.reset(); }

  // Publishes `value` when at least one receiver is alive (true); otherwise the channel keeps its old
  // value (false).
  bool send(T value) {
    auto& s = checked();
    std::lock_guard<std::mutex> g(s.mutex);
    if (s.receivers == 0) return false;
    publish_locked(s, value);
    return true;
  }
  // Publishes `value` whether or not anyone listens; answers the value it replaced.
  T send_replace(T value) {
    auto& s = checked();
    std::lock_guard<std::mutex> g(s.mutex);
    publish_locked(s, value);
    return value;
  }

  T borrow() const {
    auto& s = checked();
    std::lock_guard<std::mutex> g(s.mutex);
    return s.value;
  }
  std::size_t receiver_count() const {
    auto& s = checked();
    std::lock_guard<std::mutex> g(s.mutex);
    return s.receivers;
  }
  // A new receiver that has seen the current value.
  Receiver<T> subscribe() const {
    auto& s = checked();
    std::lock_guard<std::mutex> g(s.mutex);
    ++s.receivers;
    return Receiver<T>(end_.shared(), s.version);
  }

 private:
  using Shared = detail::Shared<T>;
  template <class U>
  friend struct detail::Factory;
  explicit Sender(std::shared_ptr<Shared> s) : end_(std::move(s)) {}

  Shared& checked() const {
    if (!end_.get()) throw std::logic_error("use of a released watch sender");
    return *end_.get();
  }
  // Swaps `value` in; `value` then holds the old one.
  static void publish_locked(Shared& s, T& value) {
    std::swap(s.value, value);
    ++s.version;
    s.receiver_wakers.wake_all();
  }

  runtime::detail::End<Shared, runtime::detail::SoleSenderHooks, false> end_;
};

namespace detail {
template <class T>
struct Factory {
  static std::pair<Sender<T>, Receiver<T>> make(T initial, Clock& clock) {
    auto shared = std::make_shared<Shared<T>>(std::move(initial), clock);
    return {Sender<T>(shared), Receiver<T>(shared, 0)};
  }
};
}  // namespace detail

// A watch channel holding `initial` (seen by the first receiver). Thread safety: any thread.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(T initial, Clock& clock = system_clock()) {
  return detail::Factory<T>::make(std::move(initial), clock);
}

}  // namespace dk::runtime::watch
