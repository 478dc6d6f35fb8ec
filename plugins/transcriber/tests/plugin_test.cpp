// The plugin's commands through the framework's dispatcher, with a stand-in engine.
#include "plugins/transcriber/transcriber.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include "framework/app.hpp"
#include "libs/sherpa/testing/speech_fixture.hpp"
#include "libs/tracing-config/log.hpp"
#include "plugins/transcriber/testing/log_capture.hpp"
#include "plugins/transcriber/testing/media_fixture.hpp"
#include "plugins/transcriber/tests/fake_client.hpp"

namespace dk::transcriber {
namespace {

namespace fs = std::filesystem;
using framework::Json;
using framework::OJson;
using framework::Reply;
using testing::FakeLoader;

class TranscriberPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    root = sherpa::testing::make_temp_dir("dk-transcriber-plugin");
    ASSERT_FALSE(root.empty());
    paths = framework::BaseDirs::under(root, "zid.avedozidiri");
    models = paths.app_data() / "models";
    fs::create_directories(models);
    std::ofstream(models / "m.bin") << "model";
    std::vector<float> tone(32000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    audio = root + "/tone.wav";
    ASSERT_TRUE(testing::write_wav(audio, 3, 1, 16000, 32, testing::le_bytes<float>(tone)));
    app = framework::AppBuilder().paths(paths).plugin(init(fake.loader())).build();
    app->listen("plugin:transcriber:transcription-event", [this](const framework::Event& e) {
      std::lock_guard lock(mutex);
      events.push_back(Json::parse(e.payload));
    });
  }
  void TearDown() override {
    app.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  Reply call(const std::string& command, Json args = Json::object()) {
    return app->invoke_sync(framework::InvokeRequest::of("plugin:transcriber|" + command, std::move(args)));
  }
  Reply transcribe(const std::string& id, Json options) {
    return call("transcribe", Json{{"id", id}, {"filePath", audio}, {"options", std::move(options)}});
  }
  static std::string error_of(const Reply& r) { return r.is_ok() ? "<ok: " + r.json().dump() + ">" : r.error_text(); }
  TranscriberState& state() { return app->state<TranscriberState>(); }

  std::string root, audio;
  framework::BaseDirs paths;
  fs::path models;
  FakeLoader fake;
  std::shared_ptr<framework::App> app;
  std::mutex mutex;
  std::vector<Json> events;
};

TEST_F(TranscriberPlugin, TranscribeAnswersTheResultAndSendsProgressEvents) {
  const Reply r = transcribe("task-7", Json{{"lang", "en"}, {"model_filename", "m.bin"}});
  ASSERT_TRUE(r.is_ok()) << r.error_text();
  EXPECT_EQ(r.json().dump(),
            R"({"id":"task-7","text":"hello world","duration_ms":2000,"segments":[{"start_ms":0,"end_ms":500,)"
            R"("text":"hello "},{"start_ms":700,"end_ms":1200,"text":"world"}]})");
  EXPECT_EQ(state().models_dir, models);
  EXPECT_FALSE(state().tasks.running("task-7"));
  std::lock_guard lock(mutex);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], Json::parse(R"({"Progress":{"id":"task-7","progress":25,"current_text":"","segments":[],
                                       "is_final":false}})"));
  EXPECT_EQ(events[2]["Progress"]["progress"], 100);
  EXPECT_EQ(events[2]["Progress"]["current_text"], "hello world");
}

