// The real engines behind the plugin: an end-to-end transcription of generated speech through the real
// sherpa-onnx with the generated test model, the SenseVoice.cpp engine over a scripted engine, and the
// builders' failures.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "framework/app.hpp"
#include "libs/sensevoice/testing/scripted_engine.hpp"
#include "libs/sherpa/testing/speech_fixture.hpp"
#include "libs/stt_assets/stt_assets.hpp"
#include "libs/tracing-config/log.hpp"
#include "plugins/transcriber/testing/log_capture.hpp"
#include "plugins/transcriber/testing/media_fixture.hpp"
#include "plugins/transcriber/transcriber.hpp"

namespace dk::transcriber {
namespace {

namespace fs = std::filesystem;
using framework::Json;
using framework::Reply;

class EnginesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tmp = std::getenv("TMPDIR")) saved_tmpdir = tmp;
    root = sherpa::testing::make_temp_dir("dk-transcriber-engines");
    ASSERT_FALSE(root.empty());
    ::setenv("TMPDIR", root.c_str(), 1);  // the built-in assets are written here
    const auto paths = framework::BaseDirs::under(root, "zid.avedozidiri");
    models = paths.app_data() / "models";
    fs::create_directories(models);
    app = framework::AppBuilder().paths(paths).plugin(init()).build();
    app->listen("plugin:transcriber:transcription-event", [this](const framework::Event& e) {
      std::lock_guard lock(mutex);
      events.push_back(Json::parse(e.payload)["Progress"]);
    });
  }
  void TearDown() override {
    app.reset();
    if (saved_tmpdir) {
      ::setenv("TMPDIR", saved_tmpdir->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }

  Reply transcribe(const std::string& id, const std::string& file, Json options) {
    return app->invoke_sync(framework::InvokeRequest::of(
        "plugin:transcriber|transcribe", Json{{"id", id}, {"filePath", file}, {"options", std::move(options)}}));
  }
  bool logged(const std::string& text) const { return log.contains(text); }

  std::optional<std::string> saved_tmpdir;
  std::string root;
  fs::path models;
  std::shared_ptr<framework::App> app;
  std::mutex mutex;
  std::vector<Json> events;
  testing::LogCapture log;
};

TEST_F(EnginesTest, AGeneratedRecordingInAnMp4IsTranscribedThroughSherpa) {
  auto tokens = stt_assets::write_sense_voice_tokens_to_temp();
  ASSERT_TRUE(tokens.has_value());
  const std::string model = (models / "test-model.onnx").string();
  ASSERT_TRUE(sherpa::testing::make_test_model(model, tokens.value())) << "the test model generator failed";
  auto speech = sherpa::testing::make_speech(root, {"hello world", "good morning"}, 1.0);
  ASSERT_TRUE(speech) << "espeak-ng or sox failed";
  const std::string mp4 = root + "/speech.mp4";
  ASSERT_TRUE(testing::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-i", speech->wav_path, "-map",
                               "0:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a", "aac", "-ar", "44100", "-shortest", mp4}));

  const Reply r = transcribe("file-1", mp4, Json{{"lang", "en"}, {"model_filename", "test-model.onnx"},
                                                 {"client_type", "sense_voice_sherpa"}});
  ASSERT_TRUE(r.is_ok()) << r.error_text();
  const Json& result = r.json();
  EXPECT_EQ(result["id"], "file-1");
  EXPECT_EQ(result["text"], "hello hello");
  ASSERT_EQ(result["segments"].size(), 2u);
  const int first_start = result["segments"][0]["start_ms"];
  EXPECT_NEAR(first_start, 1000, 300);  // after the leading second of silence
  EXPECT_LT(result["segments"][0]["end_ms"].get<int>(), result["segments"][1]["start_ms"].get<int>());
  const double seconds = static_cast<double>(speech->samples.size()) / 16000.0;
  EXPECT_NEAR(result["duration_ms"].get<double>(), seconds * 1000.0, 100.0);

  {
    std::lock_guard lock(mutex);
    ASSERT_FALSE(events.empty());
    for (std::size_t i = 1; i < events.size(); ++i)
      EXPECT_LT(events[i - 1]["progress"].get<int>(), events[i]["progress"].get<int>());  // once per percent
    EXPECT_EQ(events.back()["progress"], 100);
    EXPECT_EQ(events.back()["current_text"], "hello hello");
    EXPECT_EQ(events.back()["segments"], result["segments"]);
    EXPECT_EQ(events.back()["id"], "file-1");
    EXPECT_EQ(events.back()["is_final"], false);
  }
  EXPECT_TRUE(logged("[transcriber] loading SenseVoice model: " + model + ", tokens: " + tokens.value()));
  EXPECT_TRUE(logged("[transcriber] SenseVoice model loaded"));
}

