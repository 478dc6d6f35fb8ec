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
struct Shared {
  Shared(std::size_t cap, Clock& c) : capacity(cap), clock(&c) {}
  std::mutex mutex;
  std::deque<T> items;      // the last `capacity` items; items.front() has sequence number `first`
  std::uint64_t first = 0;  // sequence number of items.front()
  std::uint64_t next = 0;   // sequence number the next item gets
  const std::size_t capacity;
  std::size_t senders = 1;
  std::size_t receivers = 1;
  runtime::detail::WakerList receiver_wakers;  // an item came, or the last sender went
  Clock* clock;
};

template <class T>
struct Factory;
}  // namespace detail

template <class T>
class Sender;

// Receives with `try_recv`, `recv`, `recv_until` and `attach` (see `ReceiverBase`): `Lagged` after
// falling behind, `Closed` only once every sender is gone and nothing unread is left. Move-only.
template <class T>
class Receiver : public runtime::detail::ReceiverBase<Receiver<T>, T> {
 public:
  // Drops the receiver now.
  void reset() { end_.reset(); }

 private:
  using Shared = detail::Shared<T>;
  friend class Sender<T>;
  template <class U>
  friend struct detail::Factory;
  friend class runtime::detail::ReceiverBase<Receiver<T>, T>;
  Receiver(std::shared_ptr<Shared> s, std::uint64_t next) : end_(std::move(s)), next_(next) {}
  Shared* state() const noexcept { return end_.get(); }

  Received<T> take_locked() {
    Shared& s = *end_.get();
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

  runtime::detail::End<Shared, runtime::detail::CountedReceiverHooks, false> end_;
  std::uint64_t next_ = 0;  // sequence number of the next item to read
};

template <class T>
class Sender {
 public:
  // Drops this sender now; when it was the last, receivers see `Closed` after what they have not read.
  void reset() { end_.reset(); }

  // Sends a copy to every receiver alive; answers how many that is. With none the item is dropped
  // and 0 is answered. Never blocks: a full channel drops its oldest item.
  std::size_t send(T value) {
    auto* s = end_.get();
    if (!s) return 0;
    std::lock_guard<std::mutex> g(s->mutex);
    if (s->receivers == 0) return 0;
    s->items.push_back(std::move(value));
    ++s->next;
    if (s->items.size() > s->capacity) {
      s->items.pop_front();
      ++s->first;
    }
    s->receiver_wakers.wake_all();
    return s->receivers;
  }

  // A new receiver that sees the items sent from now on.
  Receiver<T> subscribe() const {
    auto* s = end_.get();
    if (!s) throw std::logic_error("subscribe on a released broadcast sender");
    std::lock_guard<std::mutex> g(s->mutex);
    ++s->receivers;
    return Receiver<T>(end_.shared(), s->next);
  }

  std::size_t receiver_count() const {
    auto* s = end_.get();
    if (!s) return 0;
    std::lock_guard<std::mutex> g(s->mutex);
    return s->receivers;
  }

 private:
  using Shared = detail::Shared<T>;
  template <class U>
  friend struct detail::Factory;
  explicit Sender(std::shared_ptr<Shared> s) : end_(std::move(s)) {}
  runtime::detail::End<Shared, runtime::detail::CountedSenderHooks, true> end_;
};

namespace detail {
template <class T>
struct Factory {
  static std::pair<Sender<T>, Receiver<T>> make(std::size_t capacity, Clock& clock) {
    auto shared = std::make_shared<Shared<T>>(capacity, clock);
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
