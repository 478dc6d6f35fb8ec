// The engine configuration, a loaded client of either engine, and the process-wide single-slot
// client cache: a dictation started with an unchanged configuration reuses the loaded engine.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <variant>

#include "plugins/listener/error.hpp"
#include "plugins/listener/stt/live_stream.hpp"
#include "plugins/listener/stt/stt_client_sensevoice_cpp.hpp"
#include "plugins/listener/stt/stt_client_sensevoice_sherpa.hpp"
#include "plugins/listener/types.hpp"
#include "runtime/mpsc.hpp"

namespace dk::listener {

// What a session asks for. Equal when all five fields are equal (texts byte for byte).
struct SttEngineConfig {
  std::string model_path;
  std::string language;  // "auto" when the page gives none
  int32_t threads = 1;
  bool use_vad = false;
  SttClientType client_type = SttClientType::SenseVoiceCpp;

  bool operator==(const SttEngineConfig&) const = default;
};

// The fields in declared order, for the debug form: `visitor.field(name, member)` for each.
template <class Config, class Visitor>
  requires std::same_as<std::remove_const_t<Config>, SttEngineConfig>
void visit_fields(Config& c, Visitor& visitor) {
  visitor.field("model_path", c.model_path);
  visitor.field("language", c.language);
  visitor.field("threads", c.threads);
  visitor.field("use_vad", c.use_vad);
  visitor.field("client_type", c.client_type);
}

// SttEngineConfig { model_path: "...", language: "...", threads: 4, use_vad: false, client_type: ... }
std::string debug_repr(const SttEngineConfig& config);

// A loaded engine. Copies share the engine, which is released with the last copy.
using SttClient = std::variant<SenseVoiceCppClient, SenseVoiceSherpaClient>;

struct CachedSttClient {
  SttEngineConfig config;
  SttClient client;
};

// Fill a builder from the configuration and build; the error is the build error's display text.
std::expected<SttClient, std::string> create_cpp_client(SessionEventSink* events,
                                                        const SttEngineConfig& config);
std::expected<SttClient, std::string> create_sherpa_client(SessionEventSink* events,
                                                           const SttEngineConfig& config);

// One slot, filled by the first successful build and only ever replaced afterwards.
//
// Thread safety: any thread. The lock is held only to compare and copy, or to replace; never while an
// engine loads, so two callers that miss together both build and the later replacement stays.
class SttClientManager {
 public:
  SttClientManager() = default;
  SttClientManager(const SttClientManager&) = delete;
  SttClientManager& operator=(const SttClientManager&) = delete;

  // The process-wide manager, created on first use.
  static SttClientManager& instance();

  // The cached client when its configuration equals `config`, else a newly built one, which then
  // replaces the cached one. A failed build leaves the slot as it was and gives `Other`. Engine
  // events go to `events` (may be null).
  static Result<SttClient> get_or_create_client(const SttEngineConfig& config,
                                                SessionEventSink* events);
  // The same on this manager.
  Result<SttClient> get_or_create(const SttEngineConfig& config,
                                  SessionEventSink* events);

 private:
  std::shared_mutex lock_;
  std::optional<CachedSttClient> slot_;
};

// The live stream for a client: SenseVoiceCppStream with `language`, or SenseVoiceSherpaStream (whose
// recogniser keeps the language it was built with). The error is the creation error's text.
std::expected<std::unique_ptr<LiveStream>, std::string> create_live_stream(
    const SttClient& client, const std::string& language, runtime::mpsc::Receiver<float> source);

}  // namespace dk::listener
