// Against a private PulseAudio daemon (skipped where none can be started), and without any server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "libs/audio/audio.hpp"
#include "libs/audio/testing/private_pulse.hpp"
#include "libs/audio/testing/stream_reader.hpp"
#include "libs/audio/tests/log_capture.hpp"

namespace dk::audio {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::PrivatePulse;
using testing::PulseOptions;
using testing::StreamReader;

float peak(const std::vector<float>& v) {
  float p = 0;
  for (float s : v) p = std::max(p, std::fabs(s));
  return p;
}

// What a test waits at most for something that must happen: far beyond what it takes on a loaded
// machine, so that only a fault reaches it.
constexpr std::chrono::milliseconds kGenerous = 60s;

// Polls `cond` until it holds or the generous limit passes.
template <class F>
bool eventually(F cond) {
  for (auto deadline = std::chrono::steady_clock::now() + kGenerous; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(20ms))
    if (cond()) return true;
  return cond();
}

class Server : public ::testing::Test {
 protected:
  void start(PulseOptions options = {}) {
    std::string why;
    pulse_ = PrivatePulse::start(options, &why);
    if (!pulse_) GTEST_SKIP() << "no private PulseAudio daemon: " << why;
  }
  void SetUp() override { start(); }

  std::unique_ptr<PrivatePulse> pulse_;
};

TEST_F(Server, SystemAudioCapturesWhatIsPlayedAtTheSinkRate) {
  LogCapture log("info");
  auto input = SpeakerInput::create();
  ASSERT_TRUE(input.has_value()) << input.error().message;
  auto stream = AudioInput(std::move(input.value())).stream();
  ASSERT_TRUE(stream.has_value()) << stream.error().message;
  EXPECT_EQ(stream.value().sample_rate(), 48000u);
  const std::vector<std::string> expected_log = {
      R"(INFO speaker_output_device name="Test-Output" nominal_sample_rate=48000.0 actual_sample_rate=48000.0)",
      "INFO speaker_stream tap_sample_rate=48000.0"};
  EXPECT_EQ(log.lines(), expected_log);

  auto speech = testing::make_speech("system audio check", 22050, pulse_->dir());
  if (!speech) GTEST_SKIP() << "espeak-ng or sox missing";
  ASSERT_EQ(testing::run_tool({"sox", "-r", "22050", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw",
                               pulse_->dir() + "/speech.raw", pulse_->dir() + "/play.wav"})
                .status,
            0);
  // Play only once the monitor runs (the null sink takes a moment to start its pace), then read until
  // the phrase comes back, however long a loaded machine takes to play it.
  std::vector<float> got;
  StreamReader reader;
  ASSERT_TRUE(reader.read(stream.value(), got, kGenerous, [](const std::vector<float>& v) { return !v.empty(); }));
  int played = -1;
  std::thread player([&] { played = testing::run_tool({"paplay", pulse_->dir() + "/play.wav"}).status; });
  const bool heard = reader.read(stream.value(), got, kGenerous, [](const std::vector<float>& v) { return peak(v) > 0.1f; });
  player.join();
  EXPECT_EQ(played, 0);
  EXPECT_TRUE(heard) << "peak " << peak(got);
}

TEST_F(Server, MicrophoneDeliversThePipeSamplesExactlyAtItsRate) {
  auto speech = testing::make_speech("microphone check", 16000, pulse_->dir());
  if (!speech) GTEST_SKIP() << "espeak-ng or sox missing";
  auto input = AudioInput::try_from_mic();
  ASSERT_TRUE(input.has_value());
  auto stream = input->stream();
  ASSERT_TRUE(stream.has_value()) << stream.error().message;
  EXPECT_EQ(stream.value().sample_rate(), 16000u);

  StreamReader reader;
  std::vector<float> got;
  // Nothing written yet: a fresh stream is pending, and the first delivery wakes it.
  EXPECT_EQ(stream.value().poll_next(reader.waker()).state, SamplePoll::State::Pending);
  ASSERT_TRUE(pulse_->feed_mic(*speech));
  EXPECT_TRUE(reader.wait_wake(kGenerous));

  // Converted from 16-bit without resampling, the samples come back exactly, after any silence.
  const auto first_voiced = std::find_if(speech->begin(), speech->end(), [](std::int16_t s) { return s != 0; });
  ASSERT_NE(first_voiced, speech->end());
  std::vector<float> expected;
  for (auto it = first_voiced; it != speech->end(); ++it) expected.push_back(*it / 32768.0f);
  reader.read(stream.value(), got, kGenerous, [&](const std::vector<float>& v) {
    auto start = std::find_if(v.begin(), v.end(), [](float s) { return s != 0.0f; });
    return v.end() - start >= static_cast<std::ptrdiff_t>(expected.size());
  });
  auto start = std::find_if(got.begin(), got.end(), [](float s) { return s != 0.0f; });
  ASSERT_GE(got.end() - start, static_cast<std::ptrdiff_t>(expected.size()));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), start));
}

