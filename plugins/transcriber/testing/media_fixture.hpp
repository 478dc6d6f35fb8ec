// Media fixtures for the transcriber's tests and benchmark, made at run time: speech from espeak-ng,
// every other file from it with the ffmpeg command, and WAV files written sample by sample.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dk::transcriber::testing {

// Runs ffmpeg quietly (-nostdin -y -loglevel error, then `args`); true when it succeeds.
bool ffmpeg(const std::vector<std::string>& args);

// Speaks `text` with espeak-ng into `path` (22,050 Hz mono 16-bit WAV); false when it cannot.
bool make_speech_wav(const std::string& path, const std::string& text);

// What ffmpeg itself makes of `path` at 16 kHz mono (`ffmpeg -i path -ac 1 -ar 16000 -f f32le`);
// nothing when it fails. `scratch` is a directory for its output file.
std::optional<std::vector<float>> ffmpeg_decode_16k(const std::string& path, const std::string& scratch);

// Writes a WAV file: `format` 1 (integer PCM) or 3 (float), interleaved little-endian `data`.
bool write_wav(const std::string& path, uint16_t format, uint16_t channels, uint32_t rate,
               uint16_t bits, std::span<const uint8_t> data);

// Little-endian bytes of samples, for `write_wav`.
template <class T>
std::vector<uint8_t> le_bytes(std::span<const T> samples) {
  std::vector<uint8_t> out(samples.size() * sizeof(T));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto* p = reinterpret_cast<const uint8_t*>(&samples[i]);
    for (std::size_t b = 0; b < sizeof(T); ++b) out[i * sizeof(T) + b] = p[b];
  }
  return out;
}

// Normalised correlation of the common prefix of two signals (1 for identical shapes).
double correlation(std::span<const float> a, std::span<const float> b);
// Root mean square of a stretch.
double rms(std::span<const float> samples);

}  // namespace dk::transcriber::testing
