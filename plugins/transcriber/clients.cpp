// The two engine kinds behind `SttClient`, and the builders that load them for the transcriber.
#include <memory>
#include <mutex>

#include "libs/sensevoice/sense_voice.hpp"
#include "libs/sherpa/sherpa.hpp"
#include "libs/sherpa/loader.hpp"
#include "libs/tracing-config/log.hpp"
#include "plugins/transcriber/service.hpp"
#include "plugins/transcriber/stt/stt_client_sensevoice_cpp.hpp"
#include "plugins/transcriber/stt/stt_client_sensevoice_sherpa.hpp"

DK_LOG_TARGET("dorrinkale::transcriber");

namespace dk::transcriber {
namespace {

Result<std::vector<TranscriptionSegment>> recognised(
    std::expected<std::vector<TranscriptionSegment>, std::string> outcome) {
  if (!outcome) return std::unexpected(Error::other(outcome.error()));
  return std::move(outcome.value());
}

// A SenseVoice.cpp model keeps its decoding and detector state across streams, so it recognises
// for one job at a time: a second job waits here for the first to finish.
class SenseVoiceCppEngine final : public SttClient {
 public:
  explicit SenseVoiceCppEngine(SenseVoiceCppClient client) : client_(std::move(client)) {}
  SttClientType kind() const override { return SttClientType::SenseVoiceCpp; }
  Result<std::vector<TranscriptionSegment>> transcribe(std::span<const float> samples, const std::string& language,
                                                       const ProgressCallback& progress) override {
    std::lock_guard one_at_a_time(recognising_);
    return recognised(client_.transcribe(samples, language, progress));
  }

 private:
  SenseVoiceCppClient client_;
  std::mutex recognising_;
};

// Each job has its own detector; the recogniser is taken for one utterance at a time.
class SenseVoiceSherpaEngine final : public SttClient {
 public:
  SenseVoiceSherpaEngine(std::string language, SenseVoiceSherpaClient client)
      : language_(std::move(language)), client_(std::move(client)) {}
  SttClientType kind() const override { return SttClientType::SenseVoiceSherpa; }
  // The recogniser decodes in the language it was created with.
  Result<std::vector<TranscriptionSegment>> transcribe(std::span<const float> samples, const std::string&,
                                                       const ProgressCallback& progress) override {
    return recognised(client_.transcribe(samples, progress));
  }

 private:
  std::string language_;
  SenseVoiceSherpaClient client_;
};

}  // namespace

std::expected<std::shared_ptr<SttClient>, std::string> SenseVoiceCppClientBuilder::build() const {
  if (!model_path) return std::unexpected(std::string("Model path is required"));
  DK_INFO("[transcriber] loading SenseVoice model: {}", *model_path);
  auto model = sensevoice::SenseVoiceModel::create(*model_path, language, threads, /*use_gpu=*/true, use_itn,
                                                   /*keep_tags=*/false, /*flash_attn=*/false);
  if (!model) return std::unexpected(model.error().message());
  DK_INFO("[transcriber] SenseVoice model loaded");
  return std::shared_ptr<SttClient>(
      std::make_shared<SenseVoiceCppEngine>(SenseVoiceCppClient{std::move(model.value()), threads}));
}

std::expected<std::shared_ptr<SttClient>, std::string> SenseVoiceSherpaClientBuilder::build() const {
  if (!model_path) return std::unexpected(std::string("Model path is required"));
  auto recognizer = sherpa::load_sense_voice(
      {.model = *model_path, .language = language, .use_itn = use_itn, .threads = threads},
      [&](const std::string& tokens) {
        DK_INFO("[transcriber] loading SenseVoice model: {}, tokens: {}", *model_path, tokens);
      });
  if (!recognizer) return std::unexpected(recognizer.error().message());
  DK_INFO("[transcriber] SenseVoice model loaded");
  SenseVoiceSherpaClient client;
  client.recognizer = std::move(recognizer.value());
  client.vad_threshold = vad.threshold;
  client.min_silence_duration = vad.min_silence_duration;
  client.min_speech_duration = vad.min_speech_duration;
  client.max_speech_duration = vad.max_speech_duration;
  return std::shared_ptr<SttClient>(std::make_shared<SenseVoiceSherpaEngine>(language, std::move(client)));
}

ClientLoader default_client_loader() {
  return [](SttClientType kind, const std::string& language, const std::string& model_path,
            int32_t threads) -> std::expected<std::shared_ptr<SttClient>, std::string> {
    if (kind == SttClientType::SenseVoiceCpp)
      return SenseVoiceCppClientBuilder{language, model_path, threads, true}.build();
    return SenseVoiceSherpaClientBuilder{language, model_path, std::nullopt, threads, VadSettings{}, true}.build();
  };
}

}  // namespace dk::transcriber
