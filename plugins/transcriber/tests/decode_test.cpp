// Decoding and conditioning against files made at test time: every accepted container and codec
// (from espeak-ng speech, converted by the ffmpeg command), refused and damaged files, and WAV files
// written sample by sample where the exact values matter.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "libs/sherpa/testing/speech_fixture.hpp"
#include "libs/tracing-config/log.hpp"
#include "plugins/transcriber/decode.hpp"
#include "plugins/transcriber/libav_log.hpp"
#include "plugins/transcriber/testing/log_capture.hpp"
#include "plugins/transcriber/testing/media_fixture.hpp"

namespace dk::transcriber {
namespace {

namespace fs = std::filesystem;
using testing::correlation;
using testing::ffmpeg;
using testing::le_bytes;
using testing::rms;
using testing::write_wav;

class DecodeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(sherpa::testing::make_temp_dir("dk-transcriber-decode"));
    speech_ok_ = !dir_->empty() &&
                 testing::make_speech_wav(path("speech.wav"), "The quick brown fox jumps over the lazy dog.");
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    if (!dir_->empty()) fs::remove_all(*dir_, ec);
    delete dir_;
  }
  void SetUp() override {
    if (!speech_ok_) GTEST_SKIP() << "no temporary directory, or espeak-ng is not available";
  }

  static std::string path(const std::string& name) { return *dir_ + "/" + name; }

  // Makes `name` from the speech with ffmpeg `args` placed between input and output.
  static std::string convert(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"-i", path("speech.wav")};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(path(name));
    EXPECT_TRUE(ffmpeg(argv)) << name;
    return path(name);
  }

  static Result<std::vector<float>> decode(const std::string& file) {
    std::atomic<bool> cancel{false};
    return decode_audio_file(file, cancel);
  }

  static std::string* dir_;
  static bool speech_ok_;
};

std::string* DecodeTest::dir_ = nullptr;
bool DecodeTest::speech_ok_ = false;

struct MediaCase {
  const char* file;
  std::vector<std::string> args;
  int rate;  // of the file's audio
  int channels = 1;
};

