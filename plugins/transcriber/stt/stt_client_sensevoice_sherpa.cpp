#include "plugins/transcriber/stt/stt_client_sensevoice_sherpa.hpp"

#include <algorithm>

#include "libs/text/join.hpp"
#include "libs/text/utf8.hpp"
#include "libs/stt_assets/stt_assets.hpp"

namespace dk::transcriber {
namespace {

constexpr size_t kWindow = 512;

}  // namespace

std::expected<std::vector<TranscriptionSegment>, std::string> SenseVoiceSherpaClient::transcribe(
    std::span<const float> samples, const ProgressCallback& progress) const {
  auto model = stt_assets::write_silero_vad_to_temp();
  if (!model) return std::unexpected("Failed to write VAD model: " + model.error().message());
  sherpa::VadConfig config;
  config.model = model.value();
  config.threshold = vad_threshold;
  config.min_silence_duration = min_silence_duration;
  config.min_speech_duration = min_speech_duration;
  config.max_speech_duration = max_speech_duration;
  config.buffer_seconds = 20.0f;
  auto vad = sherpa::VoiceActivityDetector::create(config);
  if (!vad) return std::unexpected(std::string("Failed to create VAD: sherpa-onnx returned no detector"));

  std::vector<TranscriptionSegment> segments;
  std::string text;
  const int32_t audio_end = duration_ms_of(samples.size());
  auto take_finished = [&] {
    while (auto found = vad.pop_front()) {
      auto guard = recognizer->lock();
      std::string piece = guard->decode(found->samples);
      guard.unlock();
      if (text::is_blank(piece)) continue;
      const float start = static_cast<float>(found->start) / 16000.0f * 1000.0f;
      const float end = start + static_cast<float>(found->samples.size()) / 16000.0f * 1000.0f;
      text::append_joined(text, piece);
      segments.push_back(within({saturate_i32(start), saturate_i32(end), std::move(piece)}, audio_end));
    }
  };

  const size_t windows = (samples.size() + kWindow - 1) / kWindow;
  std::vector<float> window(kWindow);
  for (size_t i = 1; i <= windows; ++i) {
    const size_t from = (i - 1) * kWindow;
    const size_t n = std::min(kWindow, samples.size() - from);
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(from), n, window.begin());
    std::fill(window.begin() + static_cast<std::ptrdiff_t>(n), window.end(), 0.0f);
    vad.accept_waveform(window);
    take_finished();
    if (progress) progress(text, segments, static_cast<float>(i) / static_cast<float>(windows));
  }
  take_finished();
  // The end of the file also ends the utterance in progress: its speech is not lost.
  vad.flush();
  take_finished();
  if (progress) progress(text, segments, 1.0f);
  return segments;
}

}  // namespace dk::transcriber
