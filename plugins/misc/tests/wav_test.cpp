#include "plugins/misc/wav.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "plugins/misc/sounds.hpp"
#include "libs/testing/temp_dir.hpp"

namespace dk::misc::wav {
namespace {

using testing::TempDir;

std::string error_of(const Result<std::uint64_t>& r) {
  return r ? "<succeeded>" : r.error().message;
}

std::uint64_t ok(const Result<std::uint64_t>& r) {
  EXPECT_EQ(error_of(r), "<succeeded>");
  return r.value_or(0);
}

std::string as_text(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Wav, BuiltInSoundsHaveTheirExactShape) {
  struct Expect {
    SoundEffectType type;
    std::size_t file_size, data_size;
    std::uint32_t frames;
    std::uint64_t ms;
  };
  const Expect expected[] = {{SoundEffectType::DictationStart, 73064, 73020, 12170, 253},
                             {SoundEffectType::DictationStop, 87236, 87192, 14532, 302}};
  TempDir dir;
  for (const auto& e : expected) {
    const auto bytes = sound_bytes(e.type);
    ASSERT_EQ(bytes.size(), e.file_size);
    EXPECT_EQ(as_text(bytes).substr(0, 44), canonical_header(2, 48000, 24, static_cast<std::uint32_t>(e.data_size)));
    const auto header = read_header(bytes).value();
    EXPECT_EQ(header.data_offset, 44u);
    EXPECT_EQ(header.frame_count(), e.frames);
    // Not silence, and never clipped.
    int peak = 0;
    for (std::size_t i = 44; i + 2 < bytes.size(); i += 3) {
      const int v = static_cast<std::int32_t>((bytes[i] << 8) | (bytes[i + 1] << 16) | (bytes[i + 2] << 24)) >> 8;
      peak = std::max(peak, std::abs(v));
    }
    EXPECT_GT(peak, 1 << 20);
    EXPECT_LT(peak, (1 << 23) - 1);

    const std::string path = dir / "sound.wav";
    testing::write_file(path, as_text(bytes));
    EXPECT_EQ(ok(file_duration_ms(path)), e.ms);
  }
}

TEST(Wav, DurationCountsWholeFrames) {
  TempDir dir;
  const std::string mono = dir / "mono.wav";
  testing::write_file(mono, canonical_header(1, 16000, 16, 32000) + std::string(32000, '\0'));
  EXPECT_EQ(ok(file_duration_ms(mono)), 1000u);

  // Three 16-bit samples in stereo: the half frame is dropped.
  const std::string odd = dir / "odd.wav";
  testing::write_file(odd, canonical_header(2, 1000, 16, 6) + std::string(6, '\0'));
  EXPECT_EQ(ok(file_duration_ms(odd)), 1u);

  // Only the header counts: the data may be missing altogether.
  const std::string header_only = dir / "header.wav";
  testing::write_file(header_only, canonical_header(2, 48000, 24, 288000));
  EXPECT_EQ(ok(file_duration_ms(header_only)), 1000u);

  Header h;
  h.channels = 1;
  h.block_align = 2;
  h.bits_per_sample = 16;
  h.data_size = 4;
  h.sample_rate = 0;
  EXPECT_EQ(duration_ms(h), ~0ull);  // beyond the range: the largest value
  h.data_size = 0;
  EXPECT_EQ(duration_ms(h), 0u);  // not a number
}

TEST(Wav, SkipsOtherChunksAndReadsExtensibleFloat) {
  std::string fmt(40, '\0');
  auto put16 = [&](std::size_t at, std::uint16_t v) { fmt[at] = char(v & 0xFF), fmt[at + 1] = char(v >> 8); };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) fmt[at + i] = char((v >> (8 * i)) & 0xFF);
  };
  put16(0, 0xFFFE);
  put16(2, 2);
  put32(4, 8000);
  put32(8, 64000);
  put16(12, 8);
  put16(14, 32);
  put16(16, 22);
  put16(24, 3);  // IEEE float
  std::memcpy(&fmt[26], "\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  const std::string file = std::string("RIFF\0\0\0\0WAVE", 12) + "LIST" + std::string("\x03\0\0\0abc\0", 8) +
                           "fmt " + std::string("\x28\0\0\0", 4) + fmt + "data" + std::string("\x00\xfa\0\0", 4);
  const auto header = read_header(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
  ASSERT_TRUE(header.has_value()) << header.error().message;
  EXPECT_EQ(header.value().format, SampleFormat::Float);
  EXPECT_EQ(duration_ms(header.value()), 1000u);
}

TEST(Wav, ErrorsNameWhatIsWrong) {
  TempDir dir;
  auto file = [&](const std::string& name, const std::string& bytes) {
    testing::write_file(dir / name, bytes);
    return dir / name;
  };
  std::string adpcm = canonical_header(1, 8000, 16, 0);
  adpcm[20] = 2;
  std::string no_channels = canonical_header(1, 8000, 16, 0);
  no_channels[22] = 0;
  const std::pair<std::string, std::string> cases[] = {
      {dir / "missing.wav", "WAV file not found"},
      {dir / std::string("x\0.wav", 6), "WAV file not found"},
      {dir.path().string(), "Is a directory (os error 21)"},
      {file("short.wav", "RIFF\x10\0"), "Ill-formed WAVE file: unexpected end of file"},
      {file("text.wav", "this is plainly not a wave file"), "Ill-formed WAVE file: no RIFF tag found"},
      {file("avi.wav", std::string("RIFF\0\0\0\0AVI LIST", 16)), "Ill-formed WAVE file: no WAVE tag found"},
      {file("nofmt.wav", std::string("RIFF\0\0\0\0WAVE", 12)), "Ill-formed WAVE file: no fmt chunk found"},
      {file("cut.wav", canonical_header(1, 8000, 16, 0).substr(0, 30)), "Ill-formed WAVE file: unexpected end of file"},
      {file("adpcm.wav", adpcm), "The wave format of the file is not supported."},
      {file("mono0.wav", no_channels), "Ill-formed WAVE file: number of channels is zero"},
  };
  for (const auto& [path, message] : cases) EXPECT_EQ(error_of(file_duration_ms(path)), message) << path;
}

}  // namespace
}  // namespace dk::misc::wav
