#include "plugins/listener/session.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <system_error>

#include "libs/tracing-config/debug.hpp"
#include "libs/tracing-config/log.hpp"
#include "plugins/listener/wav_writer.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/mpsc.hpp"
#include "runtime/watch.hpp"

namespace dk::listener {

DK_LOG_TARGET("dorrinkale::listener");

namespace {

using runtime::RecvStatus;
using runtime::SendStatus;
using runtime::Wake;
using namespace std::chrono_literals;

struct StopSignalMsg {};
using StopRx = runtime::broadcast::Receiver<StopSignalMsg>;
using StopTx = runtime::broadcast::Sender<StopSignalMsg>;
using StateRx = runtime::watch::Receiver<SessionState>;
using SampleTx = runtime::mpsc::Sender<float>;
using SampleRx = runtime::mpsc::Receiver<float>;
struct DoneMsg {};

// Ten minutes of 16 kHz samples between capture and recognition: a slow decoder holds up the
// capture only once it is that far behind.
constexpr std::size_t kSampleChannelCapacity = 10 * 60 * 16'000;
constexpr uint32_t kCaptureRate = 16000;
constexpr auto kLevelInterval = 100ms;
constexpr auto kDrainTurn = 100ms;
constexpr auto kDrainLimit = 10s;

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

struct KeepAlive;

// Why waiting for a chunk ended.
enum class ChunkWait { Chunk, End, Stop, Aborted };

// The next chunk of `reader`, or the stop signal (any outcome of the receive but "nothing yet").
ChunkWait wait_chunk(LinearResampler& reader, StopRx& stop, runtime::Notifier& notifier, std::vector<float>& out) {
  for (;;) {
    auto chunk = reader.next_chunk();
    if (chunk.kind == ChunkResult::Chunk) {
      out = std::move(chunk.samples);
      return ChunkWait::Chunk;
    }
    if (chunk.kind == ChunkResult::End) return ChunkWait::End;
    if (stop.try_recv().status() != RecvStatus::Empty) return ChunkWait::Stop;
    if (notifier.wait() == Wake::Stopped) return ChunkWait::Aborted;
  }
}

// A stop signal already waiting; an empty or closed subscription is not one.
bool stop_waiting(StopRx& stop) {
  auto r = stop.try_recv();
  return r.status() == RecvStatus::Value || r.status() == RecvStatus::Lagged;
}

std::unique_ptr<LinearResampler> make_reader(std::unique_ptr<SampleSource>& source, uint32_t rate,
                                             runtime::Notifier& notifier) {
  if (!source) return nullptr;
  source->set_waker(notifier.waker());
  return std::make_unique<LinearResampler>(*source, rate);
}

// ---------------------------------------------------------------------------------------------
// Capture: microphone and system audio to 16 kHz, levels, mix into the sample channel.

void audio_capture_task(std::shared_ptr<SessionEnv> env, bool record_mic, bool record_system, StopRx stop,
                        StateRx state, SampleTx samples) {
  DK_INFO("[listener] task: audio capture task started, mic: {}, system: {}", record_mic, record_system);
  runtime::Notifier notifier(env->clock());
  stop.attach(notifier);
  std::unique_ptr<SampleSource> mic_source, system_source;
  if (record_mic) {
    auto opened = env->open_mic();
    switch (opened.outcome) {
      case SessionEnv::MicOpen::Outcome::NoDevice:
        DK_WARN("[listener] task: microphone not available");
        break;
      case SessionEnv::MicOpen::Outcome::StreamFailed:
        DK_WARN("[listener] task: microphone stream creation failed");
        break;
      case SessionEnv::MicOpen::Outcome::Opened:
        DK_INFO("[listener] task: microphone available");
        mic_source = std::move(opened.source);
        break;
    }
  }
  if (record_system) {
    system_source = env->open_system_audio();
    if (system_source) {
      DK_INFO("[listener] task: speaker original sample rate: {} Hz", system_source->sample_rate());
    } else {
      DK_WARN("[listener] task: system audio capture could not be started, recording without it");
    }
  }
  auto mic = make_reader(mic_source, kCaptureRate, notifier);
  auto speaker = make_reader(system_source, kCaptureRate, notifier);

  auto& clock = env->clock();
  auto last_report = clock.now();
  auto turn_start = last_report;
  uint64_t total = 0;
  const std::vector<float> zeros(LinearResampler::kChunkSize, 0.0f);
  std::vector<float> mic_chunk, speaker_chunk;

  auto read = [&](std::unique_ptr<LinearResampler>& reader, std::vector<float>& chunk, const char* stop_line,
                  const char* end_line, bool& live) -> ChunkWait {
    live = false;
    if (!reader) {
      chunk = zeros;
      return ChunkWait::Chunk;
    }
    auto r = wait_chunk(*reader, stop, notifier, chunk);
    if (r == ChunkWait::Stop) DK_INFO("{}", stop_line);
    if (r == ChunkWait::End) {
      DK_WARN("{}", end_line);
      chunk = zeros;
      return ChunkWait::Chunk;
    }
    live = r == ChunkWait::Chunk;
    return r;
  };

  for (;;) {
    if (stop_waiting(stop)) {
      DK_INFO("[listener] task: audio capture received stop signal");
      break;
    }
    if (state.borrow() == SessionState::RunningPaused) {
      if (state.changed() == runtime::watch::Change::Stopped) return;
      continue;
    }
    bool mic_live = false, speaker_live = false;
    auto r = read(mic, mic_chunk, "[listener] task: microphone capture received stop signal",
                  "[listener] task: microphone stream ended", mic_live);
    if (r == ChunkWait::Aborted) return;
    if (r == ChunkWait::Stop) break;
    r = read(speaker, speaker_chunk, "[listener] task: speaker capture received stop signal",
             "[listener] task: speaker stream ended", speaker_live);
    if (r == ChunkWait::Aborted) return;
    if (r == ChunkWait::Stop) break;

    auto now = clock.now();
    if (now - last_report >= kLevelInterval) {
      auto event = SessionEvent::audio_amplitude(amplitude_level(mic_chunk), amplitude_level(speaker_chunk));
      if (auto error = env->events().emit(event)) {
        DK_ERROR("[listener] task: broadcast audio waveform failed: {}", *error);
      }
      last_report = now;
    }
    for (float sample : mix_chunks(mic_chunk, speaker_chunk)) {
      auto sent = samples.send(sample);
      if (sent == SendStatus::Stopped) return;
      if (sent != SendStatus::Sent) {
        DK_ERROR("[listener] task: stt channel closed");
        return;
      }
      ++total;
    }
    if (total % kCaptureRate == 0) {
      DK_DEBUG("[listener] task: audio capture progress: {:.1f} seconds", static_cast<double>(total) / kCaptureRate);
    }
    // With no live source the zeros would come as fast as the channel takes them: keep real time.
    if (!mic_live && !speaker_live) {
      auto due = turn_start + std::chrono::milliseconds(1000 * LinearResampler::kChunkSize / kCaptureRate);
      if (notifier.wait_until(due) == Wake::Stopped) return;
    }
    turn_start = clock.now();
  }
  samples.reset();
  DK_INFO("[listener] task: audio capture task completed, duration: {:.2f} seconds",
          static_cast<double>(total) / kCaptureRate);
}

// ---------------------------------------------------------------------------------------------
// WAV recording: its own sources at 48 kHz; microphone left, system audio right.

void wav_recording_task(std::shared_ptr<SessionEnv> env, std::filesystem::path path, std::string session_id,
                        StopRx stop, bool record_mic, bool record_system) {
  DK_INFO("[listener] task: wav recording started, path: {}", path.string());
  runtime::Notifier notifier(env->clock());
  stop.attach(notifier);
  std::unique_ptr<SampleSource> mic_source, system_source;
  if (record_mic) {
    auto opened = env->open_mic();
    if (opened.outcome == SessionEnv::MicOpen::Outcome::Opened) mic_source = std::move(opened.source);
  }
  if (record_system) system_source = env->open_system_audio();
  auto mic = make_reader(mic_source, kWavRate, notifier);
  auto speaker = make_reader(system_source, kWavRate, notifier);

  std::string error;
  auto writer = WavWriter::open(path, error);
  if (!writer) {
    DK_WARN("[listener] task: wav recording cannot open {}: {}", path.string(), error);
    return;
  }
  const std::vector<float> zeros(LinearResampler::kChunkSize, 0.0f);
  std::vector<float> left, right;
  auto read = [&](std::unique_ptr<LinearResampler>& reader, std::vector<float>& chunk, bool& live) {
    live = false;
    if (!reader) {
      chunk = zeros;
      return ChunkWait::Chunk;
    }
    auto r = wait_chunk(*reader, stop, notifier, chunk);
    if (r == ChunkWait::End) {
      chunk = zeros;
      return ChunkWait::Chunk;
    }
    live = r == ChunkWait::Chunk;
    return r;
  };
  auto turn_start = env->clock().now();
  for (;;) {
    if (stop_waiting(stop)) {
      DK_INFO("[listener] task: wav recording received stop signal");
      break;
    }
    bool mic_live = false, speaker_live = false;
    auto r = read(mic, left, mic_live);
    if (r == ChunkWait::Aborted) return;  // the writer's destructor still finalises the file
    if (r == ChunkWait::Stop) break;
    r = read(speaker, right, speaker_live);
    if (r == ChunkWait::Aborted) return;
    if (r == ChunkWait::Stop) break;
    std::size_t n = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < n; ++i) writer->write_frame(left[i], right[i]);
    if (!mic_live && !speaker_live) {
      auto due = turn_start + std::chrono::milliseconds(1000 * LinearResampler::kChunkSize / kWavRate);
      if (notifier.wait_until(due) == Wake::Stopped) return;
    }
    turn_start = env->clock().now();
  }
  uint32_t frames = writer->frames_written();
  if (!writer->finalize()) DK_WARN("[listener] task: wav recording could not be finalised: {}", path.string());
  DK_INFO("[listener] task: wav recording completed, duration: {:.2f} seconds, file id: {}",
          static_cast<double>(frames) / kWavRate, session_id);
}

// ---------------------------------------------------------------------------------------------
// Recognition: the live stream over the sample channel; results to the page; drain after stop.

void stt_task(std::shared_ptr<SessionEnv> env, std::string language, SampleRx samples, SttClient client,
              runtime::mpsc::Sender<DoneMsg> done, StopRx stop) {
  DK_INFO("[listener] task: stt task started, language: {}", language);
  auto created = env->create_live_stream(client, language, std::move(samples));
  if (!created) {
    DK_ERROR("[listener] task: stt stream creation failed: {}", created.error());
    done.try_send(DoneMsg{});
    return;
  }
  auto stream = std::move(created.value());
  auto& clock = env->clock();
  runtime::Notifier notifier(clock);
  stream->attach(notifier);
  stop.attach(notifier);
  const auto start = clock.now();
  std::optional<runtime::TimePoint> stopped_at;
  int32_t batches = 0;
  std::size_t segments = 0;
  for (;;) {
    const auto turn_deadline = clock.now() + kDrainTurn;
    bool next_turn = false;
    bool leave = false;
    while (!next_turn && !leave) {
      auto item = stream->poll();
      if (item.kind == StreamPoll::Kind::Batch) {
        ++batches;
        segments += item.batch.size();
        env->events().emit(SessionEvent::recognition_result(std::move(item.batch)));
        next_turn = true;
      } else if (item.kind == StreamPoll::Kind::End) {
        DK_INFO("[listener] task: stt stream ended normally");
        leave = true;
      } else if (!stopped_at) {
        if (stop.try_recv().status() != RecvStatus::Empty) {
          DK_INFO("[listener] task: stt received stop signal, waiting for stt to process remaining data...");
          stopped_at = clock.now();
          stop.detach(notifier);
          next_turn = true;
        } else if (notifier.wait() == Wake::Stopped) {
          return;
        }
      } else if (clock.now() >= turn_deadline) {
        if (clock.now() - *stopped_at > kDrainLimit) {
          DK_WARN("[listener] task: user stopped for more than 10 seconds, stt still not ended, force exit");
          leave = true;
        } else {
          next_turn = true;
        }
      } else if (notifier.wait_until(turn_deadline) == Wake::Stopped) {
        return;
      }
    }
    if (leave) break;
  }
  auto seconds = std::chrono::duration<float>(clock.now() - start).count();
  DK_INFO("[listener] task: stt task completed, result blocks: {}, words: {}, duration: {:.1f} seconds", batches,
          segments, seconds);
  done.send(DoneMsg{});
}

}  // namespace

// ---------------------------------------------------------------------------------------------

bool is_plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

sensevoice::Result<SttEngineConfig, Error> build_stt_engine_config(const SessionConfig& config,
                                                                   const std::filesystem::path& app_data,
                                                                   unsigned logical_processors) {
  if (!config.model_filename || config.model_filename->empty()) {
    return Error::model_file_not_exist("model filename not defined");
  }
  if (app_data.empty()) return Error::other("application data directory not found");
  auto path = app_data / "models" / *config.model_filename;
  std::string path_text = path.string();
  if (!is_plain_file_name(*config.model_filename)) return Error::model_file_not_exist(path_text);
  std::error_code ec;
  bool exists = std::filesystem::exists(path, ec);
  if (ec) return Error::io(ec.message());
  if (!exists) return Error::model_file_not_exist(path_text);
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
