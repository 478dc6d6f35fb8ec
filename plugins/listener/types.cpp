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
  debug::Record record("RecordingSegment");
  visit_fields(s, record);
  return record.finish();
}

namespace {

// Each field becomes a member, in the list's order; an empty optional is null.
struct MemberWriter {
  nlohmann::ordered_json& out;
  template <class T>
  void field(const char* name, const std::optional<T>& value) {
    out[name] = value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  }
  template <class T>
  void field(const char* name, const T& value) {
    out[name] = value;
  }
};

}  // namespace

nlohmann::ordered_json to_json(const RecordingSegment& s) {
  nlohmann::ordered_json j;
  MemberWriter writer{j};
  visit_fields(s, writer);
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