// Every accepted container and codec, from the speech with ffmpeg; the file name says which.
const std::vector<MediaCase> kAcceptedMedia = {
    {"s16.wav", {"-ar", "16000", "-c:a", "pcm_s16le"}, 16000},
    {"u8.wav", {"-c:a", "pcm_u8"}, 22050},
    {"s24-stereo.wav", {"-ar", "48000", "-ac", "2", "-c:a", "pcm_s24le"}, 48000, 2},
    {"s32.wav", {"-ar", "44100", "-c:a", "pcm_s32le"}, 44100},
    {"f32.wav", {"-c:a", "pcm_f32le"}, 22050},
    {"f64.wav", {"-ar", "48000", "-c:a", "pcm_f64le"}, 48000},
    {"alaw.wav", {"-ar", "8000", "-c:a", "pcm_alaw"}, 8000},
    {"mulaw.wav", {"-ar", "8000", "-c:a", "pcm_mulaw"}, 8000},
    {"adpcm-ms.wav", {"-c:a", "adpcm_ms"}, 22050},
    {"adpcm-ima.wav", {"-ac", "2", "-c:a", "adpcm_ima_wav"}, 22050, 2},
    {"s8.mov", {"-c:a", "pcm_s8"}, 22050},
    {"s16be-stereo.mov", {"-ac", "2", "-c:a", "pcm_s16be"}, 22050, 2},
    {"s24be.mov", {"-ar", "48000", "-c:a", "pcm_s24be"}, 48000},
    {"f32be.mov", {"-c:a", "pcm_f32be"}, 22050},
    {"ima-qt.mov", {"-c:a", "adpcm_ima_qt"}, 22050},
    {"stereo44k.mp3", {"-ar", "44100", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k"}, 44100, 2},
    {"speech.flac", {"-ar", "48000", "-c:a", "flac"}, 48000},
    {"s24.flac", {"-ar", "96000", "-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24"}, 96000},
    {"speech.aac", {"-ar", "44100", "-c:a", "aac"}, 44100},
    {"speech.m4a", {"-ar", "32000", "-ac", "2", "-c:a", "aac"}, 32000, 2},
    {"vorbis.ogg", {"-c:a", "libvorbis"}, 22050},
    {"flac.oga", {"-c:a", "flac"}, 22050},
    {"vorbis.mkv", {"-ar", "48000", "-c:a", "libvorbis"}, 48000},
    {"pcm.mkv", {"-c:a", "pcm_s16le"}, 22050},
    {"mp3.mkv", {"-ar", "24000", "-c:a", "libmp3lame"}, 24000},
    {"vorbis.webm", {"-ar", "48000", "-c:a", "libvorbis"}, 48000},
    {"noext", {"-c:a", "pcm_s16le", "-f", "wav"}, 22050},
    {".hidden-mp3", {"-c:a", "libmp3lame", "-f", "mp3"}, 22050},
};

class AcceptedMedia : public DecodeTest, public ::testing::WithParamInterface<MediaCase> {};

TEST_P(AcceptedMedia, DecodesToMono16kLikeFfmpeg) {
  const MediaCase& c = GetParam();
  const std::string file = convert(c.file, c.args);
  auto reference = testing::ffmpeg_decode_16k(file, *dir_);
  ASSERT_TRUE(reference);
  auto decoded = decode(file);
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  const auto& samples = decoded.value();
  const double chunk_at_16k = 1024.0 * 16000 / c.rate;
  EXPECT_LE(std::abs(static_cast<double>(samples.size()) - static_cast<double>(reference->size())), chunk_at_16k);
  EXPECT_GT(correlation(samples, *reference), 0.97);
  // ffmpeg mixes two equal channels at 1/sqrt(2) each; we average them.
  const double level = rms(samples) / rms(*reference) * (c.channels == 2 ? std::sqrt(2.0) : 1.0);
  EXPECT_GT(level, 0.9);
  EXPECT_LT(level, 1.1);
}

INSTANTIATE_TEST_SUITE_P(Table, AcceptedMedia, ::testing::ValuesIn(kAcceptedMedia),
                         [](const ::testing::TestParamInfo<MediaCase>& info) {
                           std::string name = info.param.file;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST_F(DecodeTest, AnMp4WhoseFirstTrackIsVideoIsReadFromItsAudioTrack) {
  const std::string file = path("video-first.mp4");
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-i", path("speech.wav"), "-map",
                      "0:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a", "aac", "-shortest", file}));
  auto reference = testing::ffmpeg_decode_16k(file, *dir_);
  ASSERT_TRUE(reference);
  auto decoded = decode(file);
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  EXPECT_NEAR(static_cast<double>(decoded.value().size()), static_cast<double>(reference->size()), 1024.0);
  EXPECT_GT(correlation(decoded.value(), *reference), 0.97);
}

TEST_F(DecodeTest, RefusedAndDamagedFilesFailWithTheirTexts) {
  struct Refusal {
    std::string file;
    std::string text;
  };
  const std::string video_only = path("video-only.mp4");
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "1", "-c:v", "mpeg4", video_only}));
  const std::string silence = path("silence.wav");
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-t", "1", "-c:a", "pcm_s16le", silence}));
  // An MP4 whose index sits at its end, cut in half.
  const std::string whole = convert("whole.mp4", {"-c:a", "aac"});
  const std::string truncated = path("truncated.mp4");
  fs::copy_file(whole, truncated);
  fs::resize_file(truncated, fs::file_size(whole) / 2);
  // A WAV file cut right after the header of its data chunk, which promises samples.
  const std::string header_only = path("header-only.wav");
  fs::copy_file(convert("full.wav", {"-c:a", "pcm_s16le"}), header_only);
  {
    std::ifstream in(header_only, std::ios::binary);
    const std::string head(256, '\0');
    in.read(const_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    const auto data = head.find("data");
    ASSERT_NE(data, std::string::npos);
    fs::resize_file(header_only, data + 8);
  }
  std::ofstream(path("notes.txt")) << "not audio at all\n";
  std::ofstream(path("empty.wav")).flush();

  const std::vector<Refusal> refusals = {
      {convert("speech.opus", {"-c:a", "libopus"}), "Unsupported audio codec"},
      {convert("alac.m4a", {"-c:a", "alac"}), "Unsupported audio codec"},
      {convert("speech.aiff", {}), "Unsupported media format or failed to parse file"},
      {path("notes.txt"), "Unsupported media format or failed to parse file"},
      {path("empty.wav"), "Unsupported media format or failed to parse file"},
      {*dir_, "Unsupported media format or failed to parse file"},
      {truncated, "Unsupported media format or failed to parse file"},
      {header_only, "Failed to decode any audio data"},
      {video_only, "No audio track found"},
      {silence, "Invalid audio data"},
      {path("missing.wav"), "Failed to open file: No such file or directory (os error 2)"},
      {std::string("bad\0name.wav", 12), "Failed to open file: file name contained an unexpected NUL byte"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.file);
    auto decoded = decode(r.file);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind(), Error::Kind::Other);
    EXPECT_EQ(decoded.error().to_string(), r.text);
  }
}

