// Pools, tasks and the long-held mutex.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "runtime/clock.hpp"
#include "runtime/mpsc.hpp"
#include "runtime/mutex.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/pool.hpp"

namespace dk::runtime {
namespace {

using namespace std::chrono_literals;

// Lets `n` threads in at once: each arrival waits (up to 10 s of real time) for all the others.
class Rendezvous {
 public:
  explicit Rendezvous(int n) : left_(n) {}
  bool arrive() {
    std::unique_lock<std::mutex> lk(m_);
    if (--left_ == 0) cv_.notify_all();
    return cv_.wait_for(lk, 10s, [&] { return left_ <= 0; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int left_;
};

TEST(Pool, WorkersRunAtLeastEightBlockingCommandsAtOnce) {
  Runtime rt;
  EXPECT_GE(rt.workers().thread_count(), Runtime::kMinWorkers);
  for (std::size_t n : {Runtime::kMinWorkers, 4 * Runtime::kMinWorkers}) {
    SCOPED_TRACE(n);
    Rendezvous all(static_cast<int>(n));
    std::vector<JoinHandle<bool>> commands;
    for (std::size_t i = 0; i < n; ++i) commands.push_back(rt.spawn([&] { return all.arrive(); }));
    for (auto& c : commands) EXPECT_TRUE(c.join());
  }
}

TEST(Pool, BlockingPoolRunsLongJobsBesideTheWorkers) {
  Runtime rt;
  Rendezvous both(2);
  auto job = rt.spawn_blocking([&] { return both.arrive(); });
  auto command = rt.spawn([&] { return both.arrive(); });
  EXPECT_TRUE(job.join());
  EXPECT_TRUE(command.join());
}

TEST(Task, AbortWakesTheWaitATaskIsBlockedIn) {
  Runtime rt;
  ManualClock clock;
  auto [tx, rx] = mpsc::bounded<int>(1, clock);
  ASSERT_EQ(tx.try_send(0), SendStatus::Sent);
  // No token passed: the wait takes the running task's own.
  auto blocked = rt.spawn([tx = tx]() mutable { return tx.send(1); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  blocked.abort();
  EXPECT_EQ(blocked.join(), SendStatus::Stopped);
  EXPECT_EQ(blocked.outcome(), TaskOutcome::Finished);
}

TEST(Task, CapturedStateIsReleasedBeforeTheTaskCountsAsFinished) {
  Runtime rt;
  auto [tx, rx] = mpsc::bounded<int>(1);
  auto task = rt.spawn([tx = std::move(tx)] { return 1; });
  task.wait();
  EXPECT_EQ(rx.try_recv().status(), RecvStatus::Closed);  // its sender is gone already
}

TEST(Task, StoppedBeforeItRanIsCancelledAndFailuresReachTheJoiner) {
  ThreadPool pool({"test", 0, 1, 1s});
  StopSource gate;
  auto holder = pool.spawn([&] { system_clock().sleep_for(1h, gate.get_token()); });  // keeps the thread
  auto witness = std::make_shared<int>(0);
  std::atomic<bool> ran{false};
  auto queued = pool.spawn([&ran, witness] { ran = true; });
  auto failing = pool.spawn([]() -> int { throw std::runtime_error("boom"); });
  queued.abort();
  gate.request_stop();
  EXPECT_THROW(queued.join(), TaskCancelled);
  EXPECT_FALSE(ran);
  EXPECT_EQ(witness.use_count(), 1);  // the function was destroyed without running
  EXPECT_THROW(failing.join(), std::runtime_error);
  EXPECT_EQ(failing.outcome(), TaskOutcome::Failed);
  holder.join();
}

TEST(Task, ShutdownStopsRunningTasksAndCancelsQueuedOnes) {
  ThreadPool pool({"test", 1, 1, 1s});
  ManualClock clock;
  auto [tx, rx] = mpsc::bounded<int>(1, clock);
  auto running = pool.spawn([&rx = rx] { return rx.recv().status(); });
  auto queued = pool.spawn([] { return 1; });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  pool.shutdown();
  EXPECT_EQ(running.join(), RecvStatus::Stopped);
  EXPECT_EQ(queued.outcome(), TaskOutcome::Cancelled);
  EXPECT_EQ(pool.thread_count(), 0u);
  EXPECT_EQ(pool.spawn([] { return 2; }).outcome(), TaskOutcome::Cancelled);
}

TEST(Task, BoundedShutdownLeavesATaskThatIgnoresStopBehind) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Rendezvous started(2);
  auto pool = std::make_unique<ThreadPool>(PoolOptions{"test", 1, 1, 1s});
  auto stuck = pool->spawn([&started, released] {
    started.arrive();
    released.wait();  // looks at no stop token
    return 5;
  });
  ASSERT_TRUE(started.arrive());
  EXPECT_FALSE(pool->shutdown(50ms));
  pool.reset();  // does not wait for the stuck thread again
  EXPECT_FALSE(stuck.is_finished());
  release.set_value();
  EXPECT_EQ(stuck.join(), 5);
}

TEST(TaskSet, AbortAllThenJoinCountsEveryTaskWhateverItsEnd) {
  Runtime rt;
  ManualClock clock;
  auto [tx, rx] = mpsc::bounded<int>(1, clock);
  TaskSet set;
  set.add(rt.spawn([&rx = rx] { rx.recv(); }));            // blocked until aborted
  set.add(rt.spawn([] { throw std::logic_error("x"); }));  // fails
  set.add(rt.spawn([] { return 3; }));                     // finishes
  ASSERT_TRUE(clock.wait_for_waiters(1));
  set.abort_all();
  int joined = 0;
  while (set.join_next()) ++joined;
  EXPECT_EQ(joined, 3);
  EXPECT_TRUE(set.empty());
}

TEST(TaskSet, DroppingTheSetAsksItsTasksToStop) {
  Runtime rt;
  ManualClock clock;
  JoinHandle<RecvStatus> watched;
  auto [tx, rx] = mpsc::bounded<int>(1, clock);
  {
    TaskSet set;
    auto task = rt.spawn([&rx = rx] { return rx.recv().status(); });
    watched = task;
    set.add(std::move(task));
    ASSERT_TRUE(clock.wait_for_waiters(1));
  }
  EXPECT_EQ(watched.join(), RecvStatus::Stopped);
}

TEST(Mutex, TryLockNeverWaitsAndWaitsEndOnStopOrDeadline) {
  ManualClock clock;
  Mutex<int> m(0, clock);
  auto held = m.lock();
  EXPECT_FALSE(m.try_lock());

  StopSource stop;
  auto by_stop = std::async(std::launch::async, [&] { return m.lock(stop.get_token()).has_value(); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  stop.request_stop();
  EXPECT_FALSE(by_stop.get());

  auto by_deadline = std::async(std::launch::async, [&] { return m.try_lock_for(1s, StopToken{}).has_value(); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(1s);
  EXPECT_FALSE(by_deadline.get());
}

TEST(Mutex, GuardMayBeReleasedOnAnotherThreadAndWakesTheWaiter) {
  ManualClock clock;
  Mutex<int> m(0, clock);
  auto guard = m.lock();
  *guard = 41;
  auto waiter = std::async(std::launch::async, [&] {
    auto g = m.lock();
    return ++*g;
  });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  std::thread([g = std::move(guard)]() mutable { g.unlock(); }).join();
  EXPECT_EQ(waiter.get(), 42);
  EXPECT_TRUE(m.try_lock().has_value());
}

}  // namespace
}  // namespace dk::runtime
