// The live sherpa stream on the real sherpa-onnx, the generated test model and espeak-ng speech.
#include "plugins/listener/stt/stt_client_sensevoice_sherpa.hpp"

#include <chrono>
#include <regex>
#include <thread>
#include <tuple>

#include "plugins/listener/stt/tests/test_support.hpp"
#include "runtime/clock.hpp"

namespace dk::listener::testing {
namespace {

using Kind = StreamPoll::Kind;
using namespace std::chrono_literals;

class SherpaStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {}
  void SetUp() override {
    const std::string model = env_.dir + "/model.onnx";
    if (!env_.make_model(model)) FAIL() << "the test model generator failed";
    auto speech = sherpa::testing::make_speech(env_.dir, {"hello world", "good morning"}, 1.0);
    if (!speech) FAIL() << "espeak-ng or sox failed";
    speech_ = std::move(speech->samples);
    SenseVoiceSherpaClientBuilder builder;
    builder.language = "en";
    builder.model_path = model;
    builder.threads = 2;
    auto client = builder.build(nullptr);
    ASSERT_TRUE(client.has_value()) << client.error();
    client_ = client.value();
    channel_ = runtime::mpsc::unbounded<float>();
  }

  std::unique_ptr<SenseVoiceSherpaStream> open() {
    auto stream = SenseVoiceSherpaStream::create(client_, std::move(channel_.second), clock_);
    EXPECT_TRUE(stream.has_value());
    return stream.has_value() ? std::move(stream.value()) : nullptr;
  }
  void send(size_t from, size_t to) {
    for (size_t i = from; i < std::min(to, speech_.size()); ++i) channel_.first.try_send(speech_[i]);
  }
  // Polls until pending or end; returns the segments answered.
  std::vector<RecordingSegment> drain(SenseVoiceSherpaStream& stream, bool* ended = nullptr) {
    std::vector<RecordingSegment> got;
    for (;;) {
      auto item = stream.poll();
      if (item.kind == Kind::Batch) {
        EXPECT_EQ(item.batch.size(), 1u);
        got.insert(got.end(), item.batch.begin(), item.batch.end());
        continue;
      }
      if (ended) *ended = item.kind == Kind::End;
      return got;
    }
  }
  // Feeds a window at a time until the stream logs its first speech start (answering nothing on the
  // way); returns the position reached.
  size_t feed_until_speech(SenseVoiceSherpaStream& stream) {
    size_t at = 0;
    while (logged_starts().empty() && at < speech_.size()) at = step(stream, at).second;
    EXPECT_FALSE(logged_starts().empty());
    return at;
  }
  // Moves the clock by `wait`, sends the next window from `at`, and polls: what the stream answered
  // and the new position.
  std::pair<std::vector<RecordingSegment>, size_t> step(SenseVoiceSherpaStream& stream, size_t at,
                                                        runtime::Duration wait = {}) {
    clock_.advance(wait);
    send(at, at + 512);
    auto got = drain(stream);
    EXPECT_TRUE(got.size() <= 1);
    return {std::move(got), at + 512};
  }
  // The speech starts the stream logged, in samples.
  std::vector<uint64_t> logged_starts() const {
    std::vector<uint64_t> starts;
    const std::regex re("detected speech start at sample (\\d+)");
    for (const auto& line : log_.lines()) {
      std::smatch m;
      if (std::regex_search(line, m, re)) starts.push_back(std::stoull(m[1]));
    }
    return starts;
  }
  // The detector's own segments for the whole recording, as the reference for final times.
  std::vector<sherpa::SpeechSegment> reference_segments() const {
    auto vad = sherpa::VoiceActivityDetector::create(
        sherpa::testing::engine_vad_config(stt_assets::write_silero_vad_to_temp().value()));
    std::vector<sherpa::SpeechSegment> out;
    for (size_t at = 0; at + 512 <= speech_.size(); at += 512) {
      vad.accept_waveform(std::span<const float>(speech_.data() + at, 512));
      while (auto s = vad.pop_front()) out.push_back(std::move(*s));
    }
    return out;
  }

  TempEnv env_;
  LogCapture log_;
  runtime::ManualClock clock_;
  std::vector<float> speech_;
  SenseVoiceSherpaClient client_;
  std::pair<runtime::mpsc::Sender<float>, runtime::mpsc::Receiver<float>> channel_ =
      runtime::mpsc::unbounded<float>();
};

TEST_F(SherpaStreamTest, TwoUtterancesGiveTwoFinals) {
  auto stream = open();
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->poll().kind, Kind::Pending);  // nothing sent yet
  send(0, speech_.size());
  channel_.first.reset();
  bool ended = false;
  auto got = drain(*stream, &ended);
  EXPECT_TRUE(ended);