TEST_F(DecodeTest, ATruncatedMp3KeepsWhatIsThere) {
  const std::string whole = convert("long.mp3", {"-c:a", "libmp3lame"});
  const std::string cut = path("cut.mp3");
  fs::copy_file(whole, cut);
  fs::resize_file(cut, fs::file_size(whole) / 2);
  auto full = decode(whole);
  auto half = decode(cut);
  ASSERT_TRUE(full);
  ASSERT_TRUE(half) << half.error().to_string();
  EXPECT_NEAR(static_cast<double>(half.value().size()) / full.value().size(), 0.5, 0.1);
}

TEST_F(DecodeTest, SixteenKilohertzPcmIsScaledOnlyAndStillLogsTheResamplingLine) {
  std::vector<int16_t> pcm;
  for (int i = 0; i < 1600; ++i) pcm.push_back(static_cast<int16_t>((i * 977) % 65536 - 32768));
  pcm[0] = 32767;
  pcm[1] = -32768;
  const auto file = path("exact-s16.wav");
  ASSERT_TRUE(write_wav(file, 1, 1, 16000, 16, le_bytes<int16_t>(pcm)));
  testing::LogCapture log;
  auto decoded = decode(file);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded.value().size(), pcm.size());
  for (std::size_t i = 0; i < pcm.size(); ++i)
    ASSERT_EQ(decoded.value()[i], static_cast<float>(pcm[i]) / 32767.0f) << i;
  EXPECT_TRUE(log.contains("[transcriber] decoding audio file: " + file));
  EXPECT_TRUE(log.contains("[transcriber] audio info: sample rate=16000 Hz, channels=1"));
  EXPECT_TRUE(log.contains("[transcriber] decoding completed: 1600 samples, sample rate 16000 Hz"));
  EXPECT_TRUE(log.contains("[transcriber] resampling completed: 1600 samples"));
  EXPECT_FALSE(log.contains("[transcriber] resampling: "));
}

