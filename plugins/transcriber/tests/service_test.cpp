// The engine cache, progress reporting and the job, with a stand-in engine over real media files.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "libs/sherpa/testing/speech_fixture.hpp"
#include "libs/tracing-config/log.hpp"
#include "plugins/transcriber/service.hpp"
#include "plugins/transcriber/testing/log_capture.hpp"
#include "plugins/transcriber/testing/media_fixture.hpp"
#include "plugins/transcriber/tests/fake_client.hpp"

namespace dk::transcriber {
namespace {

namespace fs = std::filesystem;
using testing::FakeClient;
using testing::FakeLoader;

TEST(Progress, PercentagesAreRoundedAndLimited) {
  struct Case {
    float fraction;
    int32_t percent;
  };
  for (const auto& c : std::vector<Case>{{0.0f, 0},      {0.004f, 0}, {0.005f, 1},   {0.0149f, 1},
                                         {0.5f, 50},     {1.0f, 100}, {1.7f, 100},   {-0.3f, 0},
                                         {NAN, 0},       {INFINITY, 100}, {-INFINITY, 0}, {0.335f, 34}})
    EXPECT_EQ(percent_of(c.fraction), c.percent) << c.fraction;
}

TEST(Progress, DurationOfTheSixteenKilohertzAudio) {
  EXPECT_EQ(duration_ms_of(0), 0);
  EXPECT_EQ(duration_ms_of(16000), 1000);
  EXPECT_EQ(duration_ms_of(24000), 1500);
  EXPECT_EQ(duration_ms_of(15), 0);
  EXPECT_EQ(duration_ms_of(static_cast<std::size_t>(-1)), std::numeric_limits<int32_t>::max());
}

TEST(Progress, EachPercentageIsReportedOnceInOrderUntilCancelled) {
  auto cancel = std::make_shared<CancelFlag>(false);
  std::vector<TranscriptionProgress> sent;
  ProgressReporter report("task-1", cancel, [&](const TranscriptionProgress& p) { sent.push_back(p); });
  const std::vector<TranscriptionSegment> segments = {{0, 100, "a"}};
  for (float f : {0.001f, 0.004f, 0.01f, 0.011f, 0.5f, 0.5f, 0.2f}) report("a", segments, f);
  *cancel = true;
  report("a", segments, 1.0f);

  std::vector<int32_t> percents;
  for (const auto& p : sent) percents.push_back(p.progress);
  EXPECT_EQ(percents, (std::vector<int32_t>{0, 1, 50, 20}));
  EXPECT_EQ(sent[0].id, "task-1");
  EXPECT_EQ(sent[0].current_text, "a");
  EXPECT_EQ(sent[0].segments, segments);
  EXPECT_FALSE(sent[0].is_final);
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = sherpa::testing::make_temp_dir("dk-transcriber-service");
    ASSERT_FALSE(dir.empty());
    models = dir + "/models";
    fs::create_directories(models);
    for (const char* name : {"a.bin", "b.bin"}) std::ofstream(models + "/" + name) << "model";
    // 1.5 s of a tone at 16 kHz: 24,000 samples.
    std::vector<float> tone(24000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(0.1f * static_cast<float>(i));
    audio = dir + "/tone.wav";
    ASSERT_TRUE(testing::write_wav(audio, 3, 1, 16000, 32, testing::le_bytes<float>(tone)));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  static TranscriptionOptions options(std::string model, SttClientType kind = SttClientType::SenseVoiceCpp,
                                      std::string lang = "auto") {
    return {std::move(lang), std::move(model), kind};
  }
  std::size_t count(std::string_view text) const { return log.count(text); }
  Result<TranscriptionResult> job(runtime::Mutex<TranscriberService>& service, const TranscriptionOptions& o,
                                  std::shared_ptr<CancelFlag> cancel = std::make_shared<CancelFlag>(false)) {
    return transcribe_job([this](const TranscriptionProgress& p) { progress.push_back(p); }, models, service,
                          "t1", audio, o, cancel);
  }

  std::string dir, models, audio;
  FakeLoader fake;
  std::vector<TranscriptionProgress> progress;
  testing::LogCapture log;
};

TEST_F(ServiceTest, TheCacheIsKeptForTheSameModelAndKindWhateverTheLanguage) {
  TranscriberService service(fake.loader());
  auto first = service.client_for(models, options("a.bin", SttClientType::SenseVoiceCpp, "en"));
  ASSERT_TRUE(first);
  auto again = service.client_for(models, options("a.bin", SttClientType::SenseVoiceCpp, "zh"));
  ASSERT_TRUE(again);
  EXPECT_EQ(first.value(), again.value());
  EXPECT_EQ(fake.builds(), 1);
  EXPECT_EQ(fake.built(0).lock()->language, "en");  // it keeps the language it was loaded with

  EXPECT_EQ(count("[transcriber] loading model: \"" + models + "/a.bin\", type: SenseVoiceCpp, lang: en, threads: " +
                  std::to_string(recognition_threads())),
            1u);
  EXPECT_EQ(recognition_threads(), static_cast<int32_t>((std::thread::hardware_concurrency() + 1) / 2));
}

TEST_F(ServiceTest, AnotherKindOrModelLoadsAnewAndLetsTheOldEngineGo) {
  TranscriberService service(fake.loader());
  ASSERT_TRUE(service.client_for(models, options("a.bin")));
  ASSERT_TRUE(service.client_for(models, options("a.bin", SttClientType::SenseVoiceSherpa)));
  EXPECT_EQ(fake.builds(), 2);
  EXPECT_TRUE(fake.built(0).expired());
  EXPECT_EQ(service.client_type(), SttClientType::SenseVoiceSherpa);
  ASSERT_TRUE(service.client_for(models, options("b.bin", SttClientType::SenseVoiceSherpa)));
  EXPECT_EQ(fake.builds(), 3);
  EXPECT_EQ(service.model_filename(), "b.bin");
  EXPECT_EQ(fake.built(2).lock()->model_path, models + "/b.bin");
}

TEST_F(ServiceTest, FailedLoadsLeaveTheCacheAsItWas) {
  TranscriberService service(fake.loader());
  ASSERT_TRUE(service.client_for(models, options("a.bin")));
  for (const char* name : {"missing.bin", "../models/a.bin", "", ".", ".."}) {
    auto missing = service.client_for(models, options(name));
    ASSERT_FALSE(missing) << name;
    EXPECT_EQ(missing.error(), Error::model_not_loaded()) << name;
    EXPECT_EQ(missing.error().to_string(), "Model not loaded");
  }
  fake.fail_with = "Failed to create recognizer";
  auto failed = service.client_for(models, options("b.bin"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "[transcriber] failed to create SenseVoice client: Failed to create recognizer");
  EXPECT_EQ(service.model_filename(), "a.bin");
  EXPECT_FALSE(fake.built(0).expired());

  // A model file deleted after its engine was loaded does not stop requests for it.
  fs::remove(models + "/a.bin");
  EXPECT_TRUE(service.client_for(models, options("a.bin")));
}

TEST_F(ServiceTest, UnloadEmptiesTheCacheAndLogsOnlyWhenSomethingWasLoaded) {
  runtime::Mutex<TranscriberService> service(TranscriberService(fake.loader()));
  unload_model(service);
  EXPECT_EQ(count("模型已卸载"), 0u);
  ASSERT_TRUE(service.lock()->client_for(models, options("a.bin")));
  unload_model(service);
  EXPECT_EQ(count("模型已卸载"), 1u);
  EXPECT_FALSE(service.lock()->loaded());
  EXPECT_FALSE(service.lock()->model_filename());
  EXPECT_TRUE(fake.built(0).expired());
}

TEST_F(ServiceTest, AJobAssemblesTheResultAndReportsProgress) {
  runtime::Mutex<TranscriberService> service(TranscriberService(fake.loader()));
  auto result = job(service, options("a.bin", SttClientType::SenseVoiceCpp, "en"));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result.value(), (TranscriptionResult{"t1", "hello world", 1500, {{0, 500, "hello "}, {700, 1200, "world"}}}));
  EXPECT_EQ(fake.built(0).lock()->last_language, "en");
  std::vector<int32_t> percents;
  for (const auto& p : progress) percents.push_back(p.progress);
  EXPECT_EQ(percents, (std::vector<int32_t>{25, 50, 100}));
  EXPECT_EQ(progress.back().current_text, "hello world");
  EXPECT_EQ(progress.back().segments->size(), 2u);
}

// Words of two segments do not run together; scripts written without spaces stay unspaced.
TEST_F(ServiceTest, TheTextJoinsTheSegmentsAsWords) {
  fake.script = [](std::span<const float>, const std::string&, const ProgressCallback&)
      -> Result<std::vector<TranscriptionSegment>> {
    return std::vector<TranscriptionSegment>{{0, 100, "hello"}, {200, 300, "hello"}, {400, 500, "你好"}, {600, 700, "世界"}};
  };
  runtime::Mutex<TranscriberService> service(TranscriberService(fake.loader()));
  auto result = job(service, options("a.bin"));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result.value().text, "hello hello你好世界");
}

TEST_F(ServiceTest, ACancelDuringRecognitionStopsTheEventsButNotTheAnswer) {
  auto cancel = std::make_shared<CancelFlag>(false);
  fake.script = [inner = testing::two_segments(), cancel](std::span<const float> s, const std::string& l,
                                                          const ProgressCallback& progress) {
    return inner(s, l, [&](const std::string& text, const std::vector<TranscriptionSegment>& seg, float f) {
      progress(text, seg, f);
      if (f >= 0.25f) *cancel = true;
    });
  };
  runtime::Mutex<TranscriberService> service(TranscriberService(fake.loader()));
  auto result = job(service, options("a.bin"), cancel);
  ASSERT_TRUE(result);
  EXPECT_EQ(result.value().text, "hello world");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].progress, 25);
}

