// The pinned sherpa-onnx library loads, is the version our declarations describe, and its Silero
// detector (on the built-in model) finds the utterances of generated speech.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "libs/sherpa/sherpa.hpp"
#include "libs/sherpa/testing/speech_fixture.hpp"
#include "libs/stt_assets/stt_assets.hpp"

namespace dk::sherpa {
namespace {

TEST(SherpaSmoke, PinnedVersion) {
  EXPECT_STREQ(SherpaOnnxGetVersionStr(), kPinnedVersion);
  EXPECT_STREQ(SherpaOnnxGetGitSha1(), "38016c6e");
  EXPECT_STREQ(SherpaOnnxGetOnnxruntimeVersionStr(), "1.28.2");
}

TEST(SherpaSmoke, SileroFindsTwoUtterances) {
  const std::string dir = testing::make_temp_dir("dk-sherpa-smoke");
  ASSERT_FALSE(dir.empty());
  ::setenv("TMPDIR", dir.c_str(), 1);
  auto speech = testing::make_speech(dir, {"hello world, this is a test", "good morning to you"}, 1.0);
  if (!speech) {
    std::filesystem::remove_all(dir);
    FAIL() << "espeak-ng or sox failed";
  }
  auto model = stt_assets::write_silero_vad_to_temp();
  ASSERT_TRUE(model.has_value()) << model.error().message();

  auto vad = VoiceActivityDetector::create(testing::engine_vad_config(model.value()));
  ASSERT_TRUE(vad);

  std::vector<SpeechSegment> segments;
  const auto& s = speech->samples;
  for (size_t at = 0; at < s.size(); at += 512) {
    std::vector<float> window(512, 0.0f);
    std::copy(s.begin() + at, s.begin() + std::min(s.size(), at + 512), window.begin());
    vad.accept_waveform(window);
    while (auto seg = vad.pop_front()) segments.push_back(std::move(*seg));
  }
  vad.flush();
  while (auto seg = vad.pop_front()) segments.push_back(std::move(*seg));

  ASSERT_EQ(segments.size(), 2u);
  // The first utterance starts after the leading second of silence, the second after the first.
  EXPECT_GT(segments[0].start, 12000);
  EXPECT_LT(segments[0].start, 20000);
  EXPECT_GT(segments[1].start, segments[0].start + static_cast<int64_t>(segments[0].samples.size()));
  EXPECT_LE(segments[1].start + static_cast<int64_t>(segments[1].samples.size()),
            static_cast<int64_t>(s.size()));
  std::filesystem::remove_all(dir);
}

// What the library writes to standard error while `action` runs.
template <class F>
std::string capture_stderr(const std::string& file, F action) {
  fflush(stderr);
  const int saved = ::dup(2);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 2);
  action();
  fflush(stderr);
  ::dup2(saved, 2);
  ::close(fd);
  ::close(saved);
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// With debug on, the library echoes the configuration it parsed: every value we set must come back,
// which shows our struct layouts match the library's.
TEST(SherpaSmoke, ConfigurationsRoundTrip) {
  const std::string dir = testing::make_temp_dir("dk-sherpa-layout");
  ASSERT_FALSE(dir.empty());
  ::setenv("TMPDIR", dir.c_str(), 1);
  auto vad_model = stt_assets::write_silero_vad_to_temp();
  auto tokens = stt_assets::write_sense_voice_tokens_to_temp();
  ASSERT_TRUE(vad_model.has_value() && tokens.has_value());
  const std::string model = dir + "/model.onnx";
  ASSERT_TRUE(testing::make_test_model(model, tokens.value())) << "the test model generator failed";

  VadConfig vad = testing::engine_vad_config(vad_model.value());
  vad.min_speech_duration = 0.25f;
  vad.num_threads = 3;
  vad.debug = true;
  const std::string vad_echo = capture_stderr(dir + "/vad.txt", [&] {
    EXPECT_TRUE(VoiceActivityDetector::create(vad));
  });
  for (const std::string& want : std::vector<std::string>{"threshold=0.3", "min_silence_duration=0.2", "min_speech_duration=0.25",
                           "max_speech_duration=15", "window_size=512", "sample_rate=16000",
                           "num_threads=3", "provider=\"cpu\"", vad_model.value().c_str()})
    EXPECT_NE(vad_echo.find(want), std::string::npos) << want << " in:\n" << vad_echo;

  const SenseVoiceConfig recognizer{model, tokens.value(), "en", true, 2, true};
  const std::string echo = capture_stderr(dir + "/recognizer.txt", [&] {
    EXPECT_TRUE(OfflineRecognizer::create(recognizer).has_value());
  });
  for (const std::string& want : std::vector<std::string>{"sense_voice=OfflineSenseVoiceModelConfig(model=\"" + model +
                               "\", language=\"en\", use_itn=True)",
                           "tokens=\"" + tokens.value() + "\"", "num_threads=2", "debug=True",
                           "provider=\"cpu\"", "sampling_rate=16000", "feature_dim=80",
                           "decoding_method=\"greedy_search\""})
    EXPECT_NE(echo.find(want), std::string::npos) << want << " in:\n" << echo;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dk::sherpa
