#include "plugins/listener/stt/stt_client_manager.hpp"

#include "libs/tracing-config/debug.hpp"
#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::listener");

namespace dk::listener {

std::string debug_repr(const SttEngineConfig& c) {
  debug::Record record("SttEngineConfig");
  visit_fields(c, record);
  return record.finish();
}

std::expected<SttClient, std::string> create_cpp_client(SessionEventSink* events,
                                                        const SttEngineConfig& config) {
  SenseVoiceCppClientBuilder builder{config.language, config.model_path, config.threads, true,
                                     config.use_vad};
  auto client = builder.build(events);
  if (!client) return std::unexpected(client.error());
  return SttClient(std::move(client.value()));
}

std::expected<SttClient, std::string> create_sherpa_client(SessionEventSink* events,
                                                           const SttEngineConfig& config) {
  // The sherpa stream always segments with its detector: `use_vad` plays no part here.
  SenseVoiceSherpaClientBuilder builder;
  builder.language = config.language;
  builder.model_path = config.model_path;
  builder.threads = config.threads;
  builder.vad_threshold = 0.3f;
  builder.min_silence_duration = 0.2f;
  builder.min_speech_duration = 0.2f;
  builder.max_speech_duration = 15.0f;
  builder.use_itn = true;
  auto client = builder.build(events);
  if (!client) return std::unexpected(client.error());
  return SttClient(std::move(client.value()));
}

SttClientManager& SttClientManager::instance() {
  static SttClientManager* manager = [] {
    DK_INFO("[listener] initialize global stt client manager");
    return new SttClientManager();  // lives for the whole process
  }();
  return *manager;
}

Result<SttClient> SttClientManager::get_or_create_client(
    const SttEngineConfig& config, SessionEventSink* events) {
  return instance().get_or_create(config, events);
}

Result<SttClient> SttClientManager::get_or_create(const SttEngineConfig& config,
                                                  SessionEventSink* events) {
  {
    std::shared_lock read(lock_);
    if (slot_ && slot_->config == config) {
      DK_INFO("[listener] reuse cached {} client", debug_repr(config.client_type));
      return SttClient(slot_->client);
    }
  }
  DK_INFO("[listener] create new {} client: {}", debug_repr(config.client_type), debug_repr(config));
  auto built = config.client_type == SttClientType::SenseVoiceCpp ? create_cpp_client(events, config)
                                                                   : create_sherpa_client(events, config);
  if (!built) return std::unexpected(Error::other(built.error()));
  {
    std::unique_lock write(lock_);
    slot_ = CachedSttClient{config, built.value()};  // the client replaced here goes with its last copy
  }
  return std::move(built.value());
}

std::expected<std::unique_ptr<LiveStream>, std::string> create_live_stream(
    const SttClient& client, const std::string& language, runtime::mpsc::Receiver<float> source) {
  if (const auto* cpp = std::get_if<SenseVoiceCppClient>(&client)) {
    auto stream = SenseVoiceCppStream::create(*cpp, language, std::move(source));
    if (!stream) return std::unexpected(stream.error());
    return std::unique_ptr<LiveStream>(std::move(stream.value()));
  }
  auto stream =
      SenseVoiceSherpaStream::create(std::get<SenseVoiceSherpaClient>(client), std::move(source));
  if (!stream) return std::unexpected(stream.error());
  return std::unique_ptr<LiveStream>(std::move(stream.value()));
}

}  // namespace dk::listener
