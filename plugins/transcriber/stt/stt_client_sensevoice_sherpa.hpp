// Whole-file recognition on sherpa-onnx: the Silero detector cuts the file into utterances and each
// one is decoded on its own.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "libs/sherpa/sherpa.hpp"
#include "plugins/transcriber/stt/stt_client.hpp"

namespace dk::transcriber {

struct SenseVoiceSherpaClient {
  sherpa::SharedRecognizer recognizer;
  float vad_threshold = 0.3f;
  float min_silence_duration = 0.2f;  // seconds
  float min_speech_duration = 0.2f;   // seconds
  float max_speech_duration = 15.0f;  // seconds

  // Recognises 16 kHz mono `samples` in the recogniser's language, reporting progress after every
  // 512-sample window and once more at the end. Each utterance waits for the recogniser when another
  // user holds it; the speech still open at the end of the samples is kept as the last segment.
  // Errors: "Failed to write VAD model: " + the I/O error, "Failed to create VAD: " + a reason.
  std::expected<std::vector<TranscriptionSegment>, std::string> transcribe(
      std::span<const float> samples, const ProgressCallback& progress) const;
};

}  // namespace dk::transcriber
