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
struct Factory;
template <class T>
struct Shared {
  Shared(T v, Clock& c) : value(std::move(v)), clock(&c) {}
  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool sender_alive = true;
  std::size_t receivers = 1;
  runtime::detail::WakerList wakers;  // the value changed, or the sender went
  Clock* clock;
};
}  // namespace detail

template <class T>
class Sender;

template <class T>
class Receiver {
 public:
  Receiver(const Receiver& other) : shared_(other.shared_), seen_(other.seen_) {
    if (shared_) {
      std::lock_guard<std::mutex> g(shared_->mutex);
      ++shared_->receivers;
    }
  }
  Receiver(Receiver&& other) noexcept : shared_(std::move(other.shared_)), seen_(other.seen_) {}
  Receiver& operator=(Receiver other) noexcept {
    std::swap(shared_, other.shared_);
    std::swap(seen_, other.seen_);
    return *this;
  }
  ~Receiver() { reset(); }

  void reset() {
    if (!shared_) return;
    {
      std::lock_guard<std::mutex> g(shared_->mutex);
      --shared_->receivers;
    }
    shared_.reset();
  }

  // A copy of the current value; does not mark it seen.
  T borrow() const {
    std::lock_guard<std::mutex> g(checked().mutex);
    return shared_->value;
  }
  // A copy of the current value, marked seen.
  T borrow_and_update() {
    std::lock_guard<std::mutex> g(checked().mutex);
    seen_ = shared_->version;
    return shared_->value;
  }

  // `Changed`, `Unchanged` or `Closed`; marks nothing seen. Never blocks.
  Change has_changed() const {
    std::lock_guard<std::mutex> g(checked().mutex);
    return look_locked();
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
        *s.clock, s.mutex, s.wakers, deadline, stop,
        [&] {
          std::lock_guard<std::mutex> g(s.mutex);
          Change c = look_locked();
          if (c == Change::Changed) seen_ = s.version;
          return c;
        },
        [](Change c) { return c != Change::Unchanged; },
        [](bool stopped) { return stopped ? Change::Stopped : Change::Timeout; });
  }

  // Rings `n` on every change and when the sender goes.
  void attach(const Notifier& n) const { attach(n.waker()); }
  void attach(const Waker& w) const {
    std::lock_guard<std::mutex> g(checked().mutex);
    shared_->wakers.add(w);
  }
  void detach(const Notifier& n) const {
    std::lock_guard<std::mutex> g(checked().mutex);
    shared_->wakers.remove(n.waker());
  }

 private:
  friend class Sender<T>;
  template <class U>
  friend struct detail::Factory;
  Receiver(std::shared_ptr<detail::Shared<T>> s, std::uint64_t seen)
      : shared_(std::move(s)), seen_(seen) {}

  detail::Shared<T>& checked() const {
    if (!shared_) throw std::logic_error("use of a released watch receiver");
    return *shared_;
  }
  Change look_locked() const {
    if (shared_->version != seen_) return Change::Changed;
    return shared_->sender_alive ? Change::Unchanged : Change::Closed;
  }

  std::shared_ptr<detail::Shared<T>> shared_;
  std::uint64_t seen_ = 0;
};

template <class T>
class Sender {
 public:
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      reset();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { reset(); }

  // Drops the sender now: waiters wake and see `Closed` once they have the last value.
  void reset() {
    if (!shared_) return;
    {
      std::lock_guard<std::mutex> g(shared_->mutex);
      shared_->sender_alive = false;
      shared_->wakers.wake_all();
    }
    shared_.reset();
  }

  // Publishes `value` when at least one receiver is alive (true); otherwise the channel keeps its old
  // value (false).
  bool send(T value) {
    auto& s = checked();
    std::lock_guard<std::mutex> g(s.mutex);
    if (s.receivers == 0) return false;
    publish_locked(value);
    return true;
  }
  // Publishes `value` whether or not anyone listens; answers the value it replaced.
  T send_replace(T value) {
    auto& s = checked();
    std::lock_guard<std::mutex> g(s.mutex);
    publish_locked(value);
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
    return Receiver<T>(shared_, s.version);
  }

 private:
  template <class U>
  friend struct detail::Factory;
  explicit Sender(std::shared_ptr<detail::Shared<T>> s) : shared_(std::move(s)) {}

  detail::Shared<T>& checked() const {
    if (!shared_) throw std::logic_error("use of a released watch sender");
    return *shared_;
  }
  // Swaps `value` in; `value` then holds the old one.
  void publish_locked(T& value) {
    std::swap(shared_->value, value);
    ++shared_->version;
    shared_->wakers.wake_all();
  }

  std::shared_ptr<detail::Shared<T>> shared_;
};

namespace detail {
template <class T>
struct Factory {
  static std::pair<Sender<T>, Receiver<T>> make(T initial, Clock& clock) {
    auto shared = std::make_shared<detail::Shared<T>>(std::move(initial), clock);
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
