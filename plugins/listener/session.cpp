#include "plugins/listener/session.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <system_error>

#include "libs/tracing-config/debug.hpp"
#include "libs/tracing-config/log.hpp"
#include "plugins/listener/session_tasks.hpp"

namespace dk::listener {

DK_LOG_TARGET("dorrinkale::listener");

namespace {

using runtime::RecvStatus;

// Ten minutes of 16 kHz samples between capture and recognition: a slow decoder holds up the
// capture only once it is that far behind.
constexpr std::size_t kSampleChannelCapacity = 10 * 60 * 16'000;

struct WatchPublisher final : StatePublisher {
  explicit WatchPublisher(runtime::watch::Sender<SessionState> tx) : tx(std::move(tx)) {}
  void publish(SessionState state) override { tx.send(state); }
  runtime::watch::Sender<SessionState> tx;
};

struct BroadcastStop final : StopSender {
  explicit BroadcastStop(StopTx tx) : tx(std::move(tx)) {}
  void send() override { tx.send(StopSignalMsg{}); }
  StopTx tx;
};

// The session's tasks. Dropping the set asks every task still running to stop.
struct TaskSet final : SessionTasks {
  ~TaskSet() override {
    for (auto& h : handles) h.abort();
  }
  int abort_and_join() override {
    for (auto& h : handles) h.abort();
    int joined = 0;
    for (auto& h : handles) {
      h.wait();
      ++joined;
    }
    handles.clear();
    return joined;
  }
  std::vector<runtime::JoinHandle<void>> handles;
};

}  // namespace

bool is_plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

Result<SttEngineConfig> build_stt_engine_config(const SessionConfig& config,
                                                const std::filesystem::path& app_data,
                                                unsigned logical_processors) {
  if (!config.model_filename || config.model_filename->empty()) {
    return std::unexpected(Error::model_file_not_exist("model filename not defined"));
  }
  if (app_data.empty()) return std::unexpected(Error::other("application data directory not found"));
  auto path = app_data / "models" / *config.model_filename;
  std::string path_text = path.string();
  if (!is_plain_file_name(*config.model_filename)) return std::unexpected(Error::model_file_not_exist(path_text));
  std::error_code ec;
  bool exists = std::filesystem::exists(path, ec);
  if (ec) return std::unexpected(Error::io(ec.message()));
  if (!exists) return std::unexpected(Error::model_file_not_exist(path_text));
  SttEngineConfig out;
  out.model_path = path_text;
  out.language = config.language.value_or("auto");
  float half = std::ceil(static_cast<float>(logical_processors == 0 ? 1 : logical_processors) * 0.5f);
  // The largest float below 2^31: anything at or above it saturates, as a float-to-int cast should.
  constexpr float kLargestInt32Float = 2147483520.0f;
  out.threads = half >= kLargestInt32Float ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(half);
  out.use_vad = config.use_vad;
  out.client_type = config.client_type;
  return out;
}

struct SessionRunner {
  static void stop_monitor_task(std::weak_ptr<ListenerState> weak, runtime::mpsc::Receiver<DoneMsg> done,
                                uint64_t generation) {
    DK_INFO("[listener] task: stop monitor task started");
    if (done.recv().status() != RecvStatus::Value) return;
    DK_INFO("[listener] task: stt completed signal received, triggering InternalStop");
    auto state = weak.lock();
    if (!state) return;
    if (!state->mutex_.lock(runtime::this_task::stop_token())) return;
    std::lock_guard guard(state->mutex_, std::adopt_lock);
    // A later session has started meanwhile: this ending is not its own.
    if (state->generation_ != generation) return;
    state->machine_.handle(FsmEvent::of(FsmEvent::Kind::InternalStop));
  }
};

ListenerState::ListenerState(std::shared_ptr<SessionEnv> env)
    : env_(std::move(env)),
      mutex_(env_->clock()),
      machine_(SessionMachine::Hooks{
          [this](Session& s, const std::string& id) { return setup_resources(s, id); },
          [this](const SessionEvent& e) { return env_->events().emit(e); },
          [this](std::unique_ptr<SessionTasks> tasks) {
            env_->pool().spawn([tasks = std::move(tasks)]() mutable { task_cleanup(std::move(tasks)); });
          }}) {}

void ListenerState::send(const FsmEvent& event) {
  std::lock_guard guard(mutex_);
  machine_.handle(event);
}

void ListenerState::start_session(const std::string& session_id, const SessionConfig& config) {
  log::Span span("start_session");
  DK_INFO("[listener] start session: {}", session_id);
  send(FsmEvent::start(session_id, config));
}

void ListenerState::stop_session() {
  log::Span span("stop_session");
  send(FsmEvent::of(FsmEvent::Kind::Stop));
}

void ListenerState::pause_session() {
  log::Span span("pause_session");
  send(FsmEvent::of(FsmEvent::Kind::Pause));
}

void ListenerState::resume_session() {
  log::Span span("resume_session");
  send(FsmEvent::of(FsmEvent::Kind::Resume));
}

SessionState ListenerState::get_state() {
  log::Span span("get_state");
  std::lock_guard guard(mutex_);
  return machine_.state();
}

std::optional<Error> ListenerState::setup_resources(Session& session, const std::string& session_id) {
  session.session_id = session_id;
  if (!session.config) return Error::other("Session configuration not found");
  const SessionConfig config = *session.config;
  DK_INFO("[listener] setup resources: {}", debug::repr(config));

  auto [state_tx, state_rx] = runtime::watch::channel<SessionState>(SessionState::RunningActive, env_->clock());
  session.state_tx = std::make_unique<WatchPublisher>(std::move(state_tx));
  auto [done_tx, done_rx] = runtime::mpsc::bounded<DoneMsg>(1, env_->clock());
  auto [stop_tx, first_stop_rx] = runtime::broadcast::channel<StopSignalMsg>(1, env_->clock());
  first_stop_rx.reset();
  StopTx stop_sender = stop_tx;  // set-up's own copy, for the subscriptions below
  session.stop_tx = std::make_unique<BroadcastStop>(std::move(stop_tx));

  auto engine = build_stt_engine_config(config, env_->app_data(), env_->logical_processors());
  if (!engine) return engine.error();
  DK_INFO("[listener] setup stt client: {}", debug_repr(engine.value()));
  auto client = env_->get_or_create_client(engine.value());
  if (!client) return client.error();

  auto [sample_tx, sample_rx] = runtime::mpsc::bounded<float>(kSampleChannelCapacity, env_->clock());
  session.output_keep_alive.reset();
  session.output_keep_alive = env_->silence();

  auto tasks = std::make_unique<TaskSet>();
  auto& pool = env_->pool();
  tasks->handles.push_back(pool.spawn([env = env_, mic = config.record_mic, sys = config.record_system,
                                       stop = stop_sender.subscribe(), state = StateRx(state_rx),
                                       samples = SampleTx(sample_tx)]() mutable {
    audio_capture_task(env, mic, sys, std::move(stop), std::move(state), std::move(samples));
  }));
  if (config.save_audio) {
    auto dir = env_->app_data().empty() ? std::filesystem::path() : env_->app_data() / "recordings";
    std::error_code ec;
    if (dir.empty() || !is_plain_file_name(session_id)) {
      DK_WARN("[listener] not recording: session id {} is not a plain file name", debug::repr(session_id));
    } else if (std::filesystem::create_directories(dir, ec); ec) {
      DK_WARN("[listener] not recording: cannot create {}: {}", dir.string(), ec.message());
    } else {
      tasks->handles.push_back(pool.spawn([env = env_, path = dir / (session_id + ".wav"), id = session_id,
                                           stop = stop_sender.subscribe(), mic = config.record_mic,
                                           sys = config.record_system]() mutable {
        wav_recording_task(env, std::move(path), std::move(id), std::move(stop), mic, sys);
      }));
    }
  }
  tasks->handles.push_back(pool.spawn([env = env_, language = config.language.value_or("auto"),
                                       samples = std::move(sample_rx), client = std::move(client.value()),
                                       done = std::move(done_tx), stop = stop_sender.subscribe()]() mutable {
    stt_task(env, std::move(language), std::move(samples), std::move(client), std::move(done), std::move(stop));
  }));
  const uint64_t generation = ++generation_;
  tasks->handles.push_back(
      pool.spawn([weak = weak_from_this(), done = std::move(done_rx), generation]() mutable {
        SessionRunner::stop_monitor_task(std::move(weak), std::move(done), generation);
      }));
  session.tasks = std::move(tasks);
  return std::nullopt;
}

}  // namespace dk::listener
