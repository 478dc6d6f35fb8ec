// A multi-producer single-consumer queue, bounded or unbounded.
//
// Lifecycle: the queue is open while at least one `Sender` exists and the `Receiver` has neither been
// closed nor dropped. When the last sender is gone the receiver still gets every queued item, in
// order, and only then sees `Closed`. When the receiver is closed or dropped, sends fail with
// `Closed` at once and blocked senders wake up.
//
// A bounded queue allocates per item as it fills (a capacity of millions costs nothing until used).
//
// Thread safety: every member of `Sender` and `Receiver` may be called from any thread; a `Sender`
// is copied to get more producers; one thread at a time uses the `Receiver`. Blocking calls never from
// an audio callback. Blocking waits end early with `Stopped` when their stop token (by default the
// calling task's) is requested.
#pragma once

#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/notifier.hpp"

namespace dk::runtime::mpsc {

namespace detail {
template <class T>
struct Shared {
  Shared(std::size_t cap, Clock& c) : capacity(cap), clock(&c) {}
  std::mutex mutex;
  std::deque<T> items;
  const std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_open = true;
  runtime::detail::WakerList receiver_wakers;  // an item came, or the last sender went
  runtime::detail::WakerList sender_wakers;    // room was made, or the receiver went
  Clock* clock;
};

struct ReceiverHooks {
  // Closes the queue; the discarded items are destroyed by the caller after unlocking.
  template <class S>
  static auto dropped(S& s) {
    s.receiver_open = false;
    s.sender_wakers.wake_all();
    return std::move(s.items);
  }
};

template <class T>
struct Factory;
}  // namespace detail

template <class T>
class Sender {
 public:
  // Drops this sender now (as its destruction would); later calls answer `Closed`.
  void reset() { end_.reset(); }

  // Queues `value` if there is room: `Sent`, `Full` or `Closed`. Never blocks.
  SendStatus try_send(T value) {
    auto* s = end_.get();
    if (!s) return SendStatus::Closed;
    std::lock_guard<std::mutex> g(s->mutex);
    return push_locked(*s, value);
  }

  // Queues `value`, waiting while the queue is full: `Sent`, `Closed` or `Stopped`.
  SendStatus send(T value, StopToken stop = this_task::stop_token()) {
    return send_until(std::move(value), kNoDeadline, std::move(stop));
  }
  // As `send`, giving up with `Timeout` once `deadline` has passed on the queue's clock.
  SendStatus send_until(T value, TimePoint deadline, StopToken stop = this_task::stop_token()) {
    auto* s = end_.get();
    if (!s) return SendStatus::Closed;
    return runtime::detail::wait_loop(
        *s->clock, s->mutex, s->sender_wakers, deadline, stop,
        [&] {
          std::lock_guard<std::mutex> g(s->mutex);
          return push_locked(*s, value);
        },
        [](SendStatus st) { return st != SendStatus::Full; },
        [](bool stopped) { return stopped ? SendStatus::Stopped : SendStatus::Timeout; });
  }

  // The receiver is closed or gone.
  bool is_closed() const {
    auto* s = end_.get();
    if (!s) return true;
    std::lock_guard<std::mutex> g(s->mutex);
    return !s->receiver_open;
  }
  // Room left (unbounded queues: nearly the largest size_t).
  std::size_t room() const {
    auto* s = end_.get();
    if (!s) return 0;
    std::lock_guard<std::mutex> g(s->mutex);
    return s->capacity - s->items.size();
  }

  // Rings `n` whenever room is made and when the receiver closes or goes.
  void attach(const Notifier& n) const { attach(n.waker()); }
  void attach(const Waker& w) const {
    if (auto* s = end_.get()) {
      std::lock_guard<std::mutex> g(s->mutex);
      s->sender_wakers.add(w);
    }
  }
  void detach(const Notifier& n) const {
    if (auto* s = end_.get()) {
      std::lock_guard<std::mutex> g(s->mutex);
      s->sender_wakers.remove(n.waker());
    }
  }

 private:
  using Shared = detail::Shared<T>;
  template <class U>
  friend struct detail::Factory;
  explicit Sender(std::shared_ptr<Shared> s) : end_(std::move(s)) {}

  // `value` is moved from only when queued.
  static SendStatus push_locked(Shared& s, T& value) {
    if (!s.receiver_open) return SendStatus::Closed;
    if (s.items.size() >= s.capacity) return SendStatus::Full;
    s.items.push_back(std::move(value));
    s.receiver_wakers.wake_all();
    return SendStatus::Sent;
  }

  runtime::detail::End<Shared, runtime::detail::CountedSenderHooks, true> end_;
};

// Receives with `try_recv`, `recv`, `recv_until` and `attach` (see `ReceiverBase`): `Closed` only once
// every sender is gone (or the receiver was closed) and nothing is left queued.
template <class T>
class Receiver : public runtime::detail::ReceiverBase<Receiver<T>, T> {
 public:
  // Drops the receiver now: queued items are discarded and senders see `Closed`.
  void reset() { end_.reset(); }

  // Refuses further sends; what is queued can still be received, then `Closed`.
  void close() {
    if (auto* s = end_.get()) {
      std::lock_guard<std::mutex> g(s->mutex);
      s->receiver_open = false;
      s->sender_wakers.wake_all();
    }
  }

  // Items queued now.
  std::size_t size() const {
    auto* s = end_.get();
    if (!s) return 0;
    std::lock_guard<std::mutex> g(s->mutex);
    return s->items.size();
  }

 private:
  using Shared = detail::Shared<T>;
  template <class U>
  friend struct detail::Factory;
  friend class runtime::detail::ReceiverBase<Receiver<T>, T>;
  explicit Receiver(std::shared_ptr<Shared> s) : end_(std::move(s)) {}
  Shared* state() const noexcept { return end_.get(); }

  Received<T> take_locked() {
    Shared& s = *end_.get();
    if (!s.items.empty()) {
      Received<T> r = Received<T>::of(std::move(s.items.front()));
      s.items.pop_front();
      s.sender_wakers.wake_all();
      return r;
    }
    return Received<T>::none(s.senders == 0 || !s.receiver_open ? RecvStatus::Closed
                                                                 : RecvStatus::Empty);
  }

  runtime::detail::End<Shared, detail::ReceiverHooks, false> end_;
};

namespace detail {
template <class T>
struct Factory {
  static std::pair<Sender<T>, Receiver<T>> make(std::size_t capacity, Clock& clock) {
    auto shared = std::make_shared<Shared<T>>(capacity, clock);
    return {Sender<T>(shared), Receiver<T>(shared)};
  }
};
}  // namespace detail

// A queue holding at most `capacity` items (at least 1). Thread safety: any thread.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity, Clock& clock = system_clock()) {
  if (capacity == 0) throw std::invalid_argument("bounded queue needs a capacity of at least 1");
  return detail::Factory<T>::make(capacity, clock);
}

// A queue without a limit: `send` never waits. Thread safety: any thread.
template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded(Clock& clock = system_clock()) {
  return detail::Factory<T>::make(std::numeric_limits<std::size_t>::max(), clock);
}

}  // namespace dk::runtime::mpsc
