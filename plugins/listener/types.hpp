// Records the listener shares with the engine client layer and the interface.
#pragma once

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace dk::listener {

// The engine kind. JSON "sense_voice_cpp" / "sense_voice_sherpa".
enum class SttClientType : uint8_t { SenseVoiceCpp = 0, SenseVoiceSherpa = 1 };

std::string_view to_json_name(SttClientType type);
std::string debug_repr(SttClientType type);

// One recognised piece of text. Segments re-sent with the same index replace the earlier text.
struct RecordingSegment {
  uint32_t index = 0;
  std::string text;
  std::optional<uint64_t> start_ms;
  std::optional<uint64_t> end_ms;

  bool operator==(const RecordingSegment&) const = default;
};

// The fields in declared order, as the page receives them; the JSON form and the debug form both
// walk this one list: `visitor.field(name, member)` for each.
template <class Segment, class Visitor>
  requires std::same_as<std::remove_const_t<Segment>, RecordingSegment>
void visit_fields(Segment& s, Visitor& visitor) {
  visitor.field("index", s.index);
  visitor.field("text", s.text);
  visitor.field("start_ms", s.start_ms);
  visitor.field("end_ms", s.end_ms);
}

std::string debug_repr(const RecordingSegment& segment);
// {"index":..,"text":..,"start_ms":..|null,"end_ms":..|null}
nlohmann::ordered_json to_json(const RecordingSegment& segment);

// Everything the listener reports on "plugin:listener:session-event", tagged by "type".
struct SessionEvent {
  enum class Type : uint8_t {
    Inactive,
    RunningActive,
    RunningPaused,
    Stopping,
    RecognitionResult,
    AudioAmplitude,
    EngineLoading,
    EngineReady,
    EngineError,
  };
  Type type = Type::Inactive;
  std::vector<RecordingSegment> words;  // RecognitionResult
  uint16_t mic = 0;                      // AudioAmplitude
  uint16_t speaker = 0;                  // AudioAmplitude
  std::string error;                     // EngineError

  static SessionEvent of(Type type) {
    SessionEvent e;
    e.type = type;
    return e;
  }
  static SessionEvent recognition_result(std::vector<RecordingSegment> words);
  static SessionEvent audio_amplitude(uint16_t mic, uint16_t speaker);
};

nlohmann::ordered_json to_json(const SessionEvent& event);

// Where session events go. The plugin's emitter sends them to every window and native listener;
// tests and the engine builders see only this interface. Returns an error text when the event could
// not be sent.
class SessionEventSink {
 public:
  virtual ~SessionEventSink() = default;
  virtual std::optional<std::string> emit(const SessionEvent& event) = 0;
};

}  // namespace dk::listener
