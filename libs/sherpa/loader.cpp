#include "libs/sherpa/loader.hpp"

#include <memory>
#include <utility>

#include "libs/stt_assets/stt_assets.hpp"

namespace dk::sherpa {

sensevoice::Result<SharedRecognizer> load_sense_voice(
    const SenseVoiceLoad& load, const std::function<void(const std::string& tokens)>& loading) {
  auto tokens = stt_assets::write_sense_voice_tokens_to_temp();
  if (!tokens) return std::unexpected(tokens.error());
  if (loading) loading(tokens.value());
  SenseVoiceConfig config;
  config.model = load.model;
  config.tokens = tokens.value();
  config.language = load.language;
  config.use_itn = load.use_itn;
  config.num_threads = load.threads;
  auto recognizer = OfflineRecognizer::create(config);
  if (!recognizer) return std::unexpected(recognizer.error());
  return std::make_shared<runtime::Mutex<OfflineRecognizer>>(std::move(recognizer.value()));
}

}  // namespace dk::sherpa
