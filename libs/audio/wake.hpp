// How a polled sample stream tells its task that samples have arrived.
#pragma once

#include <mutex>
#include <utility>

#include "runtime/notifier.hpp"

namespace dk::audio {

// Rung by the audio thread when samples arrive after a poll found none (usually the waker of the
// polling task's `runtime::Notifier`). It is rung on the audio server's thread with the audio
// library's lock held; ringing never blocks or allocates.
using Waker = runtime::Waker;

// The outcome of polling a sample stream.
struct SamplePoll {
  enum class State { Ready, Pending, Ended };
  State state;
  float sample = 0.0f;

  static SamplePoll ready(float s) { return {State::Ready, s}; }
  static SamplePoll pending() { return {State::Pending, 0.0f}; }
  static SamplePoll ended() { return {State::Ended, 0.0f}; }
};

// The hand-off between the thread that queues samples and the task that polls them: at most one wake
// reaches the task between two polls that found nothing queued.
// Thread safety: `notify` from the producing thread, `arm` from the polling task; the lock is held
// only to swap the waker and flip the flag, and the waker is called after it is released.
class WakeState {
 public:
  // Producer, after queuing at least one sample.
  void notify() {
    Waker taken;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (pending_) return;
      pending_ = true;
      taken = std::exchange(waker_, Waker());
    }
    taken.wake();
  }

  // Consumer, when a poll found nothing: clears the pending wake and stores `waker` in place of any
  // earlier one. The caller must look for samples once more afterwards.
  void arm(const Waker& waker) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = false;
    waker_ = waker;
  }

 private:
  std::mutex mutex_;
  Waker waker_;
  bool pending_ = false;
};

}  // namespace dk::audio
