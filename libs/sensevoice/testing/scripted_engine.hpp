// A scripted engine for tests of the streaming recogniser: it decides speech from the sample values,
// and its decodes produce texts that reveal the decoded range. Every call is recorded.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libs/sensevoice/engine.hpp"

namespace dk::sensevoice::testing {

// The sample at `position`: its sign says speech (+) or quiet (-), its magnitude the position, so
// both the detector and the decoder can tell where they are. Exact in single precision.
float position_sample(int32_t position, bool speech);

struct DecodeCall {
  int32_t from = 0;   // position of the first decoded sample (from its value)
  int32_t count = 0;  // samples decoded
  int32_t n_threads = 0;
  int32_t n_processors = 0;
  std::string language;  // params.language ("" for null)
  double first_value = 0;  // the first sample exactly as the engine received it
};

struct EngineLog {
  int loads = 0;
  int32_t language_id = -2;
  int vad_state_inits = 0;
  int state_frees = 0;
  int contexts_destroyed = 0;
  std::vector<std::vector<float>> vad_inputs;  // every detector input array
  std::vector<DecodeCall> decodes;
  bool last_context_use_itn = false;
};

class ScriptedEngine final : public engine::Engine {
 public:
  // Speech probability of a detector input; default: 0.9 for a positive first value, else 0.
  std::function<float(const std::vector<float>&)> vad;
  // Token ids of a decode of [from, from + count); nullopt makes the decode fail. Default: the four
  // tags, then ids whose pieces read "[<from ms>,<to ms>)".
  std::function<std::optional<std::vector<int32_t>>(int32_t from, int32_t count)> decode;
  std::map<int32_t, std::string> vocab;  // besides the range pieces of the default decode
  bool fail_load = false;
  bool with_state = true;
  std::shared_ptr<EngineLog> log = std::make_shared<EngineLog>();

  ScriptedEngine();
  void ggml_log_set_silent() override {}
  engine::sense_voice_context_params sense_voice_context_default_params() const override;
  std::unique_ptr<engine::Context> sense_voice_small_init_from_file_with_params(
      const char* path, engine::sense_voice_context_params params) override;
  int32_t sense_voice_lang_id(const char* lang) const override;
  engine::sense_voice_full_params sense_voice_full_default_params(
      engine::sense_voice_decoding_strategy strategy) const override;
};

// Default decode ids for a range, and the tag ids they start with.
inline constexpr int32_t kTagIds[4] = {24885, 25004, 24993, 25016};
std::vector<int32_t> range_ids(int32_t from, int32_t count);
std::string range_text(int32_t from_ms, int32_t to_ms);

}  // namespace dk::sensevoice::testing
