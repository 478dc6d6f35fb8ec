// Reads a polled sample stream from an ordinary thread, sleeping until its waker fires. For tests and
// benchmarks; the program reads its streams from runtime tasks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "libs/audio/audio.hpp"

namespace dk::audio::testing {

class StreamReader {
 public:
  // Counts every call of the waker it hands out.
  struct Wakeups {
    std::mutex mutex;
    std::condition_variable cv;
    bool woken = false;
    int count = 0;
  };

  StreamReader() : wakeups_(std::make_shared<Wakeups>()) {}

  // A waker that may outlive the reader.
  Waker waker() const {
    return [w = wakeups_] {
      {
        std::lock_guard<std::mutex> lock(w->mutex);
        w->woken = true;
        ++w->count;
      }
      w->cv.notify_all();
    };
  }
  int wake_count() const {
    std::lock_guard<std::mutex> lock(wakeups_->mutex);
    return wakeups_->count;
  }
  // Waits until the waker has fired since the last call, or the limit passes.
  bool wait_wake(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(wakeups_->mutex);
    bool got = wakeups_->cv.wait_for(lock, limit, [&] { return wakeups_->woken; });
    wakeups_->woken = false;
    return got;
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
  std::shared_ptr<Wakeups> wakeups_;
};

}  // namespace dk::audio::testing
