#include "plugins/transcriber/service.hpp"

#include <unistd.h>

#include <cmath>
#include <system_error>

#include "libs/text/join.hpp"
#include "libs/tracing-config/debug.hpp"
#include "libs/tracing-config/log.hpp"
#include "plugins/transcriber/decode.hpp"

DK_LOG_TARGET("dorrinkale::transcriber");

namespace dk::transcriber {
namespace {

// A model file name must name a file inside the models directory.
bool is_plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

int32_t recognition_threads() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  const float processors = online > 0 ? static_cast<float>(online) : 1.0f;
  return saturate_i32(std::ceil(processors * 0.5f));
}

int32_t percent_of(float fraction) {
  const int32_t p = saturate_i32(std::round(fraction * 100.0f));  // std::round: halves away from zero
  return p < 1 ? 0 : p > 100 ? 100 : p;
}

// --- the cache ------------------------------------------------------------------------------------

Result<std::shared_ptr<SttClient>> TranscriberService::client_for(const std::filesystem::path& models_dir,
                                                                  const TranscriptionOptions& options) {
  if (client_ && model_filename_ == options.model_filename && client_type_ == options.client_type)
    return client_;
  return load_client_internal(models_dir, options);
}

Result<std::shared_ptr<SttClient>> TranscriberService::load_client_internal(
    const std::filesystem::path& models_dir, const TranscriptionOptions& options) {
  const int32_t threads = recognition_threads();
  const std::filesystem::path path = models_dir / options.model_filename;
  DK_INFO("[transcriber] loading model: {}, type: {}, lang: {}, threads: {}", debug::quote(path.string()),
          debug_repr(options.client_type), options.lang, threads);
  std::error_code unreachable;
  if (!is_plain_file_name(options.model_filename) ||
      std::filesystem::status(path, unreachable).type() == std::filesystem::file_type::not_found || unreachable)
    return std::unexpected(Error::model_not_loaded());
  auto built = loader_(options.client_type, options.lang, path.string(), threads);
  if (!built) {
    return std::unexpected(Error::other("[transcriber] failed to create SenseVoice client: " + built.error()));
  }
  // The new engine is complete; only now is the old one let go.
  client_ = std::move(built.value());
  model_filename_ = options.model_filename;
  client_type_ = options.client_type;
  return client_;
}

void TranscriberService::unload_model() {
  if (!client_) return;
  client_.reset();
  model_filename_.reset();
  client_type_.reset();
  DK_INFO("模型已卸载");
}

void unload_model(runtime::Mutex<TranscriberService>& service) { service.lock()->unload_model(); }

// --- one job --------------------------------------------------------------------------------------

void ProgressReporter::operator()(const std::string& text, const std::vector<TranscriptionSegment>& segments,
                                  float fraction) {
  if (cancel_->load()) return;
  const int32_t p = percent_of(fraction);
  if (p == last_) return;
  last_ = p;
  try {
    sink_(TranscriptionProgress{id_, p, text, segments, false});
  } catch (const std::exception& e) {
    DK_DEBUG("[transcriber] progress not sent: {}", e.what());
  }
}

Result<TranscriptionResult> process_audio(const ProgressSink& sink, const std::string& id,
                                          const std::string& path, SttClient& client,
                                          const TranscriptionOptions& options,
                                          const std::shared_ptr<const CancelFlag>& cancel) {
  auto samples = decode_audio_file(path, *cancel);
  if (!samples) return std::unexpected(samples.error());
  const std::size_t n = samples.value().size();
  ProgressReporter reporter(id, cancel, sink);
  auto segments = client.transcribe(samples.value(), options.lang, std::ref(reporter));
  if (!segments) return std::unexpected(segments.error());
  TranscriptionResult result{id, {}, duration_ms_of(n), std::move(segments.value())};
  for (const auto& s : result.segments) text::append_joined(result.text, s.text);
  return result;
}

Result<TranscriptionResult> transcribe_job(const ProgressSink& sink, const std::filesystem::path& models_dir,
                                           runtime::Mutex<TranscriberService>& service,
                                           const std::string& id, const std::string& path,
                                           const TranscriptionOptions& options,
                                           const std::shared_ptr<const CancelFlag>& cancel) {
  std::shared_ptr<SttClient> client;
  {
    auto locked = service.lock();
    auto found = locked->client_for(models_dir, options);
    if (!found) return std::unexpected(found.error());
    client = std::move(found.value());
  }
  return process_audio(sink, id, path, *client, options, cancel);
}

}  // namespace dk::transcriber
