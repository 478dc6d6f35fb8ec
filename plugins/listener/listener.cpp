#include "plugins/listener/listener.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/app.hpp"
#include "libs/audio/audio.hpp"
#include "libs/audio/device.hpp"
#include "libs/audio/speaker.hpp"
#include "libs/tracing-config/debug.hpp"
#include "libs/tracing-config/log.hpp"
#include "plugins/permissions/permission_helpers.hpp"
#include "runtime/notifier.hpp"

extern char** environ;

namespace dk::listener {

DK_LOG_TARGET("dorrinkale::listener::commands");

using framework::Invocation;
using framework::Json;
using framework::Reply;
using namespace std::chrono_literals;

SttClientType read_json(const Json& value, framework::Tag<SttClientType>) {
  return static_cast<SttClientType>(framework::read_unit_variant(value, {"sense_voice_cpp", "sense_voice_sherpa"}));
}

SessionConfig read_json(const Json& value, framework::Tag<SessionConfig>) {
  SessionConfig c;
  framework::RecordReader reader("SessionConfig");
  reader.refuse_repeats();
  visit_fields(c, reader);
  reader.read(value);
  return c;
}

namespace {

// A started device stream seen as the resampler's source.
class StreamSource final : public SampleSource {
 public:
  explicit StreamSource(audio::AudioStream stream) : stream_(std::move(stream)) {}
  Pull next_sample() override {
    auto p = stream_.poll_next(waker_);
    switch (p.state) {
      case audio::SamplePoll::State::Ready: return {Pull::Sample, p.sample};
      case audio::SamplePoll::State::Pending: return {Pull::Pending, 0.0f};
      case audio::SamplePoll::State::Ended: return {Pull::Ended, 0.0f};
    }
    return {Pull::Ended, 0.0f};
  }
  uint32_t sample_rate() const override { return stream_.sample_rate(); }
  void set_waker(runtime::Waker waker) override { waker_ = std::move(waker); }

 private:
  audio::AudioStream stream_;
  runtime::Waker waker_;
};

class SilentOutput final : public OutputKeepAlive {
 public:
  explicit SilentOutput(audio::AudioOutput output) : output_(std::move(output)) {}
  void stop() override { output_.signal(); }

 private:
  audio::AudioOutput output_;
};

class AppEmitter final : public SessionEventSink {
 public:
  explicit AppEmitter(framework::App& app) : app_(app) {}
  std::optional<std::string> emit(const SessionEvent& event) override {
    try {
      app_.emit_plugin_event("listener", "session-event", to_json(event));
      return std::nullopt;
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  }

 private:
  framework::App& app_;
};

std::optional<audio::AudioStream> start_system_audio() {
  auto input = audio::SpeakerInput::create();
  if (!input) {
    DK_WARN("[listener] system audio unavailable: {}", input.error().message);
    return std::nullopt;
  }
  audio::AudioInput source(std::move(input).value());
  auto stream = source.stream();
  if (!stream) {
    DK_WARN("[listener] system audio could not start: {}", stream.error().message);
    return std::nullopt;
  }
  return std::move(stream).value();
}

class AppEnv final : public SessionEnv {
 public:
  explicit AppEnv(framework::App& app) : app_(app), events_(app) {}
  runtime::Clock& clock() override { return app_.runtime().clock(); }
  runtime::ThreadPool& pool() override { return app_.runtime().workers(); }
  SessionEventSink& events() override { return events_; }
  std::filesystem::path app_data() override { return app_.paths().app_data(); }
  unsigned logical_processors() override {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1;
  }
  MicOpen open_mic() override {
    auto mic = audio::AudioInput::try_from_mic();
    if (!mic) return {MicOpen::Outcome::NoDevice, nullptr};
    auto stream = mic->try_stream();
    if (!stream) return {MicOpen::Outcome::StreamFailed, nullptr};
    return {MicOpen::Outcome::Opened, std::make_unique<StreamSource>(std::move(*stream))};
  }
  std::unique_ptr<SampleSource> open_system_audio() override {
    auto stream = start_system_audio();
    if (!stream) return nullptr;
    return std::make_unique<StreamSource>(std::move(*stream));
  }
  std::unique_ptr<OutputKeepAlive> silence() override {
    return std::make_unique<SilentOutput>(audio::AudioOutput::silence());
  }
  Result<SttClient> get_or_create_client(const SttEngineConfig& config) override {
    return SttClientManager::get_or_create_client(config, &events_);
  }
  std::expected<std::unique_ptr<LiveStream>, std::string> create_live_stream(
      const SttClient& client, const std::string& language, runtime::mpsc::Receiver<float> samples) override {
    return dk::listener::create_live_stream(client, language, std::move(samples));
  }

