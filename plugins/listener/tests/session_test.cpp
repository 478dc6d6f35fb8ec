#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <thread>

#include "libs/tracing-config/log.hpp"
#include "plugins/listener/listener.hpp"
#include "runtime/mpsc.hpp"

namespace dk::listener {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Samples queued up front; Pending once they are read (a live microphone that went quiet).
class QueuedSource final : public SampleSource {
 public:
  QueuedSource(uint32_t rate, std::size_t n, std::atomic<bool>* exhausted = nullptr)
      : rate_(rate), left_(n), exhausted_(exhausted) {}
  Pull next_sample() override {
    if (left_ == 0) {
      if (exhausted_) *exhausted_ = true;
      return {Pull::Pending, 0.0f};
    }
    --left_;
    return {Pull::Sample, 0.25f};
  }
  uint32_t sample_rate() const override { return rate_; }
  void set_waker(runtime::Waker) override {}

 private:
  uint32_t rate_;
  std::size_t left_;
  std::atomic<bool>* exhausted_;
};

// One segment per second of samples; the end once the channel ends. `gate` (when set) holds every
// poll until it opens, like a decode that never finishes.
class SecondsStream final : public LiveStream {
 public:
  SecondsStream(runtime::mpsc::Receiver<float> rx, std::shared_ptr<std::atomic<bool>> gate)
      : rx_(std::move(rx)), gate_(std::move(gate)) {}
  StreamPoll poll() override {
    while (gate_ && !gate_->load()) std::this_thread::sleep_for(1ms);
    for (;;) {
      auto r = rx_.try_recv();
      if (r.status() == runtime::RecvStatus::Value) {
        if (++count_ % 16000 == 0) {
          return StreamPoll::of({RecordingSegment{index_++, "second", count_ / 16 - 1000, count_ / 16}});
        }
        continue;
      }
      if (r.status() == runtime::RecvStatus::Closed) return StreamPoll::end();
      return StreamPoll::pending();
    }
  }
  void attach(const runtime::Notifier& n) override { rx_.attach(n); }

 private:
  runtime::mpsc::Receiver<float> rx_;
  std::shared_ptr<std::atomic<bool>> gate_;
  uint64_t count_ = 0;
  uint32_t index_ = 0;
};

class FakeEnv final : public SessionEnv, public SessionEventSink {
 public:
  explicit FakeEnv(runtime::Clock& clock) : clock_(clock), pool_(runtime::PoolOptions{}, clock) {
    dir = fs::temp_directory_path() / ("dk-session-" + std::to_string(::getpid()) + "-" +
                                       std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::create_directories(dir / "models");
    std::ofstream(dir / "models" / "m.onnx") << "model";
  }
  ~FakeEnv() override { fs::remove_all(dir); }
  // Session tasks hold the environment: stop them from the test thread, never from a pool thread.
  void shut_down() { pool_.shutdown(); }
  runtime::Clock& clock() override { return clock_; }
  runtime::ThreadPool& pool() override { return pool_; }
  SessionEventSink& events() override { return *this; }
  fs::path app_data() override { return dir; }
  unsigned logical_processors() override { return 8; }
  MicOpen open_mic() override { return {MicOpen::Outcome::Opened, std::make_unique<QueuedSource>(16000, mic_samples, &mic_exhausted)}; }
  std::unique_ptr<SampleSource> open_system_audio() override { return nullptr; }
  std::unique_ptr<OutputKeepAlive> silence() override { return nullptr; }
  Result<SttClient> get_or_create_client(const SttEngineConfig&) override { return SttClient{}; }
  std::expected<std::unique_ptr<LiveStream>, std::string> create_live_stream(
      const SttClient&, const std::string&, runtime::mpsc::Receiver<float> rx) override {
    if (make_stream) return make_stream(std::move(rx));
    return std::unique_ptr<LiveStream>(std::make_unique<SecondsStream>(std::move(rx), gate));
  }
  std::optional<std::string> emit(const SessionEvent& e) override {
    std::lock_guard lock(mutex_);
    events_.push_back(to_json(e).dump());
    changed_.notify_all();
    return std::nullopt;
  }
  std::vector<std::string> emitted() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool wait_for(const std::string& event, int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return std::count(events_.begin(), events_.end(), event) >= count; });
  }

  fs::path dir;
  std::size_t mic_samples = 3 * 16000 + 2048;  // three seconds once cut into 1,024-sample chunks
  std::shared_ptr<std::atomic<bool>> gate;
  std::function<std::unique_ptr<LiveStream>(runtime::mpsc::Receiver<float>)> make_stream;
  std::atomic<bool> mic_exhausted{false};