TEST_F(Server, DroppedStreamsLeaveNoRecordStreamOnTheServer) {
  auto mic = AudioInput::try_from_mic();
  ASSERT_TRUE(mic.has_value());
  {
    auto a = mic->stream();
    auto b = mic->stream();  // the same source started twice: two device streams
    auto speaker = SpeakerInput::create();
    ASSERT_TRUE(speaker.has_value());
    AudioInput system(std::move(speaker.value()));
    auto c = system.stream();
    ASSERT_TRUE(a.has_value() && b.has_value() && c.has_value());
    EXPECT_EQ(pulse_->list_short("source-outputs").size(), 3u);
    auto again = system.stream();  // a system-audio source starts once
    EXPECT_FALSE(again.has_value());
  }
  // Dropping waits for the server, so nothing is left the moment it returns.
  EXPECT_EQ(pulse_->list_short("source-outputs"), std::vector<std::string>{});
  {
    auto unstarted = SpeakerInput::create();
    ASSERT_TRUE(unstarted.has_value());
  }
  EXPECT_EQ(pulse_->list_short("source-outputs"), std::vector<std::string>{});
}

// The sample played at position `i` of a numbered sound: never zero (silence) and never negative,
// and exact through the 16-bit null sink and back as float, so a sample read tells where in the
// sound it was (to within the 32,767 samples of one count).
std::int16_t numbered(std::size_t i) { return static_cast<std::int16_t>(1 + i % 32767); }
// How far `from` a numbered sample `value` lies.
std::size_t numbered_distance(std::size_t from, float value) {
  const auto count = static_cast<std::size_t>(std::lround(value * 32768.0f)) - 1;
  return (count + 32767 - from % 32767) % 32767;
}

TEST_F(Server, SystemAudioRingKeepsTheOldestSamplesWhenTheReaderStalls) {
  // Eight seconds of numbered samples, twice what the ring holds, ended by one sample of -1.
  const std::size_t length = 8 * 48000;
  std::vector<std::int16_t> sound(length);
  for (std::size_t i = 0; i < length; ++i) sound[i] = numbered(i);
  sound.back() = -32768;
  const std::string raw = pulse_->dir() + "/numbered.raw";
  {
    std::ofstream out(raw, std::ios::binary);
    out.write(reinterpret_cast<const char*>(sound.data()), static_cast<std::streamsize>(sound.size() * 2));
  }
  auto stalled = SpeakerInput::create();
  auto watcher = SpeakerInput::create();
  ASSERT_TRUE(stalled.has_value() && watcher.has_value());
  auto stream = std::move(stalled.value()).stream();
  auto watch = std::move(watcher.value()).stream();
  ASSERT_TRUE(stream.has_value() && watch.has_value());

  StreamReader reader;
  std::vector<float> before;
  ASSERT_TRUE(reader.read(stream.value(), before, kGenerous, [](const std::vector<float>& v) { return !v.empty(); }));

  // A second capture of the same monitor, read all along, tells when the whole sound has come through:
  // its end, then silence. Both captures are served in order by one connection, so by then the
  // stalled one has had it all too. This replaces any guess of how long the machine takes.
  bool watched = false;
  std::thread watching([&] {
    StreamReader reader;
    std::vector<float> got;
    std::size_t checked = 0, quiet = 0;
    bool ended = false;
    watched = reader.read(watch.value(), got, kGenerous, [&](const std::vector<float>& v) {
      for (; checked < v.size(); ++checked) {
        if (v[checked] == -1.0f) ended = true, quiet = 0;
        else if (ended) quiet = v[checked] == 0.0f ? quiet + 1 : 0;
      }
      return ended && quiet > 4800;
    });
  });
  int played = -1;
  std::thread player([&] {
    played = testing::run_tool({"paplay", "--raw", "--format=s16le", "--channels=1", "--rate=48000", raw}).status;
  });
  // Read up to the first sample of the sound that comes through (a new stream's first moments can
  // be lost to the sink rewinding), then stall.
  const bool started = reader.read(stream.value(), before, kGenerous,
                                   [](const std::vector<float>& v) { return v.back() != 0.0f; });
  player.join();
  watching.join();
  ASSERT_EQ(played, 0);
  ASSERT_TRUE(started && watched);
  const std::size_t first = numbered_distance(0, before.back());
  ASSERT_LT(first, 48000u / 2);

  std::vector<float> queued;
  for (SamplePoll p = stream.value().poll_next(Waker()); p.state == SamplePoll::State::Ready;
       p = stream.value().poll_next(Waker()))
    queued.push_back(p.sample);
  // A full ring of what followed (silence where the player fell behind aside), starting right after
  // the last sample read...
  ASSERT_GE(queued.size(), SpeakerStream::kRingCapacity);
  const auto next = std::find_if(queued.begin(), queued.end(), [](float s) { return s != 0.0f; });
  ASSERT_NE(next, queued.end());
  EXPECT_LT(numbered_distance(first + 1, *next), 48000u / 4) << "the ring does not go on from the last sample read";
  // ...and the rest of the sound, played while the ring was full, is gone: its end above all.
  const auto sound_queued = static_cast<std::size_t>(std::count_if(queued.begin(), queued.end(), [](float s) { return s != 0.0f; }));
  EXPECT_LE(sound_queued, SpeakerStream::kRingCapacity);
  EXPECT_LT(sound_queued + 48000, length - first);
  EXPECT_EQ(std::find(queued.begin(), queued.end(), -1.0f), queued.end());
}

