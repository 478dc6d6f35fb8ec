// One thread waiting on several sources at once, and time that moves only when a test says so.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>

#include "runtime/broadcast.hpp"
#include "runtime/clock.hpp"
#include "runtime/mpsc.hpp"
#include "runtime/notifier.hpp"
#include "runtime/pool.hpp"
#include "runtime/ring.hpp"
#include "runtime/watch.hpp"

namespace dk::runtime {
namespace {

using namespace std::chrono_literals;

// A capture-style loop's sources: microphone ring, queue, state watch, stop broadcast, stop token.
struct Sources {
  ManualClock clock;
  StopSource stop;
  FloatRing mic{64};
  std::pair<mpsc::Sender<int>, mpsc::Receiver<int>> queue = mpsc::bounded<int>(4, clock);
  std::pair<watch::Sender<int>, watch::Receiver<int>> state = watch::channel<int>(0, clock);
  std::pair<broadcast::Sender<int>, broadcast::Receiver<int>> signal =
      broadcast::channel<int>(1, clock);
};

TEST(Notifier, AnySourceDeadlineOrStopEndsTheWait) {
  struct Case {
    std::string name;
    std::function<void(Sources&)> trigger;
    Wake expected;
  };
  const float sample = 0.5f;
  const Case cases[] = {
      {"ring push", [&](Sources& s) { s.mic.push({&sample, 1}); }, Wake::Notified},
      {"ring closed", [](Sources& s) { s.mic.close(); }, Wake::Notified},
      {"queue item", [](Sources& s) { s.queue.first.try_send(1); }, Wake::Notified},
      {"queue's last sender gone", [](Sources& s) { s.queue.first.reset(); }, Wake::Notified},
      {"watch change", [](Sources& s) { s.state.first.send(1); }, Wake::Notified},
      {"watch sender gone", [](Sources& s) { s.state.first.reset(); }, Wake::Notified},
      {"broadcast signal", [](Sources& s) { s.signal.first.send(1); }, Wake::Notified},
      {"stop token", [](Sources& s) { s.stop.request_stop(); }, Wake::Stopped},
      {"deadline", [](Sources& s) { s.clock.advance(100ms); }, Wake::Deadline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sources s;
    Notifier n(s.clock);
    s.mic.set_waker(n.waker());
    s.queue.second.attach(n);
    s.state.second.attach(n);
    s.signal.second.attach(n);
    const TimePoint deadline = s.clock.now() + 100ms;
    auto woke = std::async(std::launch::async, [&] { return n.wait_until(deadline, s.stop.get_token()); });
    ASSERT_TRUE(s.clock.wait_for_waiters(1));
    c.trigger(s);
    EXPECT_EQ(woke.get(), c.expected);
  }
}

// The shape of a capture loop: wait for audio, a stop or the next 100 ms report, without polling.
TEST(Notifier, CadenceLoopReportsOncePerHundredMillisecondsOfClockTime) {
  ManualClock clock;
  Runtime rt;
  FloatRing mic(64);
  auto [reports_tx, reports] = mpsc::unbounded<std::size_t>();
  auto loop = rt.spawn([&, tx = std::move(reports_tx)](StopToken stop) mutable {
    Notifier n(clock);
    mic.set_waker(n.waker());
    std::size_t samples = 0;
    TimePoint next_report = clock.now() + 100ms;
    for (;;) {
      float buf[16];
      while (std::size_t k = mic.pop(buf)) samples += k;
      if (clock.now() >= next_report) {
        tx.send(samples);
        next_report += 100ms;
      }
      if (n.wait_until(next_report, stop) == Wake::Stopped) return samples;
    }
  });
  const float audio[10] = {};
  ASSERT_TRUE(clock.wait_for_waiters(1));
  mic.push(audio);
  clock.advance(100ms);
  EXPECT_EQ(*reports.recv(), 10u);
  mic.push(audio);
  clock.advance(50ms);
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_EQ(reports.try_recv().status(), RecvStatus::Empty);
  clock.advance(50ms);
  EXPECT_EQ(*reports.recv(), 20u);
  loop.abort();
  EXPECT_EQ(loop.join(), 20u);
}

TEST(Notifier, DeadlineComesOnlyWhenTheClockReachesIt) {
  ManualClock clock;
  Notifier n(clock);
  const TimePoint deadline = clock.now() + 100ms;
  auto woke = std::async(std::launch::async, [&] { return n.wait_until(deadline, StopToken{}); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(99ms);
  ASSERT_TRUE(clock.wait_for_waiters(1));  // looked at the time and went back to sleep
  EXPECT_EQ(woke.wait_for(20ms), std::future_status::timeout);
  clock.advance(1ms);
  EXPECT_EQ(woke.get(), Wake::Deadline);
}

TEST(Notifier, RingIsStickyUntilConsumedAndStopWins) {
  ManualClock clock;
  Notifier n(clock);
  n.waker().wake();
  n.waker().wake();  // two rings before a wait count as one
  EXPECT_EQ(n.wait_until(clock.now()), Wake::Notified);
  EXPECT_EQ(n.wait_until(clock.now()), Wake::Deadline);

  StopSource stop;
  stop.request_stop();
  n.notify();
  EXPECT_EQ(n.wait(stop.get_token()), Wake::Stopped);
  EXPECT_TRUE(n.take());  // the ring was left for the next look
}

TEST(Notifier, WakerOfAGoneNotifierIsHarmless) {
  Waker w;
  {
    Notifier n;
    w = n.waker();
    EXPECT_FALSE(w.expired());
  }
  EXPECT_TRUE(w.expired());
  w.wake();
}

TEST(Clock, SleepEndsAtItsDeadlineOrOnStop) {
  ManualClock clock;
  StopSource stop;
  auto slept = std::async(std::launch::async, [&] { return clock.sleep_for(100ms, stop.get_token()); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(50ms);
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_EQ(slept.wait_for(20ms), std::future_status::timeout);
  clock.advance(50ms);
  EXPECT_TRUE(slept.get());

  auto stopped = std::async(std::launch::async, [&] { return clock.sleep_for(1h, stop.get_token()); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  stop.request_stop();
  EXPECT_FALSE(stopped.get());
}

TEST(Clock, DeadlinesSaturateAndManualTimeNeverGoesBack) {
  EXPECT_EQ(deadline_after(TimePoint{}, Duration::max()), kNoDeadline);
  EXPECT_EQ(deadline_after(kNoDeadline, 1s), kNoDeadline);
  ManualClock clock;
  const TimePoint start = clock.now();
  clock.set(start - 1s);
  EXPECT_EQ(clock.now(), start);
  clock.set(start + 2s);
  EXPECT_EQ(clock.now() - start, 2s);
}

}  // namespace
}  // namespace dk::runtime
