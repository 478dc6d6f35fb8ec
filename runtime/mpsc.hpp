// A multi-producer single-consumer queue, bounded or unbounded.
//
// Lifecycle: the queue is open while at least one `Sender` exists and the `Receiver` has neither been
// closed nor destroyed. When the last sender is gone the receiver still gets every queued item, in
// order, and only then sees `Closed`. When the receiver is closed or destroyed, sends fail with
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
struct Factory;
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
}  // namespace detail

template <class T>
class Receiver;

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

  // Drops this sender now (as its destruction would); later calls answer `Closed`.
  void reset() {
    if (!shared_) return;
    const auto shared = std::move(shared_);  // outlives the lock below
    std::lock_guard<std::mutex> g(shared->mutex);
    if (--shared->senders == 0) shared->receiver_wakers.wake_all();
  }

  // Queues `value` if there is room: `Sent`, `Full` or `Closed`. Never blocks.
  SendStatus try_send(T value) {
    if (!shared_) return SendStatus::Closed;
    std::lock_guard<std::mutex> g(shared_->mutex);
    return push_locked(value);
  }

  // Queues `value`, waiting while the queue is full: `Sent`, `Closed` or `Stopped`.
  SendStatus send(T value, StopToken stop = this_task::stop_token()) {
    return send_until(std::move(value), kNoDeadline, std::move(stop));
  }
  // As `send`, giving up with `Timeout` once `deadline` has passed on the queue's clock.
  SendStatus send_until(T value, TimePoint deadline, StopToken stop = this_task::stop_token()) {
    if (!shared_) return SendStatus::Closed;
    Shared& s = *shared_;
    return runtime::detail::wait_loop(
        *s.clock, s.mutex, s.sender_wakers, deadline, stop,
        [&] {
          std::lock_guard<std::mutex> g(s.mutex);
          return push_locked(value);
        },
        [](SendStatus st) { return st != SendStatus::Full; },
        [](bool stopped) { return stopped ? SendStatus::Stopped : SendStatus::Timeout; });
  }

  // The receiver is closed or gone.
  bool is_closed() const {
    if (!shared_) return true;
    std::lock_guard<std::mutex> g(shared_->mutex);
    return !shared_->receiver_open;
  }
  // Room left (unbounded queues: the largest size_t).
  std::size_t room() const {
    if (!shared_) return 0;
    std::lock_guard<std::mutex> g(shared_->mutex);
    return shared_->capacity - shared_->items.size();
  }

  // Rings `n` whenever room is made and when the receiver closes or goes.
  void attach(const Notifier& n) const { attach(n.waker()); }
  void attach(const Waker& w) const {
    if (!shared_) return;
    std::lock_guard<std::mutex> g(shared_->mutex);
    shared_->sender_wakers.add(w);
  }
  void detach(const Notifier& n) const {
    if (!shared_) return;
    std::lock_guard<std::mutex> g(shared_->mutex);
    shared_->sender_wakers.remove(n.waker());
  }

 private:
  using Shared = detail::Shared<T>;
  template <class U>
  friend struct detail::Factory;
  explicit Sender(std::shared_ptr<Shared> s) : shared_(std::move(s)) {}

  // `value` is moved from only when queued.
  SendStatus push_locked(T& value) {
    Shared& s = *shared_;
    if (!s.receiver_open) return SendStatus::Closed;
    if (s.items.size() >= s.capacity) return SendStatus::Full;
    s.items.push_back(std::move(value));
    s.receiver_wakers.wake_all();
    return SendStatus::Sent;
  }

  std::shared_ptr<Shared> shared_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      reset();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { reset(); }

  // Drops the receiver now: queued items are discarded and senders see `Closed`.
  void reset() {
    if (!shared_) return;
    std::deque<T> dropped;
    {
      std::lock_guard<std::mutex> g(shared_->mutex);
      shared_->receiver_open = false;
      dropped.swap(shared_->items);
      shared_->sender_wakers.wake_all();
    }
    shared_.reset();
  }

  // Refuses further sends; what is queued can still be received, then `Closed`.
  void close() {
    if (!shared_) return;
    std::lock_guard<std::mutex> g(shared_->mutex);
    shared_->receiver_open = false;
    shared_->sender_wakers.wake_all();
  }

  // `Value`, `Empty` (senders remain) or `Closed` (no sender left and nothing queued). Never blocks.
  Received<T> try_recv() {
    if (!shared_) return Received<T>::none(RecvStatus::Closed);
    std::lock_guard<std::mutex> g(shared_->mutex);
    return pop_locked();
  }

  // Takes the next item, waiting while the queue is empty: `Value`, `Closed` or `Stopped`.
  Received<T> recv(StopToken stop = this_task::stop_token()) {
    return recv_until(kNoDeadline, std::move(stop));
  }
  // As `recv`, giving up with `Timeout` once `deadline` has passed on the queue's clock.
  Received<T> recv_until(TimePoint deadline, StopToken stop = this_task::stop_token()) {
    if (!shared_) return Received<T>::none(RecvStatus::Closed);
    Shared& s = *shared_;
    return runtime::detail::wait_loop(
        *s.clock, s.mutex, s.receiver_wakers, deadline, stop,
        [&] {
          std::lock_guard<std::mutex> g(s.mutex);
          return pop_locked();
        },
        [](const Received<T>& r) { return r.status() != RecvStatus::Empty; },
        [](bool stopped) {
          return Received<T>::none(stopped ? RecvStatus::Stopped : RecvStatus::Timeout);
        });
  }

  // Items queued now.
  std::size_t size() const {
    if (!shared_) return 0;
    std::lock_guard<std::mutex> g(shared_->mutex);
    return shared_->items.size();
  }

  // Rings `n` on every queued item and when the last sender goes.
  void attach(const Notifier& n) const { attach(n.waker()); }
  void attach(const Waker& w) const {
    if (!shared_) return;
    std::lock_guard<std::mutex> g(shared_->mutex);
    shared_->receiver_wakers.add(w);
  }
  void detach(const Notifier& n) const {
    if (!shared_) return;
    std::lock_guard<std::mutex> g(shared_->mutex);
    shared_->receiver_wakers.remove(n.waker());
  }

 private:
  using Shared = detail::Shared<T>;
  template <class U>
  friend struct detail::Factory;
  explicit Receiver(std::shared_ptr<Shared> s) : shared_(std::move(s)) {}

  Received<T> pop_locked() {
    Shared& s = *shared_;
    if (!s.items.empty()) {
      Received<T> r = Received<T>::of(std::move(s.items.front()));
      s.items.pop_front();
      s.sender_wakers.wake_all();
      return r;
    }
    return Received<T>::none(s.senders == 0 || !s.receiver_open ? RecvStatus::Closed
                                                                 : RecvStatus::Empty);
  }

  std::shared_ptr<Shared> shared_;
};

namespace detail {
template <class T>
struct Factory {
  static std::pair<Sender<T>, Receiver<T>> make(std::size_t capacity, Clock& clock) {
    auto shared = std::make_shared<detail::Shared<T>>(capacity, clock);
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
