// Dictation sessions on a real (generated) model of our ggml engine: a session replaced while its
// recognition still has a backlog must never decode on the shared model beside the next one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <thread>

#include "libs/sensevoice-ggml/ggml_engine.hpp"
#include "libs/sensevoice-ggml/tests/fixtures.hpp"
#include "plugins/listener/listener.hpp"

namespace dk::listener {
namespace {

namespace eng = sensevoice::engine;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Counts the decodes running at once on each context. Every decode also takes a few milliseconds
// more (stopping early on an abort, as the engine's own compute does), which widens the window in
// which two sessions could overlap.
struct DecodeCount {
  std::atomic<int> in_flight{0};
  std::atomic<int> most{0};
  std::atomic<int> total{0};
};

class CountingContext final : public eng::Context {
 public:
  CountingContext(std::unique_ptr<eng::Context> inner, std::shared_ptr<DecodeCount> count)
      : inner_(std::move(inner)), count_(std::move(count)) {}
  void set_language_id(int32_t id) override { inner_->set_language_id(id); }
  bool has_state() const override { return inner_->has_state(); }
  bool init_vad_state() override { return inner_->init_vad_state(); }
  int sense_voice_full_parallel(const eng::sense_voice_full_params& params, const double* samples, int32_t n,
                                int32_t processors) override {
    const int now = ++count_->in_flight;
    int most = count_->most.load();
    while (now > most && !count_->most.compare_exchange_weak(most, now)) {
    }
    ++count_->total;
    for (int i = 0; i < 10; ++i) {
      if (params.abort_callback && params.abort_callback(params.abort_callback_data)) break;
      std::this_thread::sleep_for(1ms);
    }
    const int rc = inner_->sense_voice_full_parallel(params, samples, n, processors);
    --count_->in_flight;
    return rc;
  }
  bool silero_vad_encode_internal(const float* chunk, int32_t n, int32_t threads, float& p) override {
    return inner_->silero_vad_encode_internal(chunk, n, threads, p);
  }
  std::span<const int32_t> token_ids() const override { return inner_->token_ids(); }
  bool vocab_token(int32_t id, std::string_view& text) const override { return inner_->vocab_token(id, text); }
  void sense_voice_free_state() override { inner_->sense_voice_free_state(); }

 private:
  std::unique_ptr<eng::Context> inner_;
  std::shared_ptr<DecodeCount> count_;
};

class CountingEngine final : public eng::Engine {
 public:
  explicit CountingEngine(std::shared_ptr<DecodeCount> count) : count_(std::move(count)) {}
  void ggml_log_set_silent() override { inner_->ggml_log_set_silent(); }
  eng::sense_voice_context_params sense_voice_context_default_params() const override {
    return inner_->sense_voice_context_default_params();
  }
  std::unique_ptr<eng::Context> sense_voice_small_init_from_file_with_params(
      const char* path, eng::sense_voice_context_params params) override {
    auto inner = inner_->sense_voice_small_init_from_file_with_params(path, params);
    if (!inner) return nullptr;
    return std::make_unique<CountingContext>(std::move(inner), count_);
  }
  int32_t sense_voice_lang_id(const char* lang) const override { return inner_->sense_voice_lang_id(lang); }
  eng::sense_voice_full_params sense_voice_full_default_params(eng::sense_voice_decoding_strategy s) const override {
    return inner_->sense_voice_full_default_params(s);
  }

 private:
  std::shared_ptr<eng::Engine> inner_ = sensevoice_ggml::make_engine();
  std::shared_ptr<DecodeCount> count_;
};

// A microphone that hands over a whole minute of a tone at once: recognition starts far behind.
class BacklogSource final : public SampleSource {
 public:
  Pull next_sample() override {
    if (n_ == kSamples) return {Pull::Pending, 0.0f};
    const auto t = static_cast<double>(n_++) / 16000.0;
    return {Pull::Sample, static_cast<float>(0.3 * std::sin(2.0 * M_PI * 220.0 * t))};
  }
  uint32_t sample_rate() const override { return 16000; }
  void set_waker(runtime::Waker) override {}

