// A one-shot channel: at most one item from one sender to one receiver. The receiver sees `Closed`
// when the sender went without sending, and after it has taken the item.
//
// Thread safety: `Sender` and `Receiver` may each be used from any thread, one thread at a time. The
// blocking receive never from an audio callback; it ends with `Stopped` when its stop token (by default
// the calling task's) is requested.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/notifier.hpp"

namespace dk::runtime::oneshot {

namespace detail {
template <class T>
struct Factory;
template <class T>
struct Shared {
  explicit Shared(Clock& c) : clock(&c) {}
  std::mutex mutex;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  bool taken = false;
  runtime::detail::WakerList wakers;  // the item came, or the sender went
  Clock* clock;
};
}  // namespace detail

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

  // Drops the sender; a receiver that got nothing sees `Closed`.
  void reset() {
    if (!shared_) return;
    {
      std::lock_guard<std::mutex> g(shared_->mutex);
      shared_->sender_alive = false;
      shared_->wakers.wake_all();
    }
    shared_.reset();
  }

  // Delivers `value` and releases the sender. False (the item dropped) when the receiver is gone or
  // this sender was already used.
  bool send(T value) {
    if (!shared_) return false;
    bool delivered = false;
    {
      std::lock_guard<std::mutex> g(shared_->mutex);
      if (shared_->receiver_alive) {
        shared_->value.emplace(std::move(value));
        delivered = true;
      }
    }
    reset();
    return delivered;
  }

  // The receiver is gone (or this sender was used).
  bool is_closed() const {
    if (!shared_) return true;
    std::lock_guard<std::mutex> g(shared_->mutex);
    return !shared_->receiver_alive;
  }

 private:
  template <class U>
  friend struct detail::Factory;
  explicit Sender(std::shared_ptr<detail::Shared<T>> s) : shared_(std::move(s)) {}
  std::shared_ptr<detail::Shared<T>> shared_;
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

  void reset() {
    if (!shared_) return;
    {
      std::lock_guard<std::mutex> g(shared_->mutex);
      shared_->receiver_alive = false;
    }
    shared_.reset();
  }

  // `Value`, `Empty` (the sender may still send) or `Closed`. Never blocks.
  Received<T> try_recv() {
    if (!shared_) return Received<T>::none(RecvStatus::Closed);
    std::lock_guard<std::mutex> g(shared_->mutex);
    return take_locked();
  }

  // Waits for the item: `Value`, `Closed` or `Stopped`.
  Received<T> recv(StopToken stop = this_task::stop_token()) {
    return recv_until(kNoDeadline, std::move(stop));
  }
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

  // Rings `n` when the item comes or the sender goes.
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
  template <class U>
  friend struct detail::Factory;
  explicit Receiver(std::shared_ptr<detail::Shared<T>> s) : shared_(std::move(s)) {}

  Received<T> take_locked() {
    auto& s = *shared_;
    if (s.value) {
      Received<T> r = Received<T>::of(std::move(*s.value));
      s.value.reset();
      s.taken = true;
      return r;
    }
    return Received<T>::none(s.taken || !s.sender_alive ? RecvStatus::Closed : RecvStatus::Empty);
  }

  std::shared_ptr<detail::Shared<T>> shared_;
};

namespace detail {
template <class T>
struct Factory {
  static std::pair<Sender<T>, Receiver<T>> make(Clock& clock) {
    auto shared = std::make_shared<detail::Shared<T>>(clock);
    return {Sender<T>(shared), Receiver<T>(shared)};
  }
};
}  // namespace detail

// Thread safety: any thread.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(Clock& clock = system_clock()) {
  return detail::Factory<T>::make(clock);
}

}  // namespace dk::runtime::oneshot
