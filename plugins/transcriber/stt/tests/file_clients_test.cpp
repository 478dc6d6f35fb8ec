// Whole-file recognition: the SenseVoice.cpp client over a scripted engine, the sherpa client on the
// real sherpa-onnx with the generated test model and espeak-ng speech.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "libs/sensevoice/testing/scripted_engine.hpp"
#include "libs/sherpa/testing/speech_fixture.hpp"
#include "libs/stt_assets/stt_assets.hpp"
#include "plugins/transcriber/stt/stt_client_sensevoice_cpp.hpp"
#include "plugins/transcriber/stt/stt_client_sensevoice_sherpa.hpp"

namespace dk::transcriber {
namespace {

using sensevoice::testing::position_sample;
using sensevoice::testing::range_text;
using sensevoice::testing::ScriptedEngine;
using namespace std::chrono_literals;

struct Report {
  std::string text;
  size_t segments;
  float fraction;
  bool operator==(const Report&) const = default;
};

void PrintTo(const Report& r, std::ostream* os) {
  *os << "{" << r.text << ", " << r.segments << ", " << r.fraction << "}";
}

struct Recorder {
  std::vector<Report> reports;
  ProgressCallback callback() {
    return [this](const std::string& text, const std::vector<TranscriptionSegment>& segments,
                  float fraction) { reports.push_back({text, segments.size(), fraction}); };
  }
};

class CppFileClientTest : public ::testing::Test {
 protected:
  SenseVoiceCppClient client() {
    auto model = sensevoice::SenseVoiceModel::create("m.gguf", "en", 2, true, true, false, false);
    EXPECT_TRUE(model.has_value());
    return {model.value(), 2};
  }
  std::shared_ptr<ScriptedEngine> engine_ = std::make_shared<ScriptedEngine>();
  sensevoice::engine::ScopedEngine scope_{engine_};
  Recorder progress_;
};

TEST_F(CppFileClientTest, FeedsAMinuteAtATimeAndKeepsTheTrailingSpeech) {
  // 125 s: speech at 70-72 s (closed inside the second minute), 121-122 s (closed in the third) and
  // from 124.5 s to the end (still open when the samples end).
  const int32_t total = 2'000'000;
  std::vector<float> samples(total);
  for (int32_t p = 0; p < total; ++p) {
    const int32_t ms = p / 16;
    const bool speech = (ms >= 70000 && ms < 72000) || (ms >= 121000 && ms < 122000) || ms >= 124500;
    samples[p] = position_sample(p, speech);
  }
  auto result = client().transcribe(samples, "en", progress_.callback());
  ASSERT_TRUE(result.has_value()) << result.error();
  const std::vector<TranscriptionSegment> want = {{70000, 72000, range_text(70000, 72000)},
                                                  {121000, 122000, range_text(121000, 122000)},
                                                  {124500, 125000, range_text(124500, 125000)}};
  EXPECT_EQ(result.value(), want);
  const std::string all = want[0].text + want[1].text + want[2].text;
  EXPECT_EQ(progress_.reports, (std::vector<Report>{{"", 0, 1.0f / 3.0f},
                                                    {want[0].text, 1, 2.0f / 3.0f},
                                                    {all, 3, 1.0f}}));
}

TEST_F(CppFileClientTest, KeepsEveryNonEmptyTextUntrimmed) {
  engine_->vocab[7] = " ";
  engine_->decode = [](int32_t, int32_t) -> std::optional<std::vector<int32_t>> {
    return std::vector<int32_t>{1, 2, 3, 4, 7};
  };
  std::vector<float> samples(32000);
  for (int32_t p = 0; p < 32000; ++p) samples[p] = position_sample(p, p < 8000);
  auto result = client().transcribe(samples, "en", progress_.callback());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result.value(), (std::vector<TranscriptionSegment>{{0, 500, " "}}));
}

TEST_F(CppFileClientTest, EmptyInputAndBadLanguage) {
  auto empty = client().transcribe({}, "en", progress_.callback());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty.value().empty());
  EXPECT_TRUE(progress_.reports.empty());

  auto bad = client().transcribe({}, std::string("e\0n", 3), progress_.callback());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "Invalid language");
}

class SherpaFileClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = sherpa::testing::make_temp_dir("dk-file-clients");
    ::setenv("TMPDIR", dir_.c_str(), 1);
    auto tokens = stt_assets::write_sense_voice_tokens_to_temp();
    ASSERT_TRUE(tokens.has_value());
    const std::string model = dir_ + "/model.onnx";
    if (!sherpa::testing::make_test_model(model, tokens.value()))
      FAIL() << "the test model generator failed";
    auto speech = sherpa::testing::make_speech(dir_, {"hello world", "good morning"}, 1.0);
    if (!speech) FAIL() << "espeak-ng or sox failed";
    speech_ = std::move(speech->samples);
    sherpa::SenseVoiceConfig config{model, tokens.value(), "en", true, 2};
    auto recognizer = sherpa::OfflineRecognizer::create(config);
    ASSERT_TRUE(recognizer.has_value()) << recognizer.error().message();
    client_.recognizer =
        std::make_shared<runtime::Mutex<sherpa::OfflineRecognizer>>(std::move(recognizer.value()));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The detector's segments on the same audio, decoded windows as the client feeds them.
  std::vector<TranscriptionSegment> reference(std::span<const float> samples) const {
    auto vad = sherpa::VoiceActivityDetector::create(
        sherpa::testing::engine_vad_config(stt_assets::write_silero_vad_to_temp().value()));
    std::vector<TranscriptionSegment> out;
    std::vector<float> window(512);
    auto take = [&] {
      while (auto s = vad.pop_front()) {
        const float start = static_cast<float>(s->start) / 16000.0f * 1000.0f;
        out.push_back({static_cast<int32_t>(start),
                       static_cast<int32_t>(start + static_cast<float>(s->samples.size()) / 16000.0f * 1000.0f),
                       "hello"});
      }
    };
    for (size_t at = 0; at < samples.size(); at += 512) {
      std::fill(window.begin(), window.end(), 0.0f);
      std::copy(samples.begin() + at, samples.begin() + std::min(samples.size(), at + 512),
                window.begin());
      vad.accept_waveform(window);
      take();
    }
    vad.flush();
    take();
    return out;
  }

  std::string dir_;
  std::vector<float> speech_;
  SenseVoiceSherpaClient client_;
  Recorder progress_;
};

TEST_F(SherpaFileClientTest, TwoUtterances) {
  auto result = client_.transcribe(speech_, progress_.callback());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result.value(), reference(speech_));
  ASSERT_EQ(result.value().size(), 2u);
  const size_t windows = (speech_.size() + 511) / 512;
  ASSERT_EQ(progress_.reports.size(), windows + 1);
  for (size_t i = 1; i < progress_.reports.size(); ++i)
    EXPECT_GE(progress_.reports[i].fraction, progress_.reports[i - 1].fraction);
  EXPECT_EQ(progress_.reports.back(), (Report{"hello hello", 2, 1.0f}));
  EXPECT_EQ(progress_.reports[windows - 1].fraction, 1.0f);
}

TEST_F(SherpaFileClientTest, SpeechRunningToTheEndOfTheFileIsKeptWithinTheFile) {
  // Cut inside the second utterance, off the 512-sample windows: the detector has not closed it when
  // the samples end, and the last window is padded past them.
  const auto whole = reference(speech_);
  ASSERT_EQ(whole.size(), 2u);
  const size_t cut = static_cast<size_t>(whole[1].start_ms) * 16 + 8200;
  std::span<const float> head(speech_.data(), cut);
  auto result = client_.transcribe(head, progress_.callback());
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result.value().size(), 2u);
  EXPECT_EQ(result.value()[1].start_ms, whole[1].start_ms);
  EXPECT_EQ(result.value()[1].end_ms, duration_ms_of(cut));
  EXPECT_EQ(result.value()[1].text, "hello");
}

TEST_F(SherpaFileClientTest, ABusyRecogniserIsWaitedFor) {
  auto held = client_.recognizer->try_lock();
  ASSERT_TRUE(held);
  std::thread release([g = std::move(*held)]() mutable {
    std::this_thread::sleep_for(300ms);
    g.unlock();
  });
  auto result = client_.transcribe(speech_, progress_.callback());
  release.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result.value().size(), 2u);
}

TEST_F(SherpaFileClientTest, ShortAndEmptyInput) {
  std::vector<float> silence(1000, 0.0f);
  auto result = client_.transcribe(silence, progress_.callback());
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result.value().empty());
  EXPECT_EQ(progress_.reports, (std::vector<Report>{{"", 0, 0.5f}, {"", 0, 1.0f}, {"", 0, 1.0f}}));

  progress_.reports.clear();
  auto empty = client_.transcribe({}, progress_.callback());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty.value().empty());
  EXPECT_EQ(progress_.reports, (std::vector<Report>{{"", 0, 1.0f}}));
}

TEST_F(SherpaFileClientTest, VadModelThatCannotBeWritten) {
  ::setenv("TMPDIR", (dir_ + "/missing").c_str(), 1);
  auto result = client_.transcribe(speech_, progress_.callback());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Failed to write VAD model: No such file or directory (os error 2)");
  EXPECT_TRUE(progress_.reports.empty());
}

TEST(SherpaFileTimes, SinglePrecisionSaturatingMilliseconds) {
  EXPECT_EQ(saturate_i32(24000.0f / 16000.0f * 1000.0f), 1500);
  EXPECT_EQ(saturate_i32(1500.0f + 8000.0f / 16000.0f * 1000.0f), 2000);
  EXPECT_EQ(saturate_i32(1e12f), INT32_MAX);
  EXPECT_EQ(saturate_i32(-1e12f), INT32_MIN);
  EXPECT_EQ(saturate_i32(std::nanf("")), 0);
  EXPECT_EQ(saturate_i32(-0.9f), 0);
}

}  // namespace
}  // namespace dk::transcriber