TEST_F(DecodeTest, EveryPcmSampleFormatConvertsAndChannelsAverage) {
  struct Exact {
    std::string name;
    uint16_t format, channels, bits;
    std::vector<uint8_t> data;
    std::vector<float> expected;
  };
  std::vector<Exact> cases;
  {
    std::vector<uint8_t> u8 = {0, 64, 128, 192, 255};
    std::vector<float> e;
    for (auto x : u8) e.push_back((static_cast<float>(x) - 128.0f) / 128.0f);
    cases.push_back({"u8", 1, 1, 8, u8, e});
  }
  {
    // 24-bit: the program's own recordings are 24-bit.
    const std::vector<int32_t> values = {8388607, -8388608, 1, -1, 4194304};
    std::vector<uint8_t> bytes;
    std::vector<float> e;
    for (int32_t v : values) {
      for (int b = 0; b < 3; ++b) bytes.push_back(static_cast<uint8_t>((static_cast<uint32_t>(v) >> (8 * b)) & 0xFF));
      e.push_back(static_cast<float>(v) / 8388608.0f);
    }
    cases.push_back({"s24", 1, 1, 24, bytes, e});
  }
  {
    const std::vector<int32_t> values = {2147483647, -2147483647 - 1, 65536, -1 << 20, 12345678};
    std::vector<float> e;
    for (int32_t v : values) e.push_back(static_cast<float>(v) / 2147483648.0f);
    cases.push_back({"s32", 1, 1, 32, le_bytes<int32_t>(values), e});
  }
  {
    const std::vector<double> values = {0.123456789012, -0.75, 1.25, 1e-3, -1.0};
    std::vector<float> e;
    for (double v : values) e.push_back(static_cast<float>(v));
    cases.push_back({"f64", 3, 1, 64, le_bytes<double>(values), e});
  }
  {
    // Three float channels: summed in channel order, times 1/3.
    const std::vector<float> frames = {0.5f, -0.25f, 0.125f, 0.3f, 0.3f, 0.3f, -1.0f, 0.7f, 0.1f};
    std::vector<float> e;
    for (std::size_t i = 0; i < frames.size(); i += 3)
      e.push_back((frames[i] + frames[i + 1] + frames[i + 2]) * (1.0f / 3.0f));
    cases.push_back({"f32x3", 3, 3, 32, le_bytes<float>(frames), e});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = path("exact-" + c.name + ".wav");
    ASSERT_TRUE(write_wav(file, c.format, c.channels, 16000, c.bits, c.data));
    auto decoded = decode(file);
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    ASSERT_EQ(decoded.value(), c.expected);
  }
}

TEST_F(DecodeTest, TheResamplerIsFlushedSoTheEndOfTheFileIsKept) {
  for (const int rate : {48000, 44100, 8000}) {
    SCOPED_TRACE(rate);
    const std::size_t n = static_cast<std::size_t>(rate) * 3 / 2 + 700;
    std::vector<float> tone(n);
    for (std::size_t i = 0; i < n; ++i) tone[i] = 0.5f * std::sin(2.0 * M_PI * 440.0 * i / rate);
    const auto file = path("tone-" + std::to_string(rate) + ".wav");
    ASSERT_TRUE(write_wav(file, 3, 1, rate, 32, le_bytes<float>(tone)));
    auto decoded = decode(file);
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    const auto& out = decoded.value();
    EXPECT_EQ(out.size(), static_cast<std::size_t>(static_cast<double>(n) * 16000.0 / rate));
    // The last 10 ms carry the tone at its level, not the silence of a resampler left unflushed.
    const std::span<const float> tail(out.data() + out.size() - 160, 160);
    EXPECT_NEAR(rms(tail), 0.5 / std::sqrt(2.0), 0.02);
    EXPECT_NEAR(rms(out), 0.5 / std::sqrt(2.0), 0.01);
  }
}

TEST_F(DecodeTest, TwoSamplesAt48kPassAndResampleToNothing) {
  const std::vector<float> two = {0.25f, -0.25f};
  const auto file = path("two.wav");
  ASSERT_TRUE(write_wav(file, 3, 1, 48000, 32, le_bytes<float>(two)));
  auto decoded = decode(file);
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  EXPECT_TRUE(decoded.value().empty());
}

TEST_F(DecodeTest, CancellationBeforeAndDuringDecodingAndAfterTheChecks) {
  const std::string file = convert("cancel.flac", {"-ar", "48000", "-c:a", "flac"});
  {
    std::atomic<bool> cancel{true};
    auto decoded = decode_audio_file(file, cancel);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), Error::other("Decoding cancelled"));
  }
  struct Stage {
    std::string line;  // the flag is raised when this log line is written
    Error expected;
  };
  for (const auto& stage : {Stage{"[transcriber] audio info:", Error::other("Decoding cancelled")},
                            Stage{"[transcriber] decoding completed:", Error::cancelled()},
                            Stage{"[transcriber] resampling: ", Error::cancelled()}}) {
    SCOPED_TRACE(stage.line);
    std::atomic<bool> cancel{false};
    testing::LogCapture log([&](std::string_view line) {
      if (line.find(stage.line) != std::string_view::npos) cancel = true;
    });
    auto decoded = decode_audio_file(file, cancel);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), stage.expected);
    EXPECT_EQ(decoded.error().to_string(), stage.expected == Error::cancelled() ? "Transcription cancelled"
                                                                                : "Decoding cancelled");
  }
}

