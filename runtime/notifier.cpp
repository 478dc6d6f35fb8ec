#include "runtime/notifier.hpp"

#include <optional>

#include "runtime/channel.hpp"

namespace dk::runtime {

namespace detail {

void NotifyCore::ring() noexcept {
  if (pending.exchange(true, std::memory_order_acq_rel)) return;
  // Taking the mutex orders this ring after a waiter that checked `pending` and is about to sleep.
  { std::lock_guard<std::mutex> g(mutex); }
  cv.notify_all();
}

void WakerList::add(const Waker& w) {
  std::erase_if(wakers_, [](const Waker& x) { return x.expired(); });
  for (const Waker& x : wakers_) {
    if (x.same_as(w)) return;
  }
  wakers_.push_back(w);
}

void WakerList::remove(const Waker& w) {
  std::erase_if(wakers_, [&](const Waker& x) { return x.same_as(w) || x.expired(); });
}

}  // namespace detail

void Waker::wake() const noexcept {
  if (auto core = core_.lock()) core->ring();
}

bool Waker::same_as(const Waker& other) const noexcept {
  return !core_.owner_before(other.core_) && !other.core_.owner_before(core_);
}

Notifier::Notifier(Clock& clock) : clock_(&clock), core_(std::make_shared<detail::NotifyCore>()) {}

bool Notifier::take() noexcept { return core_->pending.exchange(false, std::memory_order_acq_rel); }

namespace {
// Wakes the sleeper without ringing it, so a stop request is not mistaken for a ring later.
struct StopWake {
  detail::NotifyCore* core;
  void operator()() const noexcept {
    { std::lock_guard<std::mutex> g(core->mutex); }
    core->cv.notify_all();
  }
};
}  // namespace

Wake Notifier::wait_until(TimePoint deadline, StopToken stop) {
  std::optional<StopCallback<StopWake>> on_stop;
  if (stop.stop_possible()) on_stop.emplace(stop, StopWake{core_.get()});
  std::unique_lock<std::mutex> lock(core_->mutex);
  for (;;) {
    if (stop.stop_requested()) return Wake::Stopped;
    if (core_->pending.exchange(false, std::memory_order_acq_rel)) return Wake::Notified;
    if (deadline != kNoDeadline && clock_->now() >= deadline) return Wake::Deadline;
    clock_->wait_until(lock, core_, deadline);
  }
}

Wake Notifier::wait_for(Duration timeout, StopToken stop) {
  return wait_until(deadline_after(clock_->now(), timeout), std::move(stop));
}

std::string_view to_string(RecvStatus status) noexcept {
  switch (status) {
    case RecvStatus::Value: return "Value";
    case RecvStatus::Empty: return "Empty";
    case RecvStatus::Closed: return "Closed";
    case RecvStatus::Lagged: return "Lagged";
    case RecvStatus::Stopped: return "Stopped";
    case RecvStatus::Timeout: return "Timeout";
  }
  return "?";
}

std::string_view to_string(SendStatus status) noexcept {
  switch (status) {
    case SendStatus::Sent: return "Sent";
    case SendStatus::Full: return "Full";
    case SendStatus::Closed: return "Closed";
    case SendStatus::Stopped: return "Stopped";
    case SendStatus::Timeout: return "Timeout";
  }
  return "?";
}

}  // namespace dk::runtime
