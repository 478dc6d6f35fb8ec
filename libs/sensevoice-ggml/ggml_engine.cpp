#include "libs/sensevoice-ggml/ggml_engine.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "ggml-alloc.h"
#include "ggml-backend.h"
#include "ggml.h"
#include "libs/sensevoice-ggml/encoder.hpp"
#include "libs/sensevoice-ggml/frontend.hpp"
#include "libs/sensevoice-ggml/model.hpp"
#include "libs/sensevoice-ggml/silero.hpp"
#include "libs/tracing-config/debug.hpp"
#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::sensevoice_ggml");

namespace dk::sensevoice_ggml {
namespace {

namespace eng = dk::sensevoice::engine;

constexpr int kWithItn = 14;
constexpr int kWithoutItn = 15;
constexpr int32_t kLanguageAuto = 0;

static_assert(eng::kSileroInputSamples == kVadInput);
static_assert(eng::kSileroStateSize == kVadStateSize);

// The per-model decoding state: the compute back end and graph allocator, the ids of the last
// decode, and the detector's recurrent vectors once prepared.
struct DecodingState {
  explicit DecodingState(const Model& model) : encoder(model) {}
  ~DecodingState() {
    if (vad_h_buffer) ggml_backend_buffer_free(vad_h_buffer);
    if (vad_c_buffer) ggml_backend_buffer_free(vad_c_buffer);
    if (vad_ctx) ggml_free(vad_ctx);
  }
  Encoder encoder;
  std::vector<int32_t> ids;
  ggml_context* vad_ctx = nullptr;
  ggml_backend_buffer_t vad_h_buffer = nullptr;
  ggml_backend_buffer_t vad_c_buffer = nullptr;
  ggml_tensor* vad_h = nullptr;
  ggml_tensor* vad_c = nullptr;
};

class GgmlContext final : public eng::Context {
 public:
  GgmlContext(std::unique_ptr<Model> model, const eng::sense_voice_context_params& params)
      : model_(std::move(model)), use_itn_(params.use_itn), flash_attn_(params.flash_attn) {
    auto state = std::make_unique<DecodingState>(*model_);
    if (state->encoder.ok()) state_ = std::move(state);
  }

  void set_language_id(int32_t id) override { language_id_ = id; }

  bool has_state() const override { return state_ != nullptr; }

  bool init_vad_state() override {
    if (!state_ || state_->vad_ctx) return state_ && state_->vad_h;
    ggml_init_params params{2048, nullptr, true};
    state_->vad_ctx = ggml_init(params);
    if (!state_->vad_ctx) return false;
    ggml_backend_t backend = state_->encoder.backend();
    const std::size_t alignment = ggml_backend_get_alignment(backend);
    auto place = [&](ggml_tensor*& t, ggml_backend_buffer_t& buffer) {
      t = ggml_new_tensor_1d(state_->vad_ctx, GGML_TYPE_F32, kVadStateSize);
      buffer = ggml_backend_alloc_buffer(backend, ggml_nbytes(t) + alignment);
      if (!buffer) return false;
      ggml_tallocr alloc = ggml_tallocr_new(buffer);
      if (ggml_tallocr_alloc(&alloc, t) != GGML_STATUS_SUCCESS) return false;
      ggml_backend_buffer_clear(buffer, 0);
      return true;
    };
    if (!place(state_->vad_h, state_->vad_h_buffer) || !place(state_->vad_c, state_->vad_c_buffer)) {
      state_->vad_h = state_->vad_c = nullptr;
      return false;
    }
    return true;
  }

