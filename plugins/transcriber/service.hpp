// The work behind `transcribe`: the transcriber's own single cached engine (apart from the
// dictation's), the blocking job that finds or loads it, decodes the file, recognises it with
// progress reports and assembles the result, and `unload_model`.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plugins/transcriber/error.hpp"
#include "plugins/transcriber/types.hpp"
#include "runtime/mutex.hpp"

namespace dk::transcriber {

using CancelFlag = std::atomic<bool>;

// A loaded engine of either kind. Held by shared reference: the cache and every running job keep it
// alive; the engine is released with the last holder.
//
// Thread safety: `transcribe` may be called from several jobs at once; an engine is never fed by two
// of them at the same time (a second call waits for the first, or for each decode, as the kind needs).
class SttClient {
 public:
  virtual ~SttClient() = default;
  virtual SttClientType kind() const = 0;
  // Recognises the whole of `samples` (16 kHz mono) on the calling thread. `language` is the
  // request's; an engine that was created for one language keeps it. Failures are `Other`.
  virtual Result<std::vector<TranscriptionSegment>> transcribe(std::span<const float> samples,
                                                               const std::string& language,
                                                               const ProgressCallback& progress) = 0;
};

// The voice-activity settings of the sherpa engine: threshold, then durations in seconds.
struct VadSettings {
  float threshold = 0.3f;
  float min_silence_duration = 0.2f;
  float min_speech_duration = 0.2f;
  float max_speech_duration = 15.0f;
};

struct SenseVoiceCppClientBuilder {
  std::string language;
  std::optional<std::string> model_path;
  int32_t threads = 1;
  bool use_itn = true;

  // Loads the model. Errors: "Model path is required", or the model's own message.
  std::expected<std::shared_ptr<SttClient>, std::string> build() const;
};

struct SenseVoiceSherpaClientBuilder {
  std::string language;
  std::optional<std::string> model_path;
  std::optional<std::string> tokens;  // never consulted: the built-in token list is always used
  int32_t threads = 1;
  VadSettings vad;
  bool use_itn = true;

  // Writes the built-in token list and creates the recogniser. Errors: "Model path is required",
  // the token list's I/O error text, "Failed to create recognizer".
  std::expected<std::shared_ptr<SttClient>, std::string> build() const;
};

// Builds an engine of `kind` for a model file: the builders above, or a stand-in in tests.
using ClientLoader = std::function<std::expected<std::shared_ptr<SttClient>, std::string>(
    SttClientType kind, const std::string& language, const std::string& model_path, int32_t threads)>;
ClientLoader default_client_loader();

// The cache: empty, or one engine with the model file name and kind it was loaded for.
//
// Thread safety: none of its own; it lives behind the plugin's service lock.
class TranscriberService {
 public:
  explicit TranscriberService(ClientLoader loader = default_client_loader())
      : loader_(std::move(loader)) {}

  // The cached engine when its model file name and kind are the request's (the language is not
  // compared), else `load_client_internal`.
  Result<std::shared_ptr<SttClient>> client_for(const std::filesystem::path& models_dir,
                                                const TranscriptionOptions& options);
  // Loads the engine for the request and caches it in place of the old one, which is released only
  // once the new one is ready. A missing model file is `ModelNotLoaded`; a failed build is `Other`;
  // either leaves the cache as it was.
  Result<std::shared_ptr<SttClient>> load_client_internal(const std::filesystem::path& models_dir,
                                                          const TranscriptionOptions& options);
  // Empties the cache (logs "模型已卸载" when it held an engine). Running jobs keep their copy.
  void unload_model();

  bool loaded() const { return client_ != nullptr; }
  const std::optional<std::string>& model_filename() const { return model_filename_; }
  const std::optional<SttClientType>& client_type() const { return client_type_; }

 private:
  ClientLoader loader_;
  std::shared_ptr<SttClient> client_;
  std::optional<std::string> model_filename_;
  std::optional<SttClientType> client_type_;
};

using SharedService = std::shared_ptr<runtime::Mutex<TranscriberService>>;

// Takes the service lock (waiting while a job looks up or loads an engine) and empties the cache.
void unload_model(runtime::Mutex<TranscriberService>& service);

// Where a job's progress reports go: the plugin emits them as "transcription-event".
using ProgressSink = std::function<void(const TranscriptionProgress& progress)>;

// `emit_progress` of one job: turns fractions into whole percentages and reports each percentage
// once, in order; does nothing once the job's cancel flag is set. Used on the job's thread only.
class ProgressReporter {
 public:
  ProgressReporter(std::string id, std::shared_ptr<const CancelFlag> cancel, ProgressSink sink)
      : id_(std::move(id)), cancel_(std::move(cancel)), sink_(std::move(sink)) {}
  void operator()(const std::string& text, const std::vector<TranscriptionSegment>& segments,
                  float fraction);

 private:
  std::string id_;
  std::shared_ptr<const CancelFlag> cancel_;
  ProgressSink sink_;
  int32_t last_ = -1;  // no percentage equals it
};

// fraction × 100 rounded half away from zero, limited to 0..100 (not-a-number gives 0).
int32_t percent_of(float fraction);

// Decodes `path`, recognises it with `client` and assembles the result.
Result<TranscriptionResult> process_audio(const ProgressSink& sink, const std::string& id,
                                          const std::string& path, SttClient& client,
                                          const TranscriptionOptions& options,
                                          const std::shared_ptr<const CancelFlag>& cancel);

// One `transcribe` request, run on a blocking-pool thread: finds or loads the engine under the
// service lock, then `process_audio` without it.
Result<TranscriptionResult> transcribe_job(const ProgressSink& sink, const std::filesystem::path& models_dir,
                                           runtime::Mutex<TranscriberService>& service,
                                           const std::string& id, const std::string& path,
                                           const TranscriptionOptions& options,
                                           const std::shared_ptr<const CancelFlag>& cancel);

// Logical processors online × 0.5, rounded up.
int32_t recognition_threads();

}  // namespace dk::transcriber