  // The clock never moved: no intermediate result, only the two finals with the detector's times.
  const auto reference = reference_segments();
  ASSERT_EQ(reference.size(), 2u);
  ASSERT_EQ(got.size(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    const float start = static_cast<float>(reference[i].start) / 16000.0f * 1000.0f;
    const float end = start + static_cast<float>(reference[i].samples.size()) / 16000.0f * 1000.0f;
    EXPECT_EQ(got[i], (RecordingSegment{i, "hello", static_cast<uint64_t>(start),
                                        static_cast<uint64_t>(end)}));
  }
  EXPECT_EQ(logged_starts().size(), 2u);
  EXPECT_TRUE(log_.has("[listener] final recognition result: RecordingSegment { index: 1, text: "
                       "\"hello\", start_ms: Some("));
  EXPECT_TRUE(log_.has("[listener] SenseVoice stream ended"));
  EXPECT_EQ(stream->poll().kind, Kind::End);
}

TEST_F(SherpaStreamTest, IntermediatesWaitMoreThan200msAndAreNotRepeated) {
  auto stream = open();
  ASSERT_TRUE(stream);
  size_t at = feed_until_speech(*stream);
  const uint64_t speech_start = logged_starts()[0];

  std::vector<RecordingSegment> first;
  std::tie(first, at) = step(*stream, at, 200ms);
  EXPECT_TRUE(first.empty());  // 200 ms is not more than 200 ms
  std::tie(first, at) = step(*stream, at, 1ms);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], (RecordingSegment{0, "hello", sample_ms(speech_start), sample_ms(at)}));

  // The same text again is never reported; the utterance ends with its final, same index.
  std::vector<RecordingSegment> rest;
  while (at < speech_.size() && rest.empty()) std::tie(rest, at) = step(*stream, at, 300ms);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].index, 0u);
  EXPECT_EQ(rest[0].text, "hello");
  EXPECT_EQ(rest[0].start_ms, sample_ms(reference_segments()[0].start));
}

TEST_F(SherpaStreamTest, ABusyRecogniserSkipsIntermediatesButFinalsWait) {
  auto stream = open();
  ASSERT_TRUE(stream);
  size_t at = feed_until_speech(*stream);
  auto held = client_.recognizer->try_lock();
  ASSERT_TRUE(held);
  std::vector<RecordingSegment> got;
  std::tie(got, at) = step(*stream, at, 201ms);
  EXPECT_TRUE(got.empty());  // skipped, and counted as an attempt
  held->unlock();
  std::tie(got, at) = step(*stream, at);
  EXPECT_TRUE(got.empty());  // the wait starts again from the skipped attempt

  // Hold the recogniser while the utterance finishes: the final waits for it instead of being lost.
  auto again = client_.recognizer->try_lock();
  ASSERT_TRUE(again);
  std::thread release([g = std::move(*again)]() mutable {
    std::this_thread::sleep_for(300ms);
    g.unlock();
  });
  send(at, speech_.size());
  channel_.first.reset();
  bool ended = false;
  got = drain(*stream, &ended);
  release.join();
  EXPECT_TRUE(ended);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].index, 0u);
  EXPECT_EQ(got[1].index, 1u);
}

TEST_F(SherpaStreamTest, EndOfInputWhileSpeakingDecodesTheUtteranceSoFar) {
  auto stream = open();
  ASSERT_TRUE(stream);
  size_t at = feed_until_speech(*stream);
  const size_t cut = at + 4000;  // inside the first utterance
  send(at, cut);
  channel_.first.reset();
  bool ended = false;
  auto got = drain(*stream, &ended);
  EXPECT_TRUE(ended);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (RecordingSegment{0, "hello", sample_ms(logged_starts()[0]), sample_ms(cut)}));
  EXPECT_TRUE(log_.has("[listener] stream ended, final recognition result: RecordingSegment { index: 0"));
}

TEST_F(SherpaStreamTest, SilenceOnlyEndsWithoutABatch) {
  auto stream = open();
  ASSERT_TRUE(stream);
  for (int i = 0; i < 32000; ++i) channel_.first.try_send(0.0f);
  channel_.first.reset();
  bool ended = false;
  EXPECT_TRUE(drain(*stream, &ended).empty());
  EXPECT_TRUE(ended);
  EXPECT_TRUE(logged_starts().empty());
}

TEST(SherpaTimes, SinglePrecisionAndSaturating) {
  EXPECT_EQ(sample_ms(0), 0u);
  EXPECT_EQ(sample_ms(24000), 1500u);
  EXPECT_EQ(sample_ms(16001), 1000u);  // 1000.0625 truncated
  EXPECT_EQ(sample_ms(UINT64_MAX), 1152921504606846976u);  // 2^64 / 16 in single precision
}

}  // namespace
}  // namespace dk::listener::testing
