#include "libs/sensevoice/engine.hpp"

#include <mutex>
#include <utility>

namespace dk::sensevoice::engine {
namespace {

// Stands in while no real engine is installed: it knows the language table but loads no model.
class NoModelEngine final : public Engine {
 public:
  void ggml_log_set_silent() override {}
  sense_voice_context_params sense_voice_context_default_params() const override { return {}; }
  std::unique_ptr<Context> sense_voice_small_init_from_file_with_params(
      const char*, sense_voice_context_params) override {
    return nullptr;
  }
  int32_t sense_voice_lang_id(const char* lang) const override {
    static constexpr std::pair<std::string_view, int32_t> kIds[] = {
        {"auto", 0}, {"zh", 3}, {"en", 4}, {"yue", 7}, {"ja", 11}, {"ko", 12}, {"nospeech", 13}};
    if (lang == nullptr) return -1;
    for (const auto& [code, id] : kIds)
      if (code == lang) return id;
    return -1;
  }
  sense_voice_full_params sense_voice_full_default_params(
      sense_voice_decoding_strategy strategy) const override {
    sense_voice_full_params params;
    params.strategy = strategy;
    return params;
  }
};

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<Engine>& registered() {
  static std::shared_ptr<Engine> engine;
  return engine;
}

}  // namespace

void set_engine(std::shared_ptr<Engine> engine) {
  std::lock_guard lock(registry_mutex());
  registered() = std::move(engine);
}

std::shared_ptr<Engine> current_engine() {
  static const std::shared_ptr<Engine> fallback = std::make_shared<NoModelEngine>();
  std::lock_guard lock(registry_mutex());
  return registered() ? registered() : fallback;
}

ScopedEngine::ScopedEngine(std::shared_ptr<Engine> engine) {
  std::lock_guard lock(registry_mutex());
  previous_ = std::exchange(registered(), std::move(engine));
}

ScopedEngine::~ScopedEngine() { set_engine(std::move(previous_)); }

}  // namespace dk::sensevoice::engine
