// Whole-file recognition on the SenseVoice.cpp engine.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "libs/sensevoice/error.hpp"
#include "libs/sensevoice/sense_voice.hpp"
#include "plugins/transcriber/stt/stt_client.hpp"

namespace dk::transcriber {

struct SenseVoiceCppClient {
  std::shared_ptr<sensevoice::SenseVoiceModel> model;
  int32_t threads = 1;

  // Recognises 16 kHz mono `samples` through one voice-activity stream in `language`, fed a minute
  // at a time, with a progress report after each minute. The speech still open at the end of the
  // samples is kept as the last segment. Blocks the calling thread for the length of the file; the
  // model must not be fed by anything else meanwhile. Errors: the binding's message.
  std::expected<std::vector<TranscriptionSegment>, std::string> transcribe(
      std::span<const float> samples, const std::string& language,
      const ProgressCallback& progress) const;
};

}  // namespace dk::transcriber