 private:
  framework::App& app_;
  AppEmitter events_;
};

// Runs `program` with one argument, inheriting the standard streams, and waits for it. The exit
// status is not looked at; failing to start or wait is an I/O error.
std::optional<Error> run_and_wait(const char* program, const std::string& argument) {
  std::vector<char*> argv = {const_cast<char*>(program), const_cast<char*>(argument.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program, nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return Error::io(std::strerror(rc));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error::io(std::strerror(errno));
  }
  return std::nullopt;
}

constexpr const char* kMicrophonePane = "x-apple.systempreferences:zid.apple.preference.security?Privacy_Microphone";
constexpr const char* kAudioCapturePane =
    "x-apple.systempreferences:zid.apple.preference.security?Privacy_AudioCapture";
// The Linux opener that stands in for the system's `open`.
constexpr const char* kOpener = "xdg-open";
// How long `request_system_audio_access` waits for the first captured sample.
constexpr auto kAccessProbeLimit = 5s;

Reply fail(const Error& e) { return Reply::error(e.display()); }

std::optional<Error> request_system_audio_access() {
  log::Span span("request_system_audio_access");
  audio::AudioOutput output = audio::AudioOutput::silence();
  auto stream = start_system_audio();
  if (!stream) {
    output.signal();
    return Error::other("system audio capture could not be started");
  }
  runtime::Notifier notifier;
  auto deadline = runtime::system_clock().now() + kAccessProbeLimit;
  for (;;) {
    auto p = stream->poll_next(notifier.waker());
    if (p.state != audio::SamplePoll::State::Pending) break;
    if (notifier.wait_until(deadline) != runtime::Wake::Notified) break;
  }
  output.signal();
  return std::nullopt;
}

}  // namespace

std::shared_ptr<SessionEnv> make_app_env(framework::App& app) { return std::make_shared<AppEnv>(app); }

std::optional<Error> stop_and_wait(ListenerState& state, runtime::Clock& clock) {
  DK_INFO("[listener] stop_session command started");
  auto current = state.get_state();
  DK_INFO("[listener] stop_session current state: {}", debug_repr(current));
  if (current == SessionState::Inactive) {
    DK_INFO("[listener] stop_session already inactive, no need to stop");
    return std::nullopt;
  }
  state.stop_session();
  DK_INFO("[listener] stop_session trigger stop, start polling to wait for state to become Inactive");
  int32_t attempts = 0;
  const int32_t limit = 300;
  for (;;) {
    clock.sleep_for(100ms);
    current = state.get_state();
    switch (current) {
      case SessionState::Stopping:
        ++attempts;
        if (attempts >= limit) {
          DK_ERROR("[listener] stop_session wait timeout (30 seconds), current state: Stopping");
          return Error::of(Error::Kind::StopSessionFailed);
        }
        if (attempts % 10 == 0) DK_DEBUG("[listener] stop_session waiting... waiting for {} seconds", attempts / 10);
        break;
      case SessionState::Inactive:
        DK_INFO("[listener] stop_session success, attempts: {}, time: {} ms", attempts, attempts * 100);
        return std::nullopt;
      default:
        DK_ERROR("[listener] stop_session unexpected state: {}", debug_repr(current));
        return Error::of(Error::Kind::StopSessionFailed);
    }
  }
}

framework::Plugin init_with(std::function<std::shared_ptr<SessionEnv>(framework::App&)> make_env) {
  auto state_of = [](Invocation& inv) -> ListenerState& { return inv.app().state<ListenerState>(); };
  auto after = [state_of](SessionState wanted, Error::Kind failure) {
    return [state_of, wanted, failure](Invocation& inv, void (ListenerState::*op)()) -> Reply {
      auto& state = state_of(inv);
      (state.*op)();
      if (state.get_state() != wanted) return fail(Error::of(failure));
      return nullptr;
    };
  };
  auto pause_check = after(SessionState::RunningPaused, Error::Kind::PauseSessionFailed);
  auto resume_check = after(SessionState::RunningActive, Error::Kind::ResumeSessionFailed);

  return framework::Plugin("listener")
      .event("session-event")
      .setup([make_env](framework::App& app) {
        app.manage<ListenerState>(std::make_shared<ListenerState>(make_env(app)));
      })
      .cmd("load_model",
           [state_of](Invocation& inv) -> Reply {
             auto config = inv.args().get<SessionConfig>("config");
             auto& env = state_of(inv).env();
             auto engine = build_stt_engine_config(config, env.app_data(), env.logical_processors());
             if (!engine) return fail(engine.error());
             DK_INFO("[listener] load model => {}", debug_repr(engine.value()));
             auto client = env.get_or_create_client(engine.value());
             if (!client) return fail(client.error());
             return nullptr;
           })
      .cmd("start_session",
           [state_of](Invocation& inv) -> Reply {
             auto id = inv.args().get<std::string>("sessionId");
             auto config = inv.args().get<SessionConfig>("config");
             auto& state = state_of(inv);
             state.start_session(id, config);
             if (state.get_state() != SessionState::RunningActive) return fail(Error::of(Error::Kind::StartSessionFailed));
             return nullptr;
           })
      .cmd("stop_session",
           [state_of](Invocation& inv) -> Reply {
             auto& state = state_of(inv);
             if (auto error = stop_and_wait(state, state.env().clock())) return fail(*error);
             return nullptr;
           })
      .cmd("pause_session",
           [pause_check](Invocation& inv) { return pause_check(inv, &ListenerState::pause_session); })
      .cmd("resume_session",
           [resume_check](Invocation& inv) { return resume_check(inv, &ListenerState::resume_session); })
      .cmd("get_state",
           [state_of](Invocation& inv) -> Reply { return std::string(to_json_name(state_of(inv).get_state())); })
      .cmd("list_microphone_devices",
           [](Invocation&) -> Reply {
             auto devices = audio::pulse_backend()->devices();
             if (!devices) return fail(Error::device_list(devices.error().message));
             std::vector<std::string> names;
             for (const auto& d : devices.value()) {
               if (d.has_input && !d.name.empty()) names.push_back(d.name);
             }
             return names;
           })
      .cmd("check_microphone_access", [](Invocation&) -> Reply { return audio::has_microphone_device(); })
      .cmd("request_microphone_access", [](Invocation&) -> Reply { return nullptr; })
      .cmd("check_system_audio_access", [](Invocation&) -> Reply { return permissions::audio_capture_permission_granted(); })
      .cmd("request_system_audio_access",
           [](Invocation&) -> Reply {
             if (auto error = request_system_audio_access()) return fail(*error);
             return nullptr;
           })
      .cmd("open_microphone_access_settings",
           [](Invocation&) -> Reply {
             if (auto error = run_and_wait(kOpener, kMicrophonePane)) return fail(*error);
             return nullptr;
           })
      .cmd("open_system_audio_access_settings", [](Invocation&) -> Reply {
        if (auto error = run_and_wait(kOpener, kAudioCapturePane)) return fail(*error);
        return nullptr;
      });
}

framework::Plugin init() { return init_with(make_app_env); }

}  // namespace dk::listener