TEST_F(ServiceTest, ACancelWhileLoadingLetsTheLoadFinishAndCachesTheEngine) {
  auto cancel = std::make_shared<CancelFlag>(false);
  fake.gate = [cancel] { *cancel = true; };
  runtime::Mutex<TranscriberService> service(TranscriberService(fake.loader()));
  auto result = job(service, options("a.bin"), cancel);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "Decoding cancelled");
  EXPECT_TRUE(service.lock()->loaded());
}

TEST_F(ServiceTest, ADecodingFailureKeepsTheEngineItLoaded) {
  runtime::Mutex<TranscriberService> service(TranscriberService(fake.loader()));
  audio = dir + "/missing.wav";
  auto result = job(service, options("a.bin"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "Failed to open file: No such file or directory (os error 2)");
  EXPECT_TRUE(service.lock()->loaded());
  fake.fail_with = "never";
  audio = dir + "/tone.wav";
  EXPECT_TRUE(job(service, options("a.bin")));  // reused, not rebuilt
}

TEST_F(ServiceTest, UnloadWaitsForALoadAndTheJobKeepsItsOwnEngine) {
  std::promise<void> loading, release;
  auto released = release.get_future().share();
  fake.gate = [&loading, released] {
    loading.set_value();
    released.wait();
  };
  runtime::Mutex<TranscriberService> service(TranscriberService(fake.loader()));
  std::weak_ptr<FakeClient> engine;
  fake.script = [this, &engine](std::span<const float>, const std::string&, const ProgressCallback&)
      -> Result<std::vector<TranscriptionSegment>> {
    engine = fake.built(0);
    EXPECT_FALSE(engine.expired());
    return std::vector<TranscriptionSegment>{};
  };
  auto running = std::async(std::launch::async, [&] { return job(service, options("a.bin")); });
  loading.get_future().wait();
  auto unloading = std::async(std::launch::async, [&] { unload_model(service); });
  EXPECT_EQ(unloading.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  release.set_value();
  unloading.get();
  auto result = running.get();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result.value().segments.empty());
  EXPECT_FALSE(service.lock()->loaded());
  EXPECT_TRUE(engine.expired());  // freed when the job ended
}

}  // namespace
}  // namespace dk::transcriber
