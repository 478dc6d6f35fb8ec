// A fixed-capacity single-producer single-consumer ring of samples.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>

namespace dk::audio {

// Allocated once at construction; push and pop never allocate, lock or block.
// Thread safety: `push` from one producer thread, `pop` from one consumer thread, at the same time.
// `size` may be called from either and is exact only on a quiet ring.
class SampleRing {
 public:
  explicit SampleRing(std::size_t capacity) : buf_(new float[capacity]), capacity_(capacity) {}
  SampleRing(const SampleRing&) = delete;
  SampleRing& operator=(const SampleRing&) = delete;

  std::size_t capacity() const { return capacity_; }

  // Producer: appends as many of `samples` as there is room for, in order, and drops the rest, so
  // what is queued already is never overwritten. Returns how many were queued. At most two copies.
  std::size_t push(const float* samples, std::size_t count) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    const std::size_t n = std::min(count, capacity_ - (head - tail));
    if (n == 0) return 0;
    const std::size_t at = head % capacity_;
    const std::size_t first = std::min(n, capacity_ - at);
    std::memcpy(buf_.get() + at, samples, first * sizeof(float));
    std::memcpy(buf_.get(), samples + first, (n - first) * sizeof(float));
    head_.store(head + n, std::memory_order_release);
    return n;
  }

  // Consumer: takes the oldest queued sample; false when the ring is empty.
  bool pop(float& out) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == cached_head_) {
      cached_head_ = head_.load(std::memory_order_acquire);
      if (tail == cached_head_) return false;
    }
    out = buf_[tail % capacity_];
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  std::size_t size() const {
    return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire);
  }

 private:
  // Positions count every sample ever pushed or popped; 64 bits never wrap in practice.
  std::unique_ptr<float[]> buf_;
  const std::size_t capacity_;
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
  std::size_t cached_head_ = 0;  // consumer's last view of head_
};

}  // namespace dk::audio
