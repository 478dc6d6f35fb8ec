// A fixed-capacity single-producer single-consumer ring, for handing audio from a device callback to
// an ordinary thread. Memory is allocated once, in the constructor; `push` and `pop` are lock-free
// and never allocate.
//
// When the ring is full, `push` stores what fits and drops the rest of the call's items: the newest
// samples are lost, what was queued before stays. A consumer that stops reading for a while thus
// first reads the oldest samples when it resumes.
//
// After each `push` that stored something the consumer's waker (`set_waker`) is rung, so a consumer
// can sleep on a `Notifier` instead of polling. The producer may `close` the ring when its source has
// ended; the consumer reads what is left and then sees `finished()`.
//
// Thread safety:
//   producer side (`push`, `try_push`, `close`): one thread at a time; allowed in audio callbacks
//   (ringing the waker takes a lock held only to copy the waker, and at most one short lock inside
//   the notifier).
//   consumer side (`pop`, `try_pop`, `finished`): one thread at a time.
//   `size`, `empty`, `capacity`, `is_closed`, `set_waker`: any thread.
// Debug builds assert that neither side is entered by two threads at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <type_traits>

#include "runtime/notifier.hpp"

namespace dk::runtime {

template <class T>
class SpscRing {
  static_assert(std::is_trivially_copyable_v<T>, "ring items are copied as plain values");

 public:
  explicit SpscRing(std::size_t capacity)
      : capacity_(capacity), slots_(new T[capacity == 0 ? 1 : capacity]()) {
    if (capacity == 0) throw std::invalid_argument("ring needs a capacity of at least 1");
  }
  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t size() const noexcept {
    return static_cast<std::size_t>(tail_.load(std::memory_order_acquire) -
                                    head_.load(std::memory_order_acquire));
  }
  bool empty() const noexcept { return size() == 0; }

  // Producer: stores as many of `items` as there is room for, in order, and answers that count; the
  // remaining (newest) items are dropped.
  std::size_t push(std::span<const T> items) noexcept {
    SideGuard side(producer_busy_);
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    const std::size_t room = capacity_ - static_cast<std::size_t>(tail - head);
    const std::size_t n = std::min(room, items.size());
    if (n == 0) return 0;
    const std::size_t at = static_cast<std::size_t>(tail % capacity_);
    const std::size_t first = std::min(n, capacity_ - at);
    std::copy_n(items.data(), first, slots_.get() + at);
    std::copy_n(items.data() + first, n - first, slots_.get());
    tail_.store(tail + n, std::memory_order_seq_cst);
    wake();
    return n;
  }
  bool try_push(const T& item) noexcept { return push(std::span<const T>(&item, 1)) == 1; }

  // Producer: no more items will come. Rings the consumer.
  void close() noexcept {
    closed_.store(true, std::memory_order_seq_cst);
    wake();
  }
  bool is_closed() const noexcept { return closed_.load(std::memory_order_acquire); }

  // Consumer: moves up to `out.size()` of the oldest items into `out`; answers the count.
  std::size_t pop(std::span<T> out) noexcept {
    SideGuard side(consumer_busy_);
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    const std::uint64_t tail = tail_.load(std::memory_order_acquire);
    const std::size_t n = std::min(static_cast<std::size_t>(tail - head), out.size());
    if (n == 0) return 0;
    const std::size_t at = static_cast<std::size_t>(head % capacity_);
    const std::size_t first = std::min(n, capacity_ - at);
    std::copy_n(slots_.get() + at, first, out.data());
    std::copy_n(slots_.get(), n - first, out.data() + first);
    head_.store(head + n, std::memory_order_release);
    return n;
  }
  std::optional<T> try_pop() noexcept {
    T item;
    if (pop(std::span<T>(&item, 1)) == 0) return std::nullopt;
    return item;
  }
  // Consumer: closed by the producer and everything read.
  bool finished() const noexcept { return is_closed() && empty(); }

  // Sets the waker rung after every push that stored something (and on close). If items are already
  // waiting, `waker` is rung at once.
  void set_waker(Waker waker) {
    {
      std::lock_guard<std::mutex> g(waker_mutex_);
      waker_ = waker;
    }
    if (!empty() || is_closed()) waker.wake();
  }

 private:
  // The waker's lock is held only to copy it (no allocation), so the producer waits at most for a
  // `set_waker` doing the same.
  void wake() noexcept {
    Waker w;
    {
      std::lock_guard<std::mutex> g(waker_mutex_);
      w = waker_;
    }
    w.wake();
  }

  struct SideGuard {
#ifndef NDEBUG
    explicit SideGuard(std::atomic<bool>& busy) : busy_(busy) {
      [[maybe_unused]] const bool was = busy_.exchange(true, std::memory_order_acquire);
      assert(!was && "ring side used by two threads at once");
    }
    ~SideGuard() { busy_.store(false, std::memory_order_release); }
    std::atomic<bool>& busy_;
#else
    explicit SideGuard(std::atomic<bool>&) {}
#endif
  };

  const std::size_t capacity_;
  std::unique_ptr<T[]> slots_;
  alignas(64) std::atomic<std::uint64_t> head_{0};  // next item to read
  alignas(64) std::atomic<std::uint64_t> tail_{0};  // next free slot
  std::atomic<bool> closed_{false};
  std::atomic<bool> producer_busy_{false};
  std::atomic<bool> consumer_busy_{false};
  std::mutex waker_mutex_;
  Waker waker_;
};

using FloatRing = SpscRing<float>;

}  // namespace dk::runtime