  int sense_voice_full_parallel(const eng::sense_voice_full_params& params, const double* samples,
                                int32_t n_samples, int32_t /*n_processors*/) override {
    if (!state_ || n_samples < 0 || (n_samples > 0 && samples == nullptr)) return -1;
    try {
      state_->ids.clear();
      const int threads = std::max(1, params.n_threads);
      std::vector<float> features = compute_features(samples, static_cast<std::size_t>(n_samples), threads);
      if (features.empty()) return 0;  // under one 25 ms frame: nothing to recognise
      EncoderOptions options;
      options.language_query = language_id_;
      options.textnorm_query = use_itn_ ? kWithItn : kWithoutItn;
      options.n_threads = threads;
      options.flash_attn = flash_attn_;
      options.abort_callback = params.abort_callback;
      options.abort_callback_data = params.abort_callback_data;
      std::vector<int> ids;
      if (!state_->encoder.run(std::move(features), options, ids)) return -1;
      state_->ids.assign(ids.begin(), ids.end());
      return 0;
    } catch (const std::exception& e) {
      DK_WARN("decode failed: {}", e.what());
      state_->ids.clear();
      return -1;
    }
  }

  bool silero_vad_encode_internal(const float* chunk, int32_t n_samples, int32_t /*n_threads*/,
                                  float& speech_prob) override {
    if (!state_ || !state_->vad_h || !model_->has_vad || chunk == nullptr || n_samples < kVadInput) {
      return false;
    }
    float h[kVadStateSize], c[kVadStateSize];
    ggml_backend_tensor_get(state_->vad_h, h, 0, sizeof h);
    ggml_backend_tensor_get(state_->vad_c, c, 0, sizeof c);
    speech_prob = silero_step(model_->vad, chunk, h, c);
    ggml_backend_tensor_set(state_->vad_h, h, 0, sizeof h);
    ggml_backend_tensor_set(state_->vad_c, c, 0, sizeof c);
    return true;
  }

  std::span<const int32_t> token_ids() const override {
    if (!state_) return {};
    return state_->ids;
  }

  bool vocab_token(int32_t id, std::string_view& text) const override {
    if (id < 0 || static_cast<std::size_t>(id) >= model_->vocab.size()) return false;
    text = model_->vocab[static_cast<std::size_t>(id)];
    return true;
  }

  void sense_voice_free_state() override { state_.reset(); }

 private:
  std::unique_ptr<Model> model_;
  std::unique_ptr<DecodingState> state_;
  int32_t language_id_ = kLanguageAuto;
  bool use_itn_;
  bool flash_attn_;
};

void silent_log(ggml_log_level, const char*, void*) {}

class GgmlEngine final : public eng::Engine {
 public:
  void ggml_log_set_silent() override { ggml_log_set(silent_log, nullptr); }

  eng::sense_voice_context_params sense_voice_context_default_params() const override { return {}; }

  std::unique_ptr<eng::Context> sense_voice_small_init_from_file_with_params(
      const char* path_model, eng::sense_voice_context_params params) override {
    if (path_model == nullptr) return nullptr;
    try {
      Result<std::unique_ptr<Model>> model = load_model(path_model);
      if (!model) {
        DK_WARN("cannot load SenseVoice model {}: {}", dk::debug::repr(std::string(path_model)),
                model.error().to_string());
        return nullptr;
      }
      return std::make_unique<GgmlContext>(std::move(*model), params);
    } catch (const std::exception& e) {
      DK_WARN("cannot load SenseVoice model {}: {}", dk::debug::repr(std::string(path_model)), e.what());
      return nullptr;
    }
  }

  int32_t sense_voice_lang_id(const char* lang) const override {
    static constexpr std::pair<std::string_view, int32_t> kIds[] = {
        {"auto", 0}, {"zh", 3}, {"en", 4}, {"yue", 7}, {"ja", 11}, {"ko", 12}, {"nospeech", 13}};
    if (lang == nullptr) return -1;
    for (const auto& [code, id] : kIds) {
      if (code == lang) return id;
    }
    return -1;
  }

  eng::sense_voice_full_params sense_voice_full_default_params(
      eng::sense_voice_decoding_strategy strategy) const override {
    eng::sense_voice_full_params params;
    params.strategy = strategy;
    params.n_threads = static_cast<int32_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    params.language = "auto";
    return params;
  }
};

}  // namespace

std::shared_ptr<dk::sensevoice::engine::Engine> make_engine() { return std::make_shared<GgmlEngine>(); }

}  // namespace dk::sensevoice_ggml
