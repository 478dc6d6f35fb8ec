#include "plugins/listener/types.hpp"

#include "libs/tracing-config/debug.hpp"

namespace dk::listener {

std::string_view to_json_name(SttClientType type) {
  return type == SttClientType::SenseVoiceCpp ? "sense_voice_cpp" : "sense_voice_sherpa";
}

std::string debug_repr(SttClientType type) {
  return type == SttClientType::SenseVoiceCpp ? "SenseVoiceCpp" : "SenseVoiceSherpa";
}

std::string debug_repr(const RecordingSegment& s) {
  return debug::Record("RecordingSegment")
      .field("index", s.index)
      .field("text", s.text)
      .field("start_ms", s.start_ms)
      .field("end_ms", s.end_ms)
      .finish();
}

nlohmann::ordered_json to_json(const RecordingSegment& s) {
  nlohmann::ordered_json j;
  j["index"] = s.index;
  j["text"] = s.text;
  j["start_ms"] = s.start_ms ? nlohmann::ordered_json(*s.start_ms) : nlohmann::ordered_json(nullptr);
  j["end_ms"] = s.end_ms ? nlohmann::ordered_json(*s.end_ms) : nlohmann::ordered_json(nullptr);
  return j;
}

SessionEvent SessionEvent::recognition_result(std::vector<RecordingSegment> words) {
  auto e = of(Type::RecognitionResult);
  e.words = std::move(words);
  return e;
}

SessionEvent SessionEvent::audio_amplitude(uint16_t mic, uint16_t speaker) {
  auto e = of(Type::AudioAmplitude);
  e.mic = mic;
  e.speaker = speaker;
  return e;
}

nlohmann::ordered_json to_json(const SessionEvent& e) {
  using T = SessionEvent::Type;
  static constexpr const char* names[] = {"inactive",           "running_active",  "running_paused",
                                          "stopping",           "recognition_result", "audio_amplitude",
                                          "engine_loading",     "engine_ready",    "engine_error"};
  nlohmann::ordered_json j;
  j["type"] = names[static_cast<int>(e.type)];
  switch (e.type) {
    case T::RecognitionResult: {
      auto words = nlohmann::ordered_json::array();
      for (const auto& w : e.words) words.push_back(to_json(w));
      j["words"] = std::move(words);
      break;
    }
    case T::AudioAmplitude:
      j["mic"] = e.mic;
      j["speaker"] = e.speaker;
      break;
    case T::EngineError:
      j["error"] = e.error;
      break;
    default:
      break;
  }
  return j;
}

}  // namespace dk::listener
