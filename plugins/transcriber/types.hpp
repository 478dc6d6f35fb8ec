// The records the transcriber exchanges with the interface, with their JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/json.hpp"
#include "plugins/listener/types.hpp"
#include "plugins/transcriber/stt/stt_client.hpp"

namespace dk::transcriber {

using listener::SttClientType;

// What `transcribe` is asked to do. Read from an object ("lang" and "model_filename" required,
// "client_type" optional, other keys ignored) or from an array [lang, model_filename, client_type?].
struct TranscriptionOptions {
  std::string lang;
  std::string model_filename;
  SttClientType client_type = SttClientType::SenseVoiceCpp;

  bool operator==(const TranscriptionOptions&) const = default;
};

// One progress report; sent as {"Progress": {...}} on "plugin:transcriber:transcription-event".
struct TranscriptionProgress {
  std::string id;
  int32_t progress = 0;
  std::string current_text;
  std::optional<std::vector<TranscriptionSegment>> segments;
  bool is_final = false;
};

// The answer of `transcribe`.
struct TranscriptionResult {
  std::string id;
  std::string text;
  int32_t duration_ms = 0;
  std::vector<TranscriptionSegment> segments;

  bool operator==(const TranscriptionResult&) const = default;
};

TranscriptionOptions read_json(const framework::Json& value, framework::Tag<TranscriptionOptions>);
// The engine kind: "sense_voice_cpp" / "sense_voice_sherpa", or an object {"<name>": null}.
SttClientType read_client_type(const framework::Json& value);

void to_json(framework::OJson& out, const TranscriptionSegment& segment);
void to_json(framework::OJson& out, const TranscriptionProgress& progress);
void to_json(framework::OJson& out, const TranscriptionResult& result);
// The event payload: {"Progress": progress}.
framework::OJson progress_event(const TranscriptionProgress& progress);

// TranscriptionOptions { lang: "auto", model_filename: "m.bin", client_type: SenseVoiceCpp }
std::string debug_repr(const TranscriptionOptions& options);
std::string debug_repr(const TranscriptionSegment& segment);

}  // namespace dk::transcriber
