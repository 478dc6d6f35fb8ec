// Reads a polled sample stream from an ordinary thread, sleeping on a notifier until it is rung. For tests and
// benchmarks; the program reads its streams from runtime tasks.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "libs/audio/audio.hpp"
#include "runtime/notifier.hpp"

namespace dk::audio::testing {

class StreamReader {
 public:
  const runtime::Notifier& notifier() const { return notifier_; }
  Waker waker() const { return notifier_.waker(); }
  // Waits until the waker has been rung since the last call, or the limit passes.
  bool wait_wake(std::chrono::milliseconds limit) {
    return notifier_.wait_for(limit, runtime::StopToken()) == runtime::Wake::Notified;
  }

  // Appends samples from `stream` to `out` until `done(out)` holds, the stream ends or `limit` passes.
  // Returns false when it ended or timed out before `done`.
  template <class Stream>
  bool read(Stream& stream, std::vector<float>& out, std::chrono::milliseconds limit,
            const std::function<bool(const std::vector<float>&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const Waker w = waker();
    while (!done(out)) {
      SamplePoll p = stream.poll_next(w);
      if (p.state == SamplePoll::State::Ready) {
        out.push_back(p.sample);
        continue;
      }
      if (p.state == SamplePoll::State::Ended) return false;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return false;
      wait_wake(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  runtime::Notifier notifier_;
};

}  // namespace dk::audio::testing
