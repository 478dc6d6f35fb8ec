#include "libs/sensevoice/testing/scripted_engine.hpp"

#include <cmath>
#include <stdexcept>

namespace dk::sensevoice::testing {
namespace {

constexpr float kPositionScale = 1.0f / 4194304.0f;  // 2^-22
constexpr int32_t kFromBase = 1'000'000;
constexpr int32_t kToBase = 2'000'000;

class ScriptedContext final : public engine::Context {
 public:
  ScriptedContext(ScriptedEngine& engine, bool with_state)
      : engine_(engine), log_(engine.log), has_state_(with_state) {}
  ~ScriptedContext() override { ++log_->contexts_destroyed; }

  void set_language_id(int32_t id) override { log_->language_id = id; }
  bool has_state() const override { return has_state_; }
  bool init_vad_state() override {
    ++log_->vad_state_inits;
    return true;
  }
  int sense_voice_full_parallel(const engine::sense_voice_full_params& params, const double* samples,
                                int32_t n_samples, int32_t n_processors) override {
    if (!has_state_) throw std::logic_error("decode without state");
    DecodeCall call;
    call.first_value = samples[0];
    call.from = static_cast<int32_t>(std::lround(std::fabs(samples[0]) * 128.0)) - 1;
    call.count = n_samples;
    call.n_threads = params.n_threads;
    call.n_processors = n_processors;
    call.language = params.language != nullptr ? params.language : "";
    log_->decodes.push_back(call);
    // Once "between compute steps", as a real engine asks.
    if (params.abort_callback != nullptr && params.abort_callback(params.abort_callback_data)) return 1;
    auto ids = engine_.decode(call.from, call.count);
    if (!ids) return 1;
    ids_ = std::move(*ids);
    return 0;
  }
  bool silero_vad_encode_internal(const float* chunk, int32_t n_samples, int32_t,
                                  float& speech_prob) override {
    if (!has_state_ || n_samples < engine::kSileroInputSamples) return false;
    std::vector<float> input(chunk, chunk + n_samples);
    speech_prob = engine_.vad(input);
    log_->vad_inputs.push_back(std::move(input));
    return true;
  }
  std::span<const int32_t> token_ids() const override { return ids_; }
  bool vocab_token(int32_t id, std::string_view& text) const override {
    if (auto it = engine_.vocab.find(id); it != engine_.vocab.end()) {
      text = it->second;
      return true;
    }
    if (id >= kFromBase && id < kToBase + kFromBase) {
      auto [it, inserted] = pieces_.try_emplace(id);
      if (inserted)
        it->second = id >= kToBase ? "," + std::to_string(id - kToBase) + ")"
                                   : "[" + std::to_string(id - kFromBase);
      text = it->second;
      return true;
    }
    return false;
  }
  void sense_voice_free_state() override {
    if (has_state_) ++log_->state_frees;
    has_state_ = false;
    ids_.clear();
  }

 private:
  ScriptedEngine& engine_;
  std::shared_ptr<EngineLog> log_;
  bool has_state_;
  std::vector<int32_t> ids_;
  mutable std::map<int32_t, std::string> pieces_;
};

}  // namespace

float position_sample(int32_t position, bool speech) {
  const float magnitude = static_cast<float>(position + 1) * kPositionScale;
  return speech ? magnitude : -magnitude;
}

std::vector<int32_t> range_ids(int32_t from, int32_t count) {
  std::vector<int32_t> ids(std::begin(kTagIds), std::end(kTagIds));
  ids.push_back(kFromBase + from / 16);
  ids.push_back(kToBase + (from + count) / 16);
  return ids;
}

std::string range_text(int32_t from_ms, int32_t to_ms) {
  return "[" + std::to_string(from_ms) + "," + std::to_string(to_ms) + ")";
}

ScriptedEngine::ScriptedEngine() {
  vad = [](const std::vector<float>& input) { return input[0] > 0 ? 0.9f : 0.0f; };
  decode = [](int32_t from, int32_t count) -> std::optional<std::vector<int32_t>> {
    return range_ids(from, count);
  };
  vocab = {{24885, "<|en|>"}, {25004, "<|NEUTRAL|>"}, {24993, "<|Speech|>"}, {25016, "<|withitn|>"}};
}

engine::sense_voice_context_params ScriptedEngine::sense_voice_context_default_params() const {
  engine::sense_voice_context_params params;
  params.gpu_device = 7;  // a non-default that must pass through unchanged
  return params;
}

std::unique_ptr<engine::Context> ScriptedEngine::sense_voice_small_init_from_file_with_params(
    const char*, engine::sense_voice_context_params params) {
  ++log->loads;
  if (fail_load || params.gpu_device != 7) return nullptr;
  log->last_context_use_itn = params.use_itn;
  return std::make_unique<ScriptedContext>(*this, with_state);
}

int32_t ScriptedEngine::sense_voice_lang_id(const char* lang) const {
  static const std::map<std::string, int32_t> ids = {{"auto", 0}, {"zh", 3}, {"en", 4}, {"ja", 11}};
  auto it = ids.find(lang);
  return it == ids.end() ? -1 : it->second;
}

engine::sense_voice_full_params ScriptedEngine::sense_voice_full_default_params(
    engine::sense_voice_decoding_strategy strategy) const {
  engine::sense_voice_full_params params;
  params.strategy = strategy;
  params.n_threads = 99;
  params.language = "default";
  return params;
}

}  // namespace dk::sensevoice::testing
