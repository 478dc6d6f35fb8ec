// One task waiting on several sources at once. A `Notifier` is a sticky "something happened" flag
// with a sleeping place: queues, broadcast and watch channels, one-shots, task handles and audio rings
// ring it through a `Waker`; a wait also ends at a deadline (read on the notifier's clock) or when a
// stop token is requested. After a wake the waiter looks at its sources again, so one ring may stand
// for several events and a ring that finds nothing new is harmless.
//
//   Notifier n;
//   mic_ring.set_waker(n.waker());
//   stop_rx.attach(n);
//   for (;;) {
//     ... drain what is ready ...
//     if (n.wait_until(next_report, stop) == Wake::Stopped) break;
//   }
#pragma once

#include <atomic>
#include <memory>

#include "runtime/clock.hpp"
#include "runtime/stop.hpp"

namespace dk::runtime {

namespace detail {
struct NotifyCore : WaitCell {
  std::atomic<bool> pending{false};
  // Sets the flag; takes the cell's mutex only when the flag was clear, so a burst of rings between
  // two waits costs one atomic exchange each after the first.
  void ring() noexcept;
};
}  // namespace detail

// Why a wait ended. A stop request wins over a pending ring, and a ring over a passed deadline.
enum class Wake { Notified, Deadline, Stopped };

// A handle that rings one notifier. Cheap to copy; ringing a notifier that no longer exists does
// nothing.
// Thread safety: any thread, including audio callbacks (one atomic exchange, and when the notifier was
// not already rung a short uncontended lock; it never allocates).
class Waker {
 public:
  Waker() = default;
  void wake() const noexcept;
  // The notifier it rings is gone.
  bool expired() const noexcept { return core_.expired(); }
  // Rings the same notifier as `other`.
  bool same_as(const Waker& other) const noexcept;

 private:
  friend class Notifier;
  explicit Waker(std::weak_ptr<detail::NotifyCore> core) : core_(std::move(core)) {}
  std::weak_ptr<detail::NotifyCore> core_;
};

class Notifier {
 public:
  explicit Notifier(Clock& clock = system_clock());
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Thread safety: any thread.
  Waker waker() const noexcept { return Waker(core_); }
  // Rings the notifier, as a waker would. Thread safety: any thread, including audio callbacks.
  void notify() const noexcept { core_->ring(); }
  Clock& clock() const noexcept { return *clock_; }

  // Clears a pending ring without waiting; true when there was one. Thread safety: the owner.
  bool take() noexcept;
  // Whether a ring is pending, without clearing it. Thread safety: any thread.
  bool rung() const noexcept { return core_->pending.load(std::memory_order_acquire); }

  // Blocks until rung (the ring is consumed), until `stop` is requested, or until `deadline` has
  // passed on the notifier's clock. A ring that came before the call ends it at once.
  // Thread safety: one waiting thread at a time (the owner); never from an audio callback.
  Wake wait_until(TimePoint deadline, StopToken stop = this_task::stop_token());
  Wake wait_for(Duration timeout, StopToken stop = this_task::stop_token());
  Wake wait(StopToken stop = this_task::stop_token()) { return wait_until(kNoDeadline, std::move(stop)); }

 private:
  Clock* clock_;
  std::shared_ptr<detail::NotifyCore> core_;
};

}  // namespace dk::runtime
