#include "plugins/transcriber/testing/media_fixture.hpp"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "libs/sherpa/testing/speech_fixture.hpp"

namespace dk::transcriber::testing {

using sherpa::testing::run_program;

bool ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-loglevel", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

bool make_speech_wav(const std::string& path, const std::string& text) {
  return run_program({"espeak-ng", "-v", "en", "-w", path, text});
}

std::optional<std::vector<float>> ffmpeg_decode_16k(const std::string& path, const std::string& scratch) {
  const std::string out = scratch + "/reference.f32";
  if (!ffmpeg({"-i", path, "-ac", "1", "-ar", "16000", "-f", "f32le", out})) return std::nullopt;
  std::ifstream in(out, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

bool write_wav(const std::string& path, uint16_t format, uint16_t channels, uint32_t rate,
               uint16_t bits, std::span<const uint8_t> data) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const uint16_t block = static_cast<uint16_t>(channels * bits / 8);
  out.write("RIFF", 4);
  u32(static_cast<uint32_t>(36 + data.size()));
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(format);
  u16(channels);
  u32(rate);
  u32(rate * block);
  u16(block);
  u16(bits);
  out.write("data", 4);
  u32(static_cast<uint32_t>(data.size()));
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

double correlation(std::span<const float> a, std::span<const float> b) {
  const std::size_t n = std::min(a.size(), b.size());
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ab += static_cast<double>(a[i]) * b[i];
    aa += static_cast<double>(a[i]) * a[i];
    bb += static_cast<double>(b[i]) * b[i];
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

double rms(std::span<const float> samples) {
  double sum = 0;
  for (const float s : samples) sum += static_cast<double>(s) * s;
  return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

}  // namespace dk::transcriber::testing
