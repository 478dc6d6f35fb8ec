#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <thread>
#include <vector>

#include "libs/audio/sample_ring.hpp"
#include "libs/audio/speaker.hpp"
#include "libs/audio/wake.hpp"

namespace dk::audio {
namespace {

std::vector<float> drain(SampleRing& ring) {
  std::vector<float> out;
  float s;
  while (ring.pop(s)) out.push_back(s);
  return out;
}

std::vector<float> iota(std::size_t n, float first) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST(SampleRing, OverflowDropsTheNewestAndKeepsWhatWasQueued) {
  SampleRing ring(8);
  auto a = iota(5, 1), b = iota(5, 6);
  EXPECT_EQ(ring.push(a.data(), a.size()), 5u);
  EXPECT_EQ(ring.push(b.data(), b.size()), 3u);  // 9 and 10 do not fit
  EXPECT_EQ(ring.push(b.data(), b.size()), 0u);
  EXPECT_EQ(drain(ring), iota(8, 1));
  // Room again after reading: the next push is taken whole.
  EXPECT_EQ(ring.push(b.data(), 2), 2u);
  EXPECT_EQ(drain(ring), iota(2, 6));
}

TEST(SampleRing, KeepsOrderAcrossTheWrap) {
  SampleRing ring(7);
  std::vector<float> got;
  float next = 0;
  for (int round = 0; round < 20; ++round) {  // pushes of 5 against a capacity of 7 wrap every time
    auto chunk = iota(5, next);
    ASSERT_EQ(ring.push(chunk.data(), chunk.size()), 5u);
    next += 5;
    for (float s : drain(ring)) got.push_back(s);
  }
  EXPECT_EQ(got, iota(100, 0));
}

TEST(SampleRing, OneProducerAndOneConsumerThreadLoseNothing) {
  constexpr std::size_t kTotal = 1'000'000;
  SampleRing ring(1024);
  std::thread producer([&] {
    std::vector<float> chunk(100);
    std::size_t sent = 0;
    while (sent < kTotal) {
      std::size_t n = std::min<std::size_t>(chunk.size(), kTotal - sent);
      for (std::size_t i = 0; i < n; ++i) chunk[i] = static_cast<float>((sent + i) % 65536);
      std::size_t pushed = 0;
      while (pushed < n) pushed += ring.push(chunk.data() + pushed, n - pushed);
      sent += n;
    }
  });
  std::size_t received = 0;
  bool in_order = true;
  float s;
  while (received < kTotal) {
    if (!ring.pop(s)) continue;
    in_order = in_order && s == static_cast<float>(received % 65536);
    ++received;
  }
  producer.join();
  EXPECT_TRUE(in_order);
}

// One step of the hand-off: the producer queued samples, or a poll found nothing and armed a waker.
struct WakeStep {
  enum { Notify, Arm } op;
  int waker;  // which waker an Arm stores
};

struct WakeCase {
  const char* name;
  std::vector<WakeStep> steps;
  std::vector<int> expected;  // wakers called, in order
};

TEST(WakeState, AtMostOneWakePerPendingPoll) {
  const WakeCase cases[] = {
      {"one wake for two deliveries between polls", {{WakeStep::Arm, 1}, {WakeStep::Notify, 0}, {WakeStep::Notify, 0}}, {1}},
      {"each empty poll earns its own wake",
       {{WakeStep::Arm, 1}, {WakeStep::Notify, 0}, {WakeStep::Arm, 2}, {WakeStep::Notify, 0}},
       {1, 2}},
      {"deliveries before the first poll wake nobody", {{WakeStep::Notify, 0}, {WakeStep::Notify, 0}}, {}},
      {"a delivery before the poll does not use up the next wake",
       {{WakeStep::Notify, 0}, {WakeStep::Arm, 1}, {WakeStep::Notify, 0}},
       {1}},
      {"a later poll replaces the stored waker", {{WakeStep::Arm, 1}, {WakeStep::Arm, 2}, {WakeStep::Notify, 0}}, {2}},
  };
  for (const auto& c : cases) {
    WakeState wake;
    std::vector<int> called;
    for (const auto& step : c.steps) {
      if (step.op == WakeStep::Notify) {
        wake.notify();
      } else {
        wake.arm([&called, id = step.waker] { called.push_back(id); });
      }
    }
    EXPECT_EQ(called, c.expected) << c.name;
  }
}

TEST(SpeakerRate, ConvertsLikeASaturatingCast) {
  const struct {
    double in;
    std::uint32_t out;
  } cases[] = {
      {44100.0, 44100},
      {48000.0, 48000},
      {44099.999, 44099},
      {0.5, 0},
      {-1.0, 0},
      {-1e30, 0},
      {std::nan(""), 0},
      {4294967295.0, 4294967295u},
      {4294967295.7, 4294967295u},
      {1e20, 4294967295u},
      {std::numeric_limits<double>::infinity(), 4294967295u},
      {-std::numeric_limits<double>::infinity(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(rate_to_hz(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace dk::audio
