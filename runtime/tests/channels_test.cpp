// Queue, broadcast, watch and one-shot: how each one ends, and that every blocked wait wakes.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "runtime/broadcast.hpp"
#include "runtime/clock.hpp"
#include "runtime/mpsc.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/watch.hpp"

namespace dk::runtime {
namespace {

using namespace std::chrono_literals;

// Runs `fn` on its own thread; `get()` waits for its answer.
template <class F>
auto in_thread(F fn) {
  return std::async(std::launch::async, std::move(fn));
}

TEST(Queue, ReceiverDrainsEverythingQueuedAfterTheLastSenderThenSeesClosed) {
  enum class How { TryRecv, Recv, RecvUntilNow };
  struct Case {
    std::string name;
    std::size_t capacity;  // 0: unbounded
    int queued;
    How how;
  };
  const Case cases[] = {
      {"full bounded, try_recv", 4, 4, How::TryRecv},
      {"capacity one, recv", 1, 1, How::Recv},
      {"nothing queued, recv", 3, 0, How::Recv},
      {"unbounded, recv_until", 0, 100, How::RecvUntilNow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    auto [tx, rx] = c.capacity ? mpsc::bounded<int>(c.capacity, clock) : mpsc::unbounded<int>(clock);
    auto second = tx;
    for (int i = 0; i < c.queued; ++i) ASSERT_EQ((i % 2 ? second : tx).try_send(i), SendStatus::Sent);
    tx.reset();
    second.reset();
    auto receive = [&] {
      switch (c.how) {
        case How::TryRecv: return rx.try_recv();
        case How::Recv: return rx.recv();
        case How::RecvUntilNow: return rx.recv_until(clock.now());
      }
      return Received<int>::none(RecvStatus::Empty);
    };
    for (int i = 0; i < c.queued; ++i) {
      auto r = receive();
      ASSERT_EQ(r.status(), RecvStatus::Value);
      EXPECT_EQ(*r, i);
    }
    EXPECT_EQ(receive().status(), RecvStatus::Closed);
    EXPECT_EQ(receive().status(), RecvStatus::Closed);
  }
}

TEST(Queue, TryRecvTellsEmptyAndClosedApart) {
  struct Case {
    std::string name;
    std::function<void(mpsc::Sender<int>&, mpsc::Receiver<int>&)> setup;
    RecvStatus first, second;
  };
  const Case cases[] = {
      {"open, nothing queued", [](auto&, auto&) {}, RecvStatus::Empty, RecvStatus::Empty},
      {"open, one queued", [](auto& tx, auto&) { tx.try_send(1); }, RecvStatus::Value,
       RecvStatus::Empty},
      {"senders gone", [](auto& tx, auto&) { tx.reset(); }, RecvStatus::Closed, RecvStatus::Closed},
      {"senders gone after one", [](auto& tx, auto&) { tx.try_send(1), tx.reset(); },
       RecvStatus::Value, RecvStatus::Closed},
      {"receiver closed after one", [](auto& tx, auto& rx) { tx.try_send(1), rx.close(); },
       RecvStatus::Value, RecvStatus::Closed},
      {"receiver closed", [](auto&, auto& rx) { rx.close(); }, RecvStatus::Closed,
       RecvStatus::Closed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = mpsc::bounded<int>(4);
    c.setup(tx, rx);
    EXPECT_EQ(rx.try_recv().status(), c.first);
    EXPECT_EQ(rx.try_recv().status(), c.second);
  }
}

TEST(Queue, SendSideSeesFullAndClosed) {
  auto [tx, rx] = mpsc::bounded<int>(1);
  EXPECT_EQ(tx.try_send(1), SendStatus::Sent);
  EXPECT_EQ(tx.try_send(2), SendStatus::Full);
  rx.close();
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(tx.try_send(3), SendStatus::Closed);
  EXPECT_EQ(tx.send(3), SendStatus::Closed);
  EXPECT_EQ(*rx.try_recv(), 1);  // queued before the close
}

TEST(Queue, EveryWayOutOfASendBlockedOnAFullQueue) {
  struct Case {
    std::string name;
    std::function<void(ManualClock&, StopSource&, mpsc::Receiver<int>&)> release;
    SendStatus expected;
  };
  const Case cases[] = {
      {"stop requested", [](auto&, StopSource& s, auto&) { s.request_stop(); }, SendStatus::Stopped},
      {"room made", [](auto&, auto&, auto& rx) { rx.try_recv(); }, SendStatus::Sent},
      {"receiver dropped", [](auto&, auto&, auto& rx) { rx.reset(); }, SendStatus::Closed},
      {"receiver closed", [](auto&, auto&, auto& rx) { rx.close(); }, SendStatus::Closed},
      {"deadline passed", [](ManualClock& c, auto&, auto&) { c.advance(100ms); }, SendStatus::Timeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    StopSource stop;
    auto [tx, rx] = mpsc::bounded<int>(1, clock);
    ASSERT_EQ(tx.try_send(1), SendStatus::Sent);
    auto sent = in_thread([&, tx = tx]() mutable {
      return tx.send_until(2, clock.now() + 100ms, stop.get_token());
    });
    ASSERT_TRUE(clock.wait_for_waiters(1));
    EXPECT_EQ(sent.wait_for(20ms), std::future_status::timeout);  // still blocked
    c.release(clock, stop, rx);
    EXPECT_EQ(sent.get(), c.expected);
  }
}

TEST(Queue, BlockedReceiverWakesWhenTheLastSenderGoes) {
  ManualClock clock;
  auto [tx, rx] = mpsc::bounded<int>(2, clock);
  auto got = in_thread([&rx = rx] { return rx.recv().status(); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  auto clone = tx;
  tx.reset();
  EXPECT_EQ(got.wait_for(20ms), std::future_status::timeout);  // one sender left
  clone.reset();
  EXPECT_EQ(got.get(), RecvStatus::Closed);
}

TEST(Queue, ManyProducersLoseNothing) {
  constexpr int kProducers = 4, kEach = 5000;
  auto [tx, rx] = mpsc::bounded<int>(16);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, tx = tx]() mutable {
      for (int i = 0; i < kEach; ++i) ASSERT_EQ(tx.send(p * kEach + i), SendStatus::Sent);
    });
  }
  tx.reset();
  std::vector<int> last(kProducers, -1);
  int count = 0;
  while (auto r = rx.recv()) {
    const int p = *r / kEach;
    EXPECT_GT(*r, last[p]);  // each producer's items stay in order
    last[p] = *r;
    ++count;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(count, kProducers * kEach);
}

TEST(Broadcast, LaggingReceiverLearnsHowManyItWasSkippedThenReadsTheOldestKept) {
  auto [tx, rx] = broadcast::channel<int>(2);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(tx.send(i), 1u);
  auto r = rx.try_recv();
  EXPECT_EQ(r.status(), RecvStatus::Lagged);
  EXPECT_EQ(r.skipped(), 3u);
  EXPECT_EQ(*rx.try_recv(), 4);
  EXPECT_EQ(*rx.try_recv(), 5);
  EXPECT_EQ(rx.try_recv().status(), RecvStatus::Empty);
}

TEST(Broadcast, SignalEmptyAndClosedAreTold) {
  auto [tx, rx] = broadcast::channel<int>(1);
  auto late = tx.subscribe();
  EXPECT_EQ(rx.try_recv().status(), RecvStatus::Empty);
  EXPECT_EQ(tx.send(7), 2u);
  auto later = tx.subscribe();  // sees only what comes after it
  tx.reset();
  EXPECT_EQ(*rx.try_recv(), 7);  // unread items outlive the sender
  EXPECT_EQ(rx.try_recv().status(), RecvStatus::Closed);
  EXPECT_EQ(*late.try_recv(), 7);
  EXPECT_EQ(later.try_recv().status(), RecvStatus::Closed);
}

TEST(Broadcast, SendWithoutReceiversReachesNobody) {
  auto [tx, rx] = broadcast::channel<int>(1);
  rx.reset();
  EXPECT_EQ(tx.receiver_count(), 0u);
  EXPECT_EQ(tx.send(1), 0u);
  auto fresh = tx.subscribe();
  EXPECT_EQ(fresh.try_recv().status(), RecvStatus::Empty);  // the dropped item is not replayed
}

TEST(Broadcast, BlockedReceiverWakesOnSendAndOnClose) {
  ManualClock clock;
  auto [tx, rx] = broadcast::channel<int>(1, clock);
  auto first = in_thread([&rx = rx] { return rx.recv(); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  tx.send(3);
  EXPECT_EQ(*first.get(), 3);
  auto second = in_thread([&rx = rx] { return rx.recv().status(); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  tx.reset();
  EXPECT_EQ(second.get(), RecvStatus::Closed);
}

TEST(Watch, WaiterWakesOnChangeAndOnSenderDrop) {
  ManualClock clock;
  auto [tx, rx] = watch::channel<int>(0, clock);
  auto changed = in_thread([&rx = rx] { return rx.changed(); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_TRUE(tx.send(1));
  EXPECT_EQ(changed.get(), watch::Change::Changed);
  EXPECT_EQ(rx.borrow(), 1);
  EXPECT_EQ(rx.has_changed(), watch::Change::Unchanged);  // `changed` marked it seen

  auto dropped = in_thread([&rx = rx] { return rx.changed(); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  tx.reset();
  EXPECT_EQ(dropped.get(), watch::Change::Closed);
  EXPECT_EQ(rx.borrow(), 1);  // the last value stays readable
}

TEST(Watch, ChangeStatesAndReceivers) {
  auto [tx, rx] = watch::channel<std::string>("a");
  EXPECT_EQ(rx.has_changed(), watch::Change::Unchanged);
  tx.send("b");
  auto copy = rx;  // shares what `rx` has seen
  EXPECT_EQ(copy.has_changed(), watch::Change::Changed);
  auto fresh = tx.subscribe();
  EXPECT_EQ(fresh.has_changed(), watch::Change::Unchanged);
  tx.send("c");
  tx.reset();
  // A change made before the sender left is still reported first.
  EXPECT_EQ(rx.changed(), watch::Change::Changed);
  EXPECT_EQ(rx.borrow(), "c");
  EXPECT_EQ(rx.changed(), watch::Change::Closed);
}

TEST(Watch, SendWithoutReceiversKeepsTheOldValue) {
  auto [tx, rx] = watch::channel<int>(1);
  rx.reset();
  EXPECT_EQ(tx.receiver_count(), 0u);
  EXPECT_FALSE(tx.send(2));
  EXPECT_EQ(tx.borrow(), 1);
  EXPECT_EQ(tx.send_replace(3), 1);
  EXPECT_EQ(tx.borrow(), 3);
}

TEST(Oneshot, DeliversOnceAndTellsAnUnsentEndApart) {
  {
    auto [tx, rx] = oneshot::channel<int>();
    EXPECT_EQ(rx.try_recv().status(), RecvStatus::Empty);
    EXPECT_TRUE(tx.send(5));
    EXPECT_EQ(*rx.try_recv(), 5);
    EXPECT_EQ(rx.try_recv().status(), RecvStatus::Closed);
  }
  {
    ManualClock clock;
    auto [tx, rx] = oneshot::channel<int>(clock);
    auto got = in_thread([&rx = rx] { return rx.recv().status(); });
    ASSERT_TRUE(clock.wait_for_waiters(1));
    tx.reset();  // gone without sending
    EXPECT_EQ(got.get(), RecvStatus::Closed);
  }
  {
    auto [tx, rx] = oneshot::channel<int>();
    rx.reset();
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send(1));
  }
}

}  // namespace
}  // namespace dk::runtime
