// A one-shot channel: at most one item from one sender to one receiver.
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
struct Shared {
  explicit Shared(Clock& c) : clock(&c) {}
  std::mutex mutex;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  bool taken = false;
  runtime::detail::WakerList receiver_wakers;  // the item came, or the sender went
  Clock* clock;
};

struct ReceiverHooks {
  template <class S>
  static auto dropped(S& s) {
    s.receiver_alive = false;
    return std::move(s.value);  // destroyed after unlocking
  }
};

template <class T>
struct Factory;
}  // namespace detail

// Move-only.
template <class T>
class Sender {
 public:
  // Drops the sender; a receiver that got nothing sees `Closed`.
  void reset() { end_.reset(); }

  // Delivers `value` and releases the sender. False (the item dropped) when the receiver is gone or
  // this sender was already used.
  bool send(T value) {
    auto* s = end_.get();
    if (!s) return false;
    bool delivered = false;
    {
      std::lock_guard<std::mutex> g(s->mutex);
      if (s->receiver_alive) {
        s->value.emplace(std::move(value));
        delivered = true;
      }
    }
    reset();  // wakes the receiver
    return delivered;
  }

  // The receiver is gone (or this sender was used).
  bool is_closed() const {
    auto* s = end_.get();
    if (!s) return true;
    std::lock_guard<std::mutex> g(s->mutex);
    return !s->receiver_alive;
  }

 private:
  template <class U>
  friend struct detail::Factory;
  explicit Sender(std::shared_ptr<detail::Shared<T>> s) : end_(std::move(s)) {}
  runtime::detail::End<detail::Shared<T>, runtime::detail::SoleSenderHooks, false> end_;
};

// Receives with `try_recv`, `recv`, `recv_until` and `attach` (see `ReceiverBase`): `Closed` when the
// sender went without sending, and after the item was taken. Move-only.
template <class T>
class Receiver : public runtime::detail::ReceiverBase<Receiver<T>, T> {
 public:
  void reset() { end_.reset(); }

 private:
  using Shared = detail::Shared<T>;
  template <class U>
  friend struct detail::Factory;
  friend class runtime::detail::ReceiverBase<Receiver<T>, T>;
  explicit Receiver(std::shared_ptr<Shared> s) : end_(std::move(s)) {}
  Shared* state() const noexcept { return end_.get(); }

  Received<T> take_locked() {
    Shared& s = *end_.get();
    if (s.value) {
      Received<T> r = Received<T>::of(std::move(*s.value));
      s.value.reset();
      s.taken = true;
      return r;
    }
    return Received<T>::none(s.taken || !s.sender_alive ? RecvStatus::Closed : RecvStatus::Empty);
  }

  runtime::detail::End<Shared, detail::ReceiverHooks, false> end_;
};

namespace detail {
template <class T>
struct Factory {
  static std::pair<Sender<T>, Receiver<T>> make(Clock& clock) {
    auto shared = std::make_shared<Shared<T>>(clock);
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