 private:
  static constexpr std::size_t kSamples = 60 * 16000;
  std::size_t n_ = 0;
};

// Every session shares one loaded model, as the client cache hands it out.
class ModelEnv final : public SessionEnv, public SessionEventSink {
 public:
  explicit ModelEnv(SttClient client) : client_(std::move(client)), pool_(runtime::PoolOptions{}, clock()) {
    dir_ = fs::temp_directory_path() / ("dk-session-ggml-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "models");
    std::ofstream(dir_ / "models" / "m.gguf") << "model";
  }
  ~ModelEnv() override { fs::remove_all(dir_); }
  void shut_down() { pool_.shutdown(); }
  runtime::Clock& clock() override { return runtime::system_clock(); }
  runtime::ThreadPool& pool() override { return pool_; }
  SessionEventSink& events() override { return *this; }
  fs::path app_data() override { return dir_; }
  unsigned logical_processors() override { return 4; }
  MicOpen open_mic() override { return {MicOpen::Outcome::Opened, std::make_unique<BacklogSource>()}; }
  std::unique_ptr<SampleSource> open_system_audio() override { return nullptr; }
  std::unique_ptr<OutputKeepAlive> silence() override { return nullptr; }
  Result<SttClient> get_or_create_client(const SttEngineConfig&) override { return client_; }
  std::expected<std::unique_ptr<LiveStream>, std::string> create_live_stream(
      const SttClient& client, const std::string& language, runtime::mpsc::Receiver<float> rx) override {
    return dk::listener::create_live_stream(client, language, std::move(rx));
  }
  std::optional<std::string> emit(const SessionEvent& e) override {
    std::lock_guard lock(mutex_);
    if (e.type == SessionEvent::Type::RecognitionResult) ++results_;
    changed_.notify_all();
    return std::nullopt;
  }
  bool wait_for_results(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return results_ >= n; });
  }

 private:
  SttClient client_;
  runtime::ThreadPool pool_;
  fs::path dir_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int results_ = 0;
};

TEST(ListenerSessionOnModel, ReplacedSessionWithABacklogNeverDecodesBesideTheNext) {
  const auto files = sensevoice_ggml::testing::tiny_model();
  if (!files) GTEST_SKIP() << "the test model could not be generated";
  auto count = std::make_shared<DecodeCount>();
  eng::ScopedEngine scope(std::make_shared<CountingEngine>(count));
  auto client = SenseVoiceCppClientBuilder{"auto", files->gguf, 2, true, false}.build(nullptr);
  ASSERT_TRUE(client.has_value()) << client.error();
  auto env = std::make_shared<ModelEnv>(SttClient{std::move(client.value())});
  auto state = std::make_shared<ListenerState>(env);
  SessionConfig config;
  config.record_system = false;
  config.model_filename = "m.gguf";
  config.use_vad = false;

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string id = "s" + std::to_string(round);
    state->start_session(id, config);
    ASSERT_EQ(state->get_state(), SessionState::RunningActive);
    ASSERT_TRUE(env->wait_for_results(round + 1));
    // Stop without waiting for the drain, then start twice: the first start ends the stopping session
    // (its tasks are aborted), the second one begins the next session on the same model.
    state->stop_session();
    state->start_session(id + "b", config);
    EXPECT_EQ(state->get_state(), SessionState::Inactive);
  }
  state->start_session("last", config);
  ASSERT_EQ(state->get_state(), SessionState::RunningActive);
  ASSERT_TRUE(env->wait_for_results(4));
  EXPECT_FALSE(stop_and_wait(*state, runtime::system_clock()));
  env->shut_down();
  EXPECT_GT(count->total.load(), 4);
  EXPECT_EQ(count->most.load(), 1);
}

}  // namespace
}  // namespace dk::listener
