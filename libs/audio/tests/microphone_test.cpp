#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

#include "libs/audio/audio.hpp"
#include "libs/audio/tests/log_capture.hpp"

namespace dk::audio {
namespace {

using testing::LogCapture;

// A scripted device stream: hands out its samples, then ends.
class ScriptedSource : public SampleSource {
 public:
  ScriptedSource(std::vector<float> samples, std::uint32_t rate) : samples_(samples.begin(), samples.end()), rate_(rate) {}
  SamplePoll poll_next(const Waker&) override {
    if (samples_.empty()) return SamplePoll::ended();
    float s = samples_.front();
    samples_.pop_front();
    return SamplePoll::ready(s);
  }
  std::uint32_t sample_rate() const override { return rate_; }

 private:
  std::deque<float> samples_;
  std::uint32_t rate_;
};

std::unexpected<Error> fail(const char* text) { return std::unexpected(Error{6, text}); }

class FakeBackend : public DeviceBackend {
 public:
  bool has_default = true;
  bool config_ok = true;
  bool open_ok = true;
  std::optional<std::vector<DeviceInfo>> listing = std::vector<DeviceInfo>{};  // none: listing fails
  int opened = 0;

  Result<InputDevice> default_input_device() override {
    if (!has_default) return fail("no default");
    return InputDevice{"mic0", "Fake microphone"};
  }
  Result<InputConfig> default_input_config(const InputDevice&) override {
    if (!config_ok) return fail("no config");
    return InputConfig{44100, 2};
  }
  Result<std::vector<DeviceInfo>> devices() override {
    if (!listing) return fail("Connection refused");
    return *listing;
  }
  Result<std::unique_ptr<SampleSource>> open_input_stream(const InputDevice&, const InputConfig& config) override {
    if (!open_ok) return fail("busy");
    ++opened;
    return std::unique_ptr<SampleSource>(
        std::make_unique<ScriptedSource>(std::vector<float>{0.25f * opened, 0.5f}, config.sample_rate));
  }
};

struct DetectCase {
  const char* name;
  bool has_default;
  std::optional<std::vector<DeviceInfo>> listing;
  bool expected;
  std::vector<std::string> log;
};

TEST(HasMicrophoneDevice, AnswersAndLogsEachWay) {
  const DetectCase cases[] = {
      {"default input device", true, std::nullopt, true, {"DEBUG 找到默认麦克风设备"}},
      {"no default, another device with input",
       false,
       std::vector<DeviceInfo>{{"Monitor of Speakers", false}, {"USB mic", true}, {"Line in", true}},
       true,
       {"DEBUG 未找到默认麦克风设备", "DEBUG 找到其他麦克风设备"}},
      {"no default, only outputs",
       false,
       std::vector<DeviceInfo>{{"Monitor of Speakers", false}},
       false,
       {"DEBUG 未找到默认麦克风设备", "DEBUG 系统中没有麦克风设备"}},
      {"no default, no devices", false, std::vector<DeviceInfo>{}, false,
       {"DEBUG 未找到默认麦克风设备", "DEBUG 系统中没有麦克风设备"}},
      {"no default, listing fails",
       false,
       std::nullopt,
       false,
       {"DEBUG 未找到默认麦克风设备", "WARN 无法枚举音频输入设备: Connection refused"}},
  };
  for (const auto& c : cases) {
    FakeBackend backend;
    backend.has_default = c.has_default;
    backend.listing = c.listing;
    LogCapture log;
    EXPECT_EQ(has_microphone_device(backend), c.expected) << c.name;
    EXPECT_EQ(log.lines(), c.log) << c.name;
  }
}

TEST(TryFromMic, NoneWhenNothingIsDetected) {
  auto backend = std::make_shared<FakeBackend>();
  backend->has_default = false;
  LogCapture log("info");
  EXPECT_FALSE(AudioInput::try_from_mic(backend).has_value());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO 系统中没有检测到麦克风设备"});
}

TEST(TryFromMic, NoneWhenTheDefaultDeviceOrItsConfigurationIsMissing) {
  // Detected through another device, but there is no default device to take.
  auto no_default = std::make_shared<FakeBackend>();
  no_default->has_default = false;
  no_default->listing = std::vector<DeviceInfo>{{"USB mic", true}};
  EXPECT_FALSE(AudioInput::try_from_mic(no_default).has_value());

  auto no_config = std::make_shared<FakeBackend>();
  no_config->config_ok = false;
  LogCapture log("info");
  EXPECT_FALSE(AudioInput::try_from_mic(no_config).has_value());
  EXPECT_TRUE(log.lines().empty());
}

TEST(TryFromMic, EachStartOpensItsOwnDeviceStream) {
  auto backend = std::make_shared<FakeBackend>();
  auto input = AudioInput::try_from_mic(backend);
  ASSERT_TRUE(input.has_value());
  auto first = input->stream();
  auto second = input->stream();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(backend->opened, 2);
  EXPECT_EQ(first.value().sample_rate(), 44100u);
  // Independent streams: each delivers its own samples, then ends.
  EXPECT_EQ(first.value().poll_next(Waker()).sample, 0.25f);
  EXPECT_EQ(second.value().poll_next(Waker()).sample, 0.5f);
  EXPECT_EQ(first.value().poll_next(Waker()).sample, 0.5f);
  EXPECT_EQ(first.value().poll_next(Waker()).state, SamplePoll::State::Ended);
}

TEST(TryStream, LogsTheFailureWithoutItsText) {
  auto backend = std::make_shared<FakeBackend>();
  auto input = AudioInput::try_from_mic(backend);
  ASSERT_TRUE(input.has_value());
  backend->open_ok = false;
  EXPECT_EQ(input->stream().error().message, "busy");
  LogCapture log("info");
  EXPECT_FALSE(input->try_stream().has_value());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN Failed to create audio stream"});
}

}  // namespace
}  // namespace dk::audio