TEST_F(Server, SilentOutputPlaysUntilSignalled) {
  AudioOutput output = AudioOutput::silence();
  EXPECT_TRUE(eventually([&] { return pulse_->list_short("sink-inputs").size() == 1; }));
  EXPECT_TRUE(output.signal());
  EXPECT_TRUE(eventually([&] { return pulse_->list_short("sink-inputs").empty(); }));
  // The thread has ended: a later signal fails, and dropping the handle does nothing more.
  EXPECT_TRUE(eventually([&] { return !output.signal(); }));
}

TEST_F(Server, DroppingTheSilentOutputStopsIt) {
  {
    AudioOutput output = AudioOutput::silence();  // dropped while its thread may still be opening
  }
  AudioOutput other = AudioOutput::silence();
  EXPECT_TRUE(eventually([&] { return pulse_->list_short("sink-inputs").size() == 1; }));
  { AudioOutput moved = std::move(other); }
  EXPECT_TRUE(eventually([&] { return pulse_->list_short("sink-inputs").empty(); }));
}

class ServerAt44100 : public Server {
  void SetUp() override { start({44100, 16000, true}); }
};

TEST_F(ServerAt44100, SystemAudioReportsTheMonitorRate) {
  auto speaker = SpeakerInput::create();
  ASSERT_TRUE(speaker.has_value());
  auto stream = std::move(speaker.value()).stream();
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ(stream.value().sample_rate(), 44100u);
}

class ServerWithoutMicrophone : public Server {
  void SetUp() override { start({48000, 16000, false}); }
};

TEST_F(ServerWithoutMicrophone, TheOutputMonitorIsNoMicrophone) {
  LogCapture log("debug");
  EXPECT_FALSE(has_microphone_device());
  EXPECT_FALSE(AudioInput::try_from_mic().has_value());
  const std::vector<std::string> expected = {"DEBUG 未找到默认麦克风设备", "DEBUG 系统中没有麦克风设备",
                                             "DEBUG 未找到默认麦克风设备", "DEBUG 系统中没有麦克风设备",
                                             "INFO 系统中没有检测到麦克风设备"};
  EXPECT_EQ(log.lines(), expected);
}

// A microphone unplugged mid-stream: its stream ends, rather than the server quietly moving it to the
// source that is left (here the null output's monitor, which would record the speakers as the mic).
TEST_F(Server, MicrophoneStreamEndsWhenItsDeviceGoes) {
  auto mic = AudioInput::try_from_mic();
  ASSERT_TRUE(mic.has_value());
  auto stream = mic->stream();
  ASSERT_TRUE(stream.has_value());
  ASSERT_EQ(testing::run_tool({"pactl", "unload-module", "module-pipe-source"}).status, 0);
  std::vector<float> got;
  StreamReader reader;
  EXPECT_FALSE(reader.read(stream.value(), got, kGenerous, [](const std::vector<float>&) { return false; }));
  EXPECT_EQ(stream.value().poll_next(reader.waker()).state, SamplePoll::State::Ended);
  EXPECT_EQ(pulse_->list_short("source-outputs"), std::vector<std::string>{});
}

TEST_F(Server, DefaultMicrophoneIsFound) {
  LogCapture log("debug");
  EXPECT_TRUE(has_microphone_device());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"DEBUG 找到默认麦克风设备"});
}

TEST(NoServer, EverythingFailsQuietlyAndNothingBlocks) {
  testing::point_at_no_server(testing::make_test_dir("no-pulse"));
  LogCapture log("debug");
  EXPECT_FALSE(has_microphone_device());
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[1].rfind("WARN 无法枚举音频输入设备: connect: ", 0), 0u) << log.lines()[1];

  auto speaker = SpeakerInput::create();
  ASSERT_FALSE(speaker.has_value());
  EXPECT_TRUE(speaker.error().status.has_value());

  const auto before = std::chrono::steady_clock::now();
  {
    AudioOutput output = AudioOutput::silence();
    output.signal();  // may fail or not, depending on how far the thread got
  }
  AudioOutput kept = AudioOutput::silence();
  EXPECT_TRUE(eventually([&] { return !kept.signal(); }));  // the thread ended by itself
  // Only a wait that cannot end (a retry loop, a missing timeout) comes near this.
  EXPECT_LT(std::chrono::steady_clock::now() - before, kGenerous / 2);
}

}  // namespace
}  // namespace dk::audio
