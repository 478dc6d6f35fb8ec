#include "runtime/clock.hpp"

#include <gtest/gtest.h>

#include "runtime/broadcast.hpp"
#include "runtime/mpsc.hpp"
#include "runtime/mutex.hpp"
#include "runtime/notifier.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/pool.hpp"
#include "runtime/ring.hpp"
#include "runtime/watch.hpp"

using namespace dk::runtime;
using namespace std::chrono_literals;

TEST(Smoke, EveryPrimitive) {
  Runtime rt;
  auto [tx, rx] = mpsc::bounded<int>(2);
  auto h = rt.spawn([tx = std::move(tx)](StopToken st) mutable {
    for (int i = 0; i < 5; ++i) tx.send(i, st);
    return 7;
  });
  int sum = 0;
  while (auto r = rx.recv()) sum += *r;
  EXPECT_EQ(sum, 10);
  EXPECT_EQ(h.join(), 7);

  auto [btx, brx] = broadcast::channel<int>(1);
  auto brx2 = btx.subscribe();
  EXPECT_EQ(btx.send(1), 2u);
  EXPECT_EQ(*brx2.try_recv(), 1);
  auto [wtx, wrx] = watch::channel<int>(0);
  wtx.send(3);
  EXPECT_EQ(wrx.changed(), watch::Change::Changed);
  auto [otx, orx] = oneshot::channel<int>();
  otx.send(4);
  EXPECT_EQ(*orx.recv(), 4);
  Mutex<int> m(1);
  {
    auto g = m.lock();
    EXPECT_FALSE(m.try_lock());
  }
  FloatRing ring(4);
  Notifier n;
  ring.set_waker(n.waker());
  float xs[] = {1, 2, 3};
  EXPECT_EQ(ring.push(xs), 3u);
  EXPECT_EQ(n.wait_for(1s), Wake::Notified);
  ManualClock clock;
  EXPECT_TRUE(clock.sleep_until(clock.now()));
  TaskSet set;
  set.add(rt.spawn([] {}));
  EXPECT_EQ(set.join_next(), TaskOutcome::Finished);
}