TEST_F(TranscriberPlugin, OptionsAreReadInBothFormsAndRefusedBeforeAnyWork) {
  struct Case {
    Json options;
    std::string expected;  // the engine kind loaded, or the refusal
  };
  const std::string refusal = "invalid args `options` for command `transcribe`: ";
  const std::vector<Case> cases = {
      {Json::array({"auto", "m.bin"}), "cpp"},
      {Json::array({"auto", "m.bin", "sense_voice_sherpa"}), "sherpa"},
      {Json{{"lang", "auto"}, {"model_filename", "m.bin"}, {"extra", 1}}, "cpp"},
      {Json{{"lang", "auto"}, {"model_filename", "m.bin"}, {"client_type", Json{{"sense_voice_sherpa", nullptr}}}},
       "sherpa"},
      {Json::array({"auto", "m.bin", "sense_voice_cpp", 4}), refusal + "invalid length 4, expected fewer elements in array"},
      {Json::array({"auto"}), refusal + "invalid length 1, expected struct TranscriptionOptions with 3 elements"},
      {Json{{"model_filename", "m.bin"}}, refusal + "missing field `lang`"},
      {Json{{"lang", "auto"}}, refusal + "missing field `model_filename`"},
      {Json{{"lang", "auto"}, {"model_filename", "m.bin"}, {"client_type", nullptr}},
       refusal + "invalid type: null, expected string or map"},
      {Json{{"lang", "auto"}, {"model_filename", "m.bin"}, {"client_type", "whisper"}},
       refusal + "unknown variant `whisper`, expected `sense_voice_cpp` or `sense_voice_sherpa`"},
      {Json{{"lang", 3}, {"model_filename", "m.bin"}}, refusal + "invalid type: integer `3`, expected a string"},
      {"auto", refusal + "invalid type: string \"auto\", expected struct TranscriptionOptions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.dump());
    unload_model(*state().service);
    const int before = fake.builds();
    const Reply r = transcribe("t", c.options);
    if (c.expected == "cpp" || c.expected == "sherpa") {
      ASSERT_TRUE(r.is_ok()) << r.error_text();
      EXPECT_EQ(state().service->lock()->client_type(),
                c.expected == "cpp" ? SttClientType::SenseVoiceCpp : SttClientType::SenseVoiceSherpa);
    } else {
      EXPECT_EQ(error_of(r), c.expected);
      EXPECT_EQ(fake.builds(), before);
    }
  }
  EXPECT_EQ(error_of(call("transcribe", Json{{"id", "t"}, {"options", Json::array({"a", "m.bin"})}})),
            "invalid args `filePath` for command `transcribe`: command transcribe missing required key filePath");

  // A key named twice, as the page's text names it (the tree alone keeps only the last value).
  for (const char* key : {"lang", "model_filename", "client_type"}) {
    SCOPED_TRACE(key);
    const Json args{{"id", "t"}, {"filePath", audio}, {"options", {{"lang", "auto"}, {"model_filename", "m.bin"}}}};
    std::string text = args.dump();
    const std::string repeat = Json(key).dump() + ":" + (std::string(key) == "client_type" ? "\"sense_voice_cpp\"" : "\"m.bin\"");
    text.insert(text.size() - 2, "," + repeat + "," + repeat);  // inside "options", the last member
    auto parsed = framework::parse_input(text);
    ASSERT_TRUE(parsed) << text;
    auto request = framework::InvokeRequest::of("plugin:transcriber|transcribe", std::move(parsed->value));
    request.repeated = parsed->repeated;
    const int before = fake.builds();
    EXPECT_EQ(error_of(app->invoke_sync(std::move(request))), refusal + "duplicate field `" + key + "`");
    EXPECT_EQ(fake.builds(), before);
  }
}

TEST_F(TranscriberPlugin, FailuresAnswerTheErrorText) {
  EXPECT_EQ(error_of(transcribe("t", Json{{"lang", "auto"}, {"model_filename", "none.bin"}})), "Model not loaded");
  audio = root + "/missing.wav";
  EXPECT_EQ(error_of(transcribe("t", Json{{"lang", "auto"}, {"model_filename", "m.bin"}})),
            "Failed to open file: No such file or directory (os error 2)");
  EXPECT_FALSE(state().tasks.running("t"));
}

TEST_F(TranscriberPlugin, AJobThatThrowsIsATaskJoinErrorAndTheServiceStaysUsable) {
  fake.script = [](std::span<const float>, const std::string&, const ProgressCallback&)
      -> Result<std::vector<TranscriptionSegment>> { throw std::runtime_error("engine fell over"); };
  EXPECT_EQ(error_of(transcribe("t", Json{{"lang", "auto"}, {"model_filename", "m.bin"}})),
            "Task join error: engine fell over");
  EXPECT_FALSE(state().tasks.running("t"));
  EXPECT_TRUE(call("unload_model").is_ok());
  fake.script = testing::two_segments();
  EXPECT_TRUE(transcribe("t", Json{{"lang", "auto"}, {"model_filename", "m.bin"}}).is_ok());
}

TEST_F(TranscriberPlugin, CancelAndUnloadAnswerNullWhateverTheState) {
  testing::LogCapture log;
  const Reply cancel = call("cancel_transcription", Json{{"id", "nobody"}});
  ASSERT_TRUE(cancel.is_ok());
  EXPECT_TRUE(cancel.json().is_null());
  const Reply unload = call("unload_model");
  ASSERT_TRUE(unload.is_ok());
  EXPECT_TRUE(unload.json().is_null());
  EXPECT_TRUE(log.empty());
}

// A second request under a running id takes the entry over: a cancel reaches only the second job,
// and the id is gone once the first job ends.
TEST_F(TranscriberPlugin, ASecondTranscriptionWithARunningIdReplacesTheEntry) {
  std::mutex m;
  std::condition_variable cv;
  std::set<std::string> inside, released;  // jobs by language
  fake.script = [&](std::span<const float>, const std::string& lang, const ProgressCallback& progress)
      -> Result<std::vector<TranscriptionSegment>> {
    {
      std::unique_lock lock(m);
      inside.insert(lang);
      cv.notify_all();
      cv.wait(lock, [&] { return released.contains(lang); });
    }
    progress(lang, {}, 0.5f);
    return std::vector<TranscriptionSegment>{{0, 10, lang}};
  };
  auto wait_inside = [&](const std::string& lang) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return inside.contains(lang); });
  };
  auto release = [&](const std::string& lang) {
    std::lock_guard lock(m);
    released.insert(lang);
    cv.notify_all();
  };
  // The text answered, or the error.
  auto text_of = [this](const std::string& lang) {
    const Reply r = transcribe("same", Json::array({lang, "m.bin"}));
    return r.is_ok() ? r.json()["text"].get<std::string>() : "error: " + r.error_text();
  };
  auto first = std::async(std::launch::async, text_of, "one");
  ASSERT_TRUE(wait_inside("one"));
  auto second = std::async(std::launch::async, text_of, "two");
  ASSERT_TRUE(wait_inside("two"));
  EXPECT_TRUE(state().tasks.running("same"));
  ASSERT_TRUE(call("cancel_transcription", Json{{"id", "same"}}).is_ok());

  release("one");
  EXPECT_EQ(first.get(), "one");
  EXPECT_FALSE(state().tasks.running("same"));
  release("two");
  EXPECT_EQ(second.get(), "two");

  std::lock_guard lock(mutex);
  ASSERT_EQ(events.size(), 1u);  // from the first job: the cancel reached only the second
  EXPECT_EQ(events[0]["Progress"]["current_text"], "one");
}

TEST_F(TranscriberPlugin, TheDescriptionNamesTheCommandsRecordsAndEvent) {
  const OJson d = make_bindings_builder();
  std::vector<std::string> commands;
  for (const auto& c : d["commands"]) commands.push_back(c["name"]);
  EXPECT_EQ(commands, (std::vector<std::string>{"transcribe", "cancel_transcription", "unload_model"}));
  EXPECT_EQ(d["events"][0]["name"], "transcription-event");
  EXPECT_EQ(d["events"][0]["key"], "transcriptionEvent");
}

}  // namespace
}  // namespace dk::transcriber