 private:
  runtime::Clock& clock_;
  runtime::ThreadPool pool_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

SessionConfig mic_only() {
  SessionConfig c;
  c.record_system = false;
  c.model_filename = "m.onnx";
  return c;
}

TEST(ListenerSession, RecognitionResultsForwardedInOrderAndInactiveBeforeStopAnswers) {
  auto env = std::make_shared<FakeEnv>(runtime::system_clock());
  env->gate = std::make_shared<std::atomic<bool>>(false);  // recognition held back until the stop
  auto state = std::make_shared<ListenerState>(env);
  state->start_session("s1", mic_only());
  ASSERT_EQ(state->get_state(), SessionState::RunningActive);
  // Once the microphone has nothing more, every full chunk has gone into the sample channel.
  for (int i = 0; i < 10000 && !env->mic_exhausted; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(env->mic_exhausted);
  std::optional<Error> stopped;
  std::thread stopper([&] { stopped = stop_and_wait(*state, runtime::system_clock()); });
  while (state->get_state() != SessionState::Stopping && state->get_state() != SessionState::Inactive) {
    std::this_thread::sleep_for(1ms);
  }
  env->gate->store(true);
  stopper.join();
  EXPECT_FALSE(stopped);
  auto events = env->emitted();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), R"({"type":"inactive"})");
  std::vector<std::string> results;
  for (const auto& e : events) {
    if (e.find("recognition_result") != std::string::npos) results.push_back(e);
  }
  ASSERT_EQ(results.size(), 3u);  // all three seconds, the last drained after the stop
  EXPECT_NE(results[2].find(R"("index":2)"), std::string::npos);
  EXPECT_EQ(state->get_state(), SessionState::Inactive);
  env->shut_down();
}

TEST(ListenerSession, StopPollingGivesUpAfterThirtySecondsOfStopping) {
  runtime::ManualClock clock;
  auto env = std::make_shared<FakeEnv>(clock);
  env->gate = std::make_shared<std::atomic<bool>>(false);  // the decode never returns
  auto state = std::make_shared<ListenerState>(env);
  std::vector<std::string> lines;
  std::mutex lines_mutex;
  log::Filter filter;
  filter.add("", log::Level::Debug);
  log::install_for_testing(filter, false, [&](std::string_view l) {
    std::lock_guard lock(lines_mutex);
    lines.emplace_back(l);
  });
  state->start_session("s1", mic_only());
  std::optional<Error> result;
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    result = stop_and_wait(*state, clock);
    done = true;
  });
  while (!done) {
    clock.wait_for_waiters(1, 50ms);
    clock.advance(100ms);
  }
  stopper.join();
  env->gate->store(true);
  log::uninstall_for_testing();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->display(), "stop session failed");
  int waiting = 0, timeout = 0;
  for (const auto& l : lines) {
    waiting += l.find("[listener] stop_session waiting... waiting for ") != std::string::npos;
    timeout += l.ends_with("[listener] stop_session wait timeout (30 seconds), current state: Stopping");
  }
  EXPECT_EQ(waiting, 29);
  EXPECT_EQ(timeout, 1);
  env->shut_down();
}

// Log lines of the test, with a wait for one to appear.
class LogCapture {
 public:
  LogCapture() {
    log::Filter filter;
    filter.add("", log::Level::Debug);
    log::install_for_testing(filter, false, [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
      changed_.notify_all();
    });
  }
  ~LogCapture() { log::uninstall_for_testing(); }
  bool has(const std::string& text) {
    std::lock_guard lock(mutex_);
    return seen(text);
  }
  bool wait_for(const std::string& text) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return seen(text); });
  }

 private:
  bool seen(const std::string& text) const {
    return std::any_of(lines_.begin(), lines_.end(), [&](const auto& l) { return l.find(text) != std::string::npos; });
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// A recogniser that always has a result ready, each after 150 ms of (manual) time, like a slow
// decoder with a backlog; it ends once `release` is set.
class BusyStream final : public LiveStream {
 public:
  BusyStream(runtime::ManualClock& clock, std::shared_ptr<std::atomic<bool>> release)
      : clock_(clock), release_(std::move(release)) {}
  StreamPoll poll() override {
    if (release_->load()) return StreamPoll::end();
    std::this_thread::sleep_for(200us);
    clock_.advance(150ms);
    return StreamPoll::of({RecordingSegment{0, "busy", 0, 0}});
  }
  void attach(const runtime::Notifier&) override {}

 private:
  runtime::ManualClock& clock_;
  std::shared_ptr<std::atomic<bool>> release_;
};

// While results keep coming, the recognition task still sees the stop (and then drains for at most
// 10 s) and an abort (when the session is replaced, its tasks are all joined).
TEST(ListenerSession, StopAndAbortAreSeenWhileResultsKeepComing) {
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "stopped");
    runtime::ManualClock clock;
    auto env = std::make_shared<FakeEnv>(clock);
    auto release = std::make_shared<std::atomic<bool>>(false);
    env->make_stream = [&](runtime::mpsc::Receiver<float>) -> std::unique_ptr<LiveStream> {
      return std::make_unique<BusyStream>(clock, release);
    };
    LogCapture log;
    auto state = std::make_shared<ListenerState>(env);
    state->start_session("s1", mic_only());
    ASSERT_TRUE(env->wait_for(R"({"type":"running_active"})", 1));
    if (replaced) {
      state->start_session("s2", mic_only());  // ends s1; its tasks are aborted
      EXPECT_TRUE(log.wait_for("[listener] task cleanup completed, 3 tasks"));
    } else {
      state->stop_session();
      EXPECT_TRUE(env->wait_for(R"({"type":"inactive"})", 1));
      EXPECT_TRUE(log.has("[listener] task: stt received stop signal"));
      EXPECT_TRUE(log.has("[listener] task: user stopped for more than 10 seconds, stt still not ended, force exit"));
    }
    release->store(true);
    env->shut_down();
  }
}

