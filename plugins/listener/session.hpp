// One dictation at a time: the plugin's managed state (the state machine behind one mutex), the
// operations that feed it events, and the per-session resources; the tasks a session runs are in
// session_tasks.hpp.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "plugins/listener/error.hpp"
#include "plugins/listener/fsm.hpp"
#include "plugins/listener/resampler.hpp"
#include "plugins/listener/session_config.hpp"
#include "plugins/listener/stt/stt_client_manager.hpp"
#include "plugins/listener/types.hpp"
#include "runtime/clock.hpp"
#include "runtime/mutex.hpp"
#include "runtime/pool.hpp"

namespace dk::listener {

// What a session needs from the world; the plugin gives the real one, tests give fakes.
// Thread safety: every member may be called from any session task.
class SessionEnv {
 public:
  virtual ~SessionEnv() = default;
  virtual runtime::Clock& clock() = 0;
  virtual runtime::ThreadPool& pool() = 0;
  virtual SessionEventSink& events() = 0;
  // The application data directory; empty when it cannot be determined.
  virtual std::filesystem::path app_data() = 0;
  virtual unsigned logical_processors() = 0;
  // A started microphone stream; null when there is none (after the caller-visible warnings, which
  // the capture task logs itself from `MicOpen`).
  struct MicOpen {
    enum class Outcome { Opened, NoDevice, StreamFailed } outcome;
    std::unique_ptr<SampleSource> source;
  };
  virtual MicOpen open_mic() = 0;
  // A started system-audio stream; null when it cannot be built or started.
  virtual std::unique_ptr<SampleSource> open_system_audio() = 0;
  virtual std::unique_ptr<OutputKeepAlive> silence() = 0;
  virtual Result<SttClient> get_or_create_client(const SttEngineConfig& config) = 0;
  virtual std::expected<std::unique_ptr<LiveStream>, std::string> create_live_stream(
      const SttClient& client, const std::string& language, runtime::mpsc::Receiver<float> samples) = 0;
};

// The plugin's managed state.
class ListenerState : public std::enable_shared_from_this<ListenerState> {
 public:
  explicit ListenerState(std::shared_ptr<SessionEnv> env);

  // The operations the commands call; each runs in an info-level span named after it.
  void start_session(const std::string& session_id, const SessionConfig& config);
  void stop_session();
  void pause_session();
  void resume_session();
  SessionState get_state();

  SessionEnv& env() { return *env_; }

 private:
  friend struct SessionRunner;
  void send(const FsmEvent& event);
  std::optional<Error> setup_resources(Session& session, const std::string& session_id);

  std::shared_ptr<SessionEnv> env_;
  runtime::AsyncMutex mutex_;
  SessionMachine machine_;
  uint64_t generation_ = 0;  // of the newest set-up; guards against a stale session's stop monitor
};

// Joins "models" and the file name; ModelFileNotExist / IoError as the session reports them. A name
// that is not a plain file name counts as a missing file.
Result<SttEngineConfig> build_stt_engine_config(const SessionConfig& config,
                                                const std::filesystem::path& app_data,
                                                unsigned logical_processors);

// A session id or model name that can name a file inside its folder: not empty, no "/", no NUL,
// not "." or "..".
bool is_plain_file_name(const std::string& name);

}  // namespace dk::listener