TEST_F(EnginesTest, ASenseVoiceCppEngineRecognisesForOneJobAtATime) {
  auto engine = std::make_shared<sensevoice::testing::ScriptedEngine>();
  std::atomic<int> inside{0}, most{0}, decodes{0};
  engine->decode = [&](int32_t from, int32_t count) -> std::optional<std::vector<int32_t>> {
    const int now = ++inside;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    --inside;
    ++decodes;
    return sensevoice::testing::range_ids(from, count);
  };
  sensevoice::engine::ScopedEngine scope(engine);
  std::ofstream(models / "model.gguf") << "weights";
  // Speech (positive samples) for a second, then quiet.
  std::vector<float> samples;
  for (int i = 0; i < 32000; ++i) samples.push_back(sensevoice::testing::position_sample(i, i < 16000) / 32768.0f);
  const std::string wav = root + "/scripted.wav";
  ASSERT_TRUE(testing::write_wav(wav, 3, 1, 16000, 32, testing::le_bytes<float>(samples)));

  auto run = [&](const std::string& id) {
    const Reply r = transcribe(id, wav, Json::array({"en", "model.gguf", "sense_voice_cpp"}));
    return r.is_ok() ? std::string() : r.error_text();
  };
  auto a = std::async(std::launch::async, run, "a");
  auto b = std::async(std::launch::async, run, "b");
  EXPECT_EQ(a.get(), "");
  EXPECT_EQ(b.get(), "");
  EXPECT_GE(decodes.load(), 2);
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(engine->log->loads, 1);  // the second job reused the cached engine
  // Less than a minute of audio: one report each, at 100.
  std::lock_guard lock(mutex);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["progress"], 100);
  EXPECT_EQ(events[1]["progress"], 100);
}

// Two samples at 48 kHz pass the checks and resample to nothing: an empty answer, and a single
// report of 100 from the sherpa engine only.
TEST_F(EnginesTest, AFileThatResamplesToNothingAnswersEmpty) {
  const std::vector<float> two = {0.25f, -0.25f};
  const std::string wav = root + "/two.wav";
  ASSERT_TRUE(testing::write_wav(wav, 3, 1, 48000, 32, testing::le_bytes<float>(two)));
  auto tokens = stt_assets::write_sense_voice_tokens_to_temp();
  ASSERT_TRUE(tokens.has_value());
  ASSERT_TRUE(sherpa::testing::make_test_model((models / "test-model.onnx").string(), tokens.value()));
  sensevoice::engine::ScopedEngine scope(std::make_shared<sensevoice::testing::ScriptedEngine>());
  std::ofstream(models / "model.gguf") << "weights";

  const Json empty = Json::parse(R"({"id":"z","text":"","duration_ms":0,"segments":[]})");
  const Reply cpp = transcribe("z", wav, Json::array({"en", "model.gguf"}));
  ASSERT_TRUE(cpp.is_ok()) << cpp.error_text();
  EXPECT_EQ(Json::parse(cpp.json().dump()), empty);
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(events.empty());
  }
  const Reply sherpa = transcribe("z", wav, Json::array({"en", "test-model.onnx", "sense_voice_sherpa"}));
  ASSERT_TRUE(sherpa.is_ok()) << sherpa.error_text();
  EXPECT_EQ(Json::parse(sherpa.json().dump()), empty);
  std::lock_guard lock(mutex);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["progress"], 100);
  EXPECT_EQ(events[0]["current_text"], "");
}

TEST_F(EnginesTest, BuilderFailuresAreReported) {
  EXPECT_EQ(SenseVoiceCppClientBuilder{}.build().error(), "Model path is required");
  EXPECT_EQ(SenseVoiceSherpaClientBuilder{}.build().error(), "Model path is required");

  auto engine = std::make_shared<sensevoice::testing::ScriptedEngine>();
  engine->fail_load = true;
  sensevoice::engine::ScopedEngine scope(engine);
  std::ofstream(models / "broken.gguf") << "not a model";
  std::ofstream(models / "broken.onnx") << "not a model";
  const std::string wav = root + "/unused.wav";
  const Reply cpp = transcribe("x", wav, Json::array({"auto", "broken.gguf"}));
  EXPECT_EQ(cpp.error_text(), "[transcriber] failed to create SenseVoice client: Failed to initialize SenseVoice context");
  const Reply onnx = transcribe("x", wav, Json::array({"auto", "broken.onnx", "sense_voice_sherpa"}));
  ASSERT_FALSE(onnx.is_ok());
  EXPECT_EQ(onnx.error_text().rfind("[transcriber] failed to create SenseVoice client: Failed to create recognizer", 0),
            0u)
      << onnx.error_text();
}

}  // namespace
}  // namespace dk::transcriber
