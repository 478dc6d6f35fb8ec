// A broadcast channel: every receiver sees every item sent after it subscribed, as a copy.
//
// The channel holds the last `capacity` items. A receiver that falls further behind loses the oldest
// ones: its next receive answers `Lagged` with the number lost, and the one after gives the oldest item
// still held. Once every sender is gone a receiver still gets what it has not read, then `Closed`.
// A send with no receiver alive is dropped and reported as reaching nobody.
//
// Thread safety: every member may be called from any thread; senders are copied for more producers;
// each `Receiver` is used by one thread at a time. Blocking calls never from an audio callback; they end
// with `Stopped` when their stop token (by default the calling task's) is requested.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/notifier.hpp"

namespace dk::runtime::broadcast {

namespace detail {
template <class T>
struct Factory;
template <class T>
struct Shared {
  Shared(std::size_t cap, Clock& c) : capacity(cap), clock(&c) {}
  std::mutex mutex;
  std::deque<T> items;          // the last `capacity` items; items.front() has sequence `first`
  std::uint64_t first = 0;      // sequence number of items.front()
  std::uint64_t next = 0;       // sequence number the next item gets
  const std::size_t capacity;
  std::size_t senders = 1;
  std::size_t receivers = 1;
  runtime::detail::WakerList wakers;  // an item came, or the last sender went
  Clock* clock;
};
}  // namespace detail

template <class T>
class Sender;

template <class T>
class Receiver {
 public:
  Receiver(Receiver&& other) noexcept : shared_(std::move(other.shared_)), next_(other.next_) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      reset();
      shared_ = std::move(other.shared_);
      next_ = other.next_;
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { reset(); }

  // Drops the receiver now.
  void reset() {
    if (!shared_) return;
    {
      std::lock_guard<std::mutex> g(shared_->mutex);
      --shared_->receivers;
    }
    shared_.reset();
  }

  // `Value`, `Lagged`, `Empty` (senders remain) or `Closed` (no sender left and nothing unread).
  // Never blocks.
  Received<T> try_recv() {
    if (!shared_) return Received<T>::none(RecvStatus::Closed);
    std::lock_guard<std::mutex> g(shared_->mutex);
    return take_locked();
  }

  // Waits for the next item: `Value`, `Lagged`, `Closed` or `Stopped`.
  Received<T> recv(StopToken stop = this_task::stop_token()) {
    return recv_until(kNoDeadline, std::move(stop));
  }
  // As `recv`, giving up with `Timeout` once `deadline` has passed on the channel's clock.
  Received<T> recv_until(TimePoint deadline, StopToken stop = this_task::stop_token()) {
    if (!shared_) return Received<T>::none(RecvStatus::Closed);
    auto& s = *shared_;
    return runtime::detail::wait_loop(
        *s.clock, s.mutex, s.wakers, deadline, stop,
        [&] {
          std::lock_guard<std::mutex> g(s.mutex);
          return take_locked();
        },
        [](const Received<T>& r) { return r.status() != RecvStatus::Empty; },
        [](bool stopped) {
          return Received<T>::none(stopped ? RecvStatus::Stopped : RecvStatus::Timeout);
        });
  }

  // Rings `n` on every item sent and when the last sender goes.
  void attach(const Notifier& n) const { attach(n.waker()); }
  void attach(const Waker& w) const {
    if (!shared_) return;
    std::lock_guard<std::mutex> g(shared_->mutex);
    shared_->wakers.add(w);
  }
  void detach(const Notifier& n) const {
    if (!shared_) return;
    std::lock_guard<std::mutex> g(shared_->mutex);
    shared_->wakers.remove(n.waker());
  }

 private:
  friend class Sender<T>;
  template <class U>
  friend struct detail::Factory;
  Receiver(std::shared_ptr<detail::Shared<T>> s, std::uint64_t next)
      : shared_(std::move(s)), next_(next) {}

  Received<T> take_locked() {
    auto& s = *shared_;
    if (next_ < s.first) {
      const std::uint64_t lost = s.first - next_;
      next_ = s.first;
      return Received<T>::none(RecvStatus::Lagged, lost);
    }
    if (next_ < s.next) {
      return Received<T>::of(s.items[static_cast<std::size_t>(next_++ - s.first)]);
    }
    return Received<T>::none(s.senders == 0 ? RecvStatus::Closed : RecvStatus::Empty);
  }

  std::shared_ptr<detail::Shared<T>> shared_;
  std::uint64_t next_ = 0;
};

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : shared_(other.shared_) {
    if (shared_) {
      std::lock_guard<std::mutex> g(shared_->mutex);
      ++shared_->senders;
    }
  }
  Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() { reset(); }

  // Drops this sender now; when it was the last, receivers see `Closed` after what they have not read.
  void reset() {
    if (!shared_) return;
    const auto shared = std::move(shared_);  // outlives the lock below
    std::lock_guard<std::mutex> g(shared->mutex);
    if (--shared->senders == 0) shared->wakers.wake_all();
  }

  // Sends a copy to every receiver alive; answers how many that is. With none the item is dropped
  // and 0 is answered. Never blocks: a full channel drops its oldest item.
  std::size_t send(T value) {
    if (!shared_) return 0;
    auto& s = *shared_;
    std::lock_guard<std::mutex> g(s.mutex);
    if (s.receivers == 0) return 0;
    s.items.push_back(std::move(value));
    ++s.next;
    if (s.items.size() > s.capacity) {
      s.items.pop_front();
      ++s.first;
    }
    s.wakers.wake_all();
    return s.receivers;
  }

  // A new receiver that sees the items sent from now on.
  Receiver<T> subscribe() const {
    if (!shared_) throw std::logic_error("subscribe on a released broadcast sender");
    std::lock_guard<std::mutex> g(shared_->mutex);
    ++shared_->receivers;
    return Receiver<T>(shared_, shared_->next);
  }

  std::size_t receiver_count() const {
    if (!shared_) return 0;
    std::lock_guard<std::mutex> g(shared_->mutex);
    return shared_->receivers;
  }

 private:
  template <class U>
  friend struct detail::Factory;
  explicit Sender(std::shared_ptr<detail::Shared<T>> s) : shared_(std::move(s)) {}
  std::shared_ptr<detail::Shared<T>> shared_;
};

namespace detail {
template <class T>
struct Factory {
  static std::pair<Sender<T>, Receiver<T>> make(std::size_t capacity, Clock& clock) {
    auto shared = std::make_shared<detail::Shared<T>>(capacity, clock);
    return {Sender<T>(shared), Receiver<T>(shared, 0)};
  }
};
}  // namespace detail

// A broadcast channel holding the last `capacity` items (at least 1), with its first receiver.
// Thread safety: any thread.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity, Clock& clock = system_clock()) {
  if (capacity == 0) throw std::invalid_argument("broadcast channel needs a capacity of at least 1");
  return detail::Factory<T>::make(capacity, clock);
}

}  // namespace dk::runtime::broadcast
