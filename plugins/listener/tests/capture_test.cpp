#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

#include "plugins/listener/resampler.hpp"

namespace dk::listener {
namespace {

// A source fed by the test: queued samples, then Pending, or Ended once closed and drained.
class ScriptedSource : public SampleSource {
 public:
  explicit ScriptedSource(uint32_t rate) : rate_(rate) {}
  void push(float s) { queue_.push_back(s); }
  void push_ramp(int n, int from = 0) {
    for (int i = 0; i < n; ++i) push(static_cast<float>(from + i));
  }
  void close() { closed_ = true; }
  Pull next_sample() override {
    if (!queue_.empty()) {
      float s = queue_.front();
      queue_.pop_front();
      return {Pull::Sample, s};
    }
    return {closed_ ? Pull::Ended : Pull::Pending, 0.0f};
  }
  uint32_t sample_rate() const override { return rate_; }
  void set_waker(runtime::Waker) override {}

 private:
  uint32_t rate_;
  std::deque<float> queue_;
  bool closed_ = false;
};

TEST(LinearResampler, ThreeToOneTakesEveryThirdSampleStartingAtTheSecond) {
  ScriptedSource src(48000);
  src.push_ramp(3 * 1024 + 10);
  LinearResampler r(src, 16000);
  auto c = r.next_chunk();
  ASSERT_EQ(c.kind, ChunkResult::Chunk);
  ASSERT_EQ(c.samples.size(), 1024u);
  for (std::size_t n = 0; n < 1024; ++n) EXPECT_FLOAT_EQ(c.samples[n], static_cast<float>(3 * n + 1)) << n;
}

TEST(LinearResampler, PendingKeepsTheCollectedPartOfTheChunk) {
  ScriptedSource src(16000);
  src.push_ramp(1000);
  LinearResampler r(src, 16000);
  EXPECT_EQ(r.next_chunk().kind, ChunkResult::Pending);
  src.push_ramp(100, 1000);
  auto c = r.next_chunk();
  ASSERT_EQ(c.kind, ChunkResult::Chunk);
  ASSERT_EQ(c.samples.size(), 1024u);
  // Same rate: a delay of one sample (the first output interpolates towards the first input).
  EXPECT_FLOAT_EQ(c.samples[0], 0.0f);
  EXPECT_FLOAT_EQ(c.samples[1023], 1022.0f);
}

TEST(LinearResampler, EndGivesShortLastChunkThenEnd) {
  ScriptedSource src(16000);
  src.push_ramp(1030);
  src.close();
  LinearResampler r(src, 16000);
  EXPECT_EQ(r.next_chunk().samples.size(), 1024u);
  auto last = r.next_chunk();
  ASSERT_EQ(last.kind, ChunkResult::Chunk);
  EXPECT_EQ(last.samples.size(), 6u);
  EXPECT_EQ(r.next_chunk().kind, ChunkResult::End);
  EXPECT_EQ(r.next_chunk().kind, ChunkResult::End);
}

TEST(LinearResampler, UpsamplingInterpolates) {
  ScriptedSource src(16000);
  src.push_ramp(400, 1);
  src.close();
  LinearResampler r(src, 48000, 6);
  auto c = r.next_chunk();
  ASSERT_EQ(c.kind, ChunkResult::Chunk);
  // position starts at 1/3 between the two zero samples of history, then walks between 0 and 1.
  const float expected[] = {0.0f, 0.0f, 0.0f, 1.0f / 3, 2.0f / 3, 1.0f};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(c.samples[i], expected[i], 1e-6) << i;
}

TEST(CaptureLevels, PeakTimesHundredClampedAndTruncated) {
  struct {
    std::vector<float> chunk;
    uint16_t level;
  } cases[] = {
      {{}, 0},
      {{0.5f, -0.25f}, 50},
      {{-0.5f}, 50},
      {{0.0123f}, 1},
      {{700.0f}, 65535},
      {{-1e9f}, 65535},
      {{std::numeric_limits<float>::quiet_NaN(), 0.2f}, 20},
      {{std::numeric_limits<float>::infinity()}, 65535},
  };
  for (const auto& c : cases) EXPECT_EQ(amplitude_level(c.chunk), c.level);
}

TEST(CaptureMix, SumsClampsAndStopsAtTheShorterChunk) {
  auto out = mix_chunks({0.5f, 0.9f, -0.9f, 0.1f}, {0.25f, 0.5f, -0.5f});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_FLOAT_EQ(out[0], 0.75f);
  EXPECT_FLOAT_EQ(out[1], 1.0f);
  EXPECT_FLOAT_EQ(out[2], -1.0f);
  auto nan = mix_chunks({std::numeric_limits<float>::quiet_NaN()}, {0.0f});
  EXPECT_EQ(nan[0], 0.0f);
}

}  // namespace
}  // namespace dk::listener