TEST_F(DecodeTest, FfmpegLogsThroughOurLoggerUnderItsTargets) {
  // An MP3 with its middle overwritten: the decoder complains at error level.
  const std::string file = convert("damaged.mp3", {"-c:a", "libmp3lame"});
  {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(fs::file_size(file) / 3));
    const std::string junk(4000, '\xAA');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  testing::LogCapture log;
  auto decoded = decode(file);
  EXPECT_TRUE(decoded) << decoded.error().to_string();
  EXPECT_TRUE(log.contains("libav::mp3"));

  struct Target {
    std::string_view item, target;
  };
  for (const auto& t : {Target{"mp3float", "libav::mp3"}, Target{"mp3", "libav::mp3"}, Target{"wav", "libav::wav"},
                        Target{"pcm_s24le", "libav::pcm"}, Target{"aac", "libav::core"},
                        Target{"mov,mp4,m4a,3gp,3g2,mj2", "libav::core"}, Target{"", "libav::core"}})
    EXPECT_EQ(libav_log_target(t.item), t.target) << t.item;
}

TEST(ExtensionHint, Table) {
  struct Case {
    std::string path;
    std::optional<std::string> hint;
  };
  for (const auto& c : std::vector<Case>{{"/a/b/speech.mp3", "mp3"},
                                         {"speech.tar.gz", "gz"},
                                         {"/a/b.dir/noext", std::nullopt},
                                         {"/a/.hidden", std::nullopt},
                                         {".mp3", std::nullopt},
                                         {"/a/x.", ""},
                                         {"/a/x.\xFF", std::nullopt},
                                         {"/a/x.m\xC3\xA4", "m\xC3\xA4"}}) {
    EXPECT_EQ(extension_hint(c.path), c.hint) << c.path;
  }
}

TEST(QualityChecks, Table) {
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    std::vector<float> samples;
    std::size_t good, bad;
    std::optional<std::string> text;
  };
  std::vector<float> speech(1000, 0.1f);
  std::vector<float> quiet(1000, 0.0f);
  quiet[0] = 0.5f;  // 0.1 % audible
  std::vector<float> quiet_enough(1000, 0.0f);
  for (int i = 0; i < 10; ++i) quiet_enough[i] = 1e-9f;  // exactly 1 %
  std::vector<float> loud(1000, 0.1f);
  for (int i = 0; i < 301; ++i) loud[i] = -1.6f;
  std::vector<float> loud_enough(1000, 0.1f);
  for (int i = 0; i < 300; ++i) loud_enough[i] = 1.6f;
  std::vector<float> nans(1000, nan);
  std::vector<float> infinite(1000, 0.1f);
  for (int i = 0; i < 400; ++i) infinite[i] = INFINITY;

  for (const auto& c : std::vector<Case>{
           {"nothing", {}, 5, 0, "Failed to decode any audio data"},
           {"3 good 4 bad", speech, 3, 4, "Low decoding quality"},
           {"10 good 40 bad", speech, 10, 40, std::nullopt},
           {"9 good 10 bad", speech, 9, 10, "Low decoding quality"},
           {"half bad", speech, 4, 4, std::nullopt},
           {"no packets counted", speech, 0, 0, std::nullopt},
           {"near silence", quiet, 10, 0, "Invalid audio data"},
           {"one percent audible", quiet_enough, 10, 0, std::nullopt},
           {"over range", loud, 10, 0, "Invalid audio data"},
           {"thirty percent over range", loud_enough, 10, 0, std::nullopt},
           {"not a number", nans, 10, 0, "Invalid audio data"},
           {"infinite", infinite, 10, 0, "Invalid audio data"},
       }) {
    auto result = check_quality(c.samples, c.good, c.bad);
    EXPECT_EQ(result ? std::optional<std::string>(result->to_string()) : std::nullopt, c.text) << c.name;
  }
}

}  // namespace
}  // namespace dk::transcriber
