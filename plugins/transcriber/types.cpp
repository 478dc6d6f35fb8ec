#include "plugins/transcriber/types.hpp"

#include "libs/tracing-config/debug.hpp"

namespace dk::transcriber {

using framework::Json;
using framework::OJson;

SttClientType read_client_type(const Json& value) {
  return framework::read_unit_variant(value, {"sense_voice_cpp", "sense_voice_sherpa"}) == 0
             ? SttClientType::SenseVoiceCpp
             : SttClientType::SenseVoiceSherpa;
}

namespace {
// The engine kind as a record field (the kind itself belongs to the listener's records).
struct ClientTypeField {
  SttClientType value = SttClientType::SenseVoiceCpp;
};
ClientTypeField read_json(const Json& value, framework::Tag<ClientTypeField>) {
  return {read_client_type(value)};
}
}  // namespace

TranscriptionOptions read_json(const Json& value, framework::Tag<TranscriptionOptions>) {
  TranscriptionOptions options;
  ClientTypeField client_type;
  framework::RecordReader("TranscriptionOptions")
      .required("lang", options.lang)
      .required("model_filename", options.model_filename)
      .field("client_type", client_type)
      .refuse_repeats()
      .read(value);
  options.client_type = client_type.value;
  return options;
}

void to_json(OJson& out, const TranscriptionSegment& s) {
  out = OJson{{"start_ms", s.start_ms}, {"end_ms", s.end_ms}, {"text", s.text}};
}

void to_json(OJson& out, const TranscriptionProgress& p) {
  out = OJson{{"id", p.id},
              {"progress", p.progress},
              {"current_text", p.current_text},
              {"segments", p.segments ? OJson(*p.segments) : OJson(nullptr)},
              {"is_final", p.is_final}};
}

void to_json(OJson& out, const TranscriptionResult& r) {
  out = OJson{{"id", r.id}, {"text", r.text}, {"duration_ms", r.duration_ms}, {"segments", r.segments}};
}

OJson progress_event(const TranscriptionProgress& progress) { return OJson{{"Progress", progress}}; }

std::string debug_repr(const TranscriptionOptions& o) {
  return debug::Record("TranscriptionOptions")
      .field("lang", o.lang)
      .field("model_filename", o.model_filename)
      .field("client_type", o.client_type)
      .finish();
}

std::string debug_repr(const TranscriptionSegment& s) {
  return debug::Record("TranscriptionSegment")
      .field("start_ms", s.start_ms)
      .field("end_ms", s.end_ms)
      .field("text", s.text)
      .finish();
}

}  // namespace dk::transcriber
