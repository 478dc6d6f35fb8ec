// The audio hand-off ring: overflow policy, wrap-around, and one producer against one consumer.
#include "runtime/ring.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "runtime/notifier.hpp"

namespace dk::runtime {
namespace {

using namespace std::chrono_literals;

std::vector<float> iota_samples(std::size_t n, float first) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

std::vector<float> drain(FloatRing& ring) {
  std::vector<float> out(ring.capacity() + 1);
  out.resize(ring.pop(out));
  return out;
}

TEST(Ring, OverflowDropsTheNewestAndKeepsWhatWasQueued) {
  FloatRing ring(8);
  EXPECT_EQ(ring.push(iota_samples(5, 0)), 5u);
  EXPECT_EQ(ring.push(iota_samples(5, 5)), 3u);  // 8 and 9 do not fit
  EXPECT_EQ(ring.push(iota_samples(1, 10)), 0u);
  EXPECT_EQ(drain(ring), iota_samples(8, 0));
  // After the reader caught up, new samples are taken again.
  EXPECT_EQ(ring.push(iota_samples(2, 20)), 2u);
  EXPECT_EQ(drain(ring), iota_samples(2, 20));
}

TEST(Ring, OrderSurvivesWrapAround) {
  struct Case {
    std::string name;
    std::size_t push, pop;
  };
  const Case cases[] = {{"one at a time", 1, 1}, {"push three, pop two", 3, 2},
                        {"pop more than pushed", 2, 4}, {"whole capacity", 5, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FloatRing ring(5);
    float next_in = 0, next_out = 0;
    for (int round = 0; round < 20; ++round) {
      auto in = iota_samples(std::min(c.push, ring.capacity() - ring.size()), next_in);
      next_in += static_cast<float>(ring.push(in));
      std::vector<float> out(c.pop);
      out.resize(ring.pop(out));
      for (float x : out) EXPECT_EQ(x, next_out++);
    }
    EXPECT_GT(next_out, 10.0f);
  }
}

TEST(Ring, WakerIsRungOnPushAndCloseAndAtOnceWhenItemsWait) {
  FloatRing ring(4);
  const float x = 1;
  ring.push({&x, 1});
  Notifier n;
  ring.set_waker(n.waker());
  EXPECT_TRUE(n.take());  // an item was already waiting
  EXPECT_EQ(ring.try_pop(), 1.0f);
  EXPECT_FALSE(n.take());
  ring.push({&x, 1});
  EXPECT_TRUE(n.take());
  EXPECT_FALSE(ring.finished());
  ring.close();
  EXPECT_TRUE(n.take());
  EXPECT_FALSE(ring.finished());  // one sample left to read
  EXPECT_EQ(ring.try_pop(), 1.0f);
  EXPECT_TRUE(ring.finished());
}

TEST(Ring, ConsumerSleepingOnItsNotifierGetsEverySampleInOrder) {
  constexpr std::size_t kTotal = 200'000;
  FloatRing ring(1024);
  Notifier n;
  ring.set_waker(n.waker());
  std::thread producer([&] {
    std::size_t sent = 0;
    while (sent < kTotal) {
      auto chunk = iota_samples(std::min<std::size_t>(480, kTotal - sent), static_cast<float>(sent));
      std::size_t done = 0;
      while (done < chunk.size()) {
        done += ring.push(std::span<const float>(chunk).subspan(done));
        if (done < chunk.size()) std::this_thread::yield();
      }
      sent += chunk.size();
    }
    ring.close();
  });
  std::vector<float> buf(300);
  std::size_t got = 0;
  bool in_order = true;
  while (!ring.finished()) {
    const std::size_t k = ring.pop(buf);
    for (std::size_t i = 0; i < k; ++i) in_order &= buf[i] == static_cast<float>(got + i);
    got += k;
    if (k == 0) {
      ASSERT_NE(n.wait_for(10s), Wake::Deadline) << "no wake after " << got;
    }
  }
  producer.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(got, kTotal);
}

}  // namespace
}  // namespace dk::runtime