TEST(ListenerSession, StopOnInactiveSendsNothing) {
  auto env = std::make_shared<FakeEnv>(runtime::system_clock());
  auto state = std::make_shared<ListenerState>(env);
  EXPECT_FALSE(stop_and_wait(*state, runtime::system_clock()));
  EXPECT_TRUE(env->emitted().empty());
  env->shut_down();
}

TEST(ListenerConfig, EngineConfigurationTable) {
  auto dir = fs::temp_directory_path() / ("dk-engcfg-" + std::to_string(::getpid()));
  fs::create_directories(dir / "models");
  std::ofstream(dir / "models" / "m.onnx") << "x";
  struct Case {
    std::optional<std::string> model;
    unsigned cpus;
    std::string error;  // empty: success
    int32_t threads;
  } cases[] = {
      {std::nullopt, 8, "model file not exist: model filename not defined", 0},
      {"", 8, "model file not exist: model filename not defined", 0},
      {"missing.onnx", 8, "model file not exist: " + (dir / "models" / "missing.onnx").string(), 0},
      {"..", 8, "model file not exist: " + (dir / "models" / "..").string(), 0},
      {"../models/m.onnx", 8, "model file not exist: " + (dir / "models" / "../models/m.onnx").string(), 0},
      {"m.onnx", 8, "", 4},
      {"m.onnx", 1, "", 1},
      {"m.onnx", 3, "", 2},
  };
  for (const auto& c : cases) {
    SessionConfig config;
    config.model_filename = c.model;
    auto r = build_stt_engine_config(config, dir, c.cpus);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(r.value().threads, c.threads);
      EXPECT_EQ(r.value().language, "auto");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
  fs::remove_all(dir);
}

TEST(ListenerConfig, PlainFileNames) {
  for (const char* ok : {"a.wav", "4b1d8a5e-0000-4000-8000-00000000e2e1", "..a", "a b"}) EXPECT_TRUE(is_plain_file_name(ok));
  for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                          std::string("/"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(is_plain_file_name(bad)) << bad;
  }
}

TEST(ListenerConfig, SessionConfigJsonTable) {
  using framework::Json;
  struct Case {
    const char* json;
    std::string error;  // empty: reads
  } cases[] = {
      {"{}", ""},
      {"[]", ""},
      {"[false]", ""},
      {R"({"extra": 1, "language": ""})", ""},
      {R"({"client_type": {"sense_voice_sherpa": null}})", ""},
      {R"({"record_mic": null})", "invalid type: null, expected a boolean"},
      {R"({"keywords": null})", "invalid type: null, expected a sequence"},
      {R"([true,true,null,[],null,false,false,"sense_voice_cpp",1])", "invalid length 9, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct SessionConfig"},
      {R"("x")", "invalid type: string \"x\", expected struct SessionConfig"},
      {R"({"client_type": {"sense_voice_sherpa": 1}})", "invalid type: integer `1`, expected unit"},
      {R"({"client_type": {}})", "invalid value: map, expected map with a single key"},
      {R"({"client_type": "whisper"})",
       "unknown variant `whisper`, expected `sense_voice_cpp` or `sense_voice_sherpa`"},
      {R"({"use_vad": true, "save_audio": true, "use_vad": true})", "duplicate field `use_vad`"},
      {R"({"other": 1, "other": 2})", ""},
  };
  for (const auto& c : cases) {
    try {
      // Read as the bridge hands it over: the parse tells which object repeated which name.
      auto parsed = framework::parse_input(c.json);
      ASSERT_TRUE(parsed) << c.json;
      framework::RepeatedKeys::Use repeats(parsed->repeated.get());
      auto config = framework::from_json<SessionConfig>(parsed->value);
      EXPECT_TRUE(c.error.empty()) << c.json;
      if (std::string(c.json) == "[false]") {
        EXPECT_FALSE(config.record_mic);
        EXPECT_TRUE(config.record_system);
      }
      if (std::string(c.json) == "{}") EXPECT_EQ(config, SessionConfig{});
      if (std::string(c.json).find("extra") != std::string::npos) EXPECT_EQ(config.language, std::optional<std::string>(""));
      if (std::string(c.json).find("sherpa") != std::string::npos) {
        EXPECT_EQ(config.client_type, SttClientType::SenseVoiceSherpa);
      }
    } catch (const framework::JsonError& e) {
      EXPECT_EQ(e.what(), c.error) << c.json;
    }
  }
}

}  // namespace
}  // namespace dk::listener
