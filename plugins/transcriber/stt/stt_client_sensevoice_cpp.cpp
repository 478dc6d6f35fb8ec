#include "plugins/transcriber/stt/stt_client_sensevoice_cpp.hpp"

#include <algorithm>

#include "libs/text/join.hpp"

namespace dk::transcriber {
namespace {

constexpr size_t kBlock = 960'000;  // 60 s

void keep(const std::vector<sensevoice::SenseVoiceSegment>& found, int32_t audio_end,
          std::vector<TranscriptionSegment>& segments, std::string& text) {
  for (const auto& s : found) {
    if (s.text.empty()) continue;
    segments.push_back(within({s.start_ms, s.end_ms, s.text}, audio_end));
    text::append_joined(text, s.text);
  }
}

}  // namespace

std::expected<std::vector<TranscriptionSegment>, std::string> SenseVoiceCppClient::transcribe(
    std::span<const float> samples, const std::string& language,
    const ProgressCallback& progress) const {
  auto stream = model->create_stream(threads, 100, true, language);
  if (!stream) return std::unexpected(stream.error().message());
  std::vector<TranscriptionSegment> segments;
  if (samples.empty()) return segments;

  std::string text;
  const int32_t audio_end = duration_ms_of(samples.size());
  const size_t blocks = (samples.size() + kBlock - 1) / kBlock;
  for (size_t i = 1; i <= blocks; ++i) {
    const size_t from = (i - 1) * kBlock;
    keep(stream->input(samples.subspan(from, std::min(kBlock, samples.size() - from))), audio_end,
         segments, text);
    // The end of the file also ends the utterance in progress: its speech is not lost.
    if (i == blocks) keep(stream->finish(), audio_end, segments, text);
    if (progress) progress(text, segments, static_cast<float>(i) / static_cast<float>(blocks));
  }
  return segments;
}

}  // namespace dk::transcriber
