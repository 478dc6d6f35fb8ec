// The client cache and both builders.
#include "plugins/listener/stt/stt_client_manager.hpp"

#include <filesystem>
#include <thread>

#include "libs/sensevoice/testing/scripted_engine.hpp"
#include "plugins/listener/stt/tests/test_support.hpp"

namespace dk::listener::testing {
namespace {

using sensevoice::testing::ScriptedEngine;

class ClientManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedEngine> engine_ = std::make_shared<ScriptedEngine>();
  sensevoice::engine::ScopedEngine scope_{engine_};
  LogCapture log_;
  EventRecorder events_;
  SttClientManager manager_;
  const SttEngineConfig base_{"/models/a.gguf", "auto", 4, false, SttClientType::SenseVoiceCpp};
};

TEST_F(ClientManagerTest, SameConfigurationLoadsOnce) {
  auto first = manager_.get_or_create(base_, &events_);
  ASSERT_TRUE(first.has_value());
  auto second = manager_.get_or_create(base_, &events_);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(engine_->log->loads, 1);
  EXPECT_EQ(events_.types, (std::vector{kLoading, kReady}));
  EXPECT_EQ(std::get<SenseVoiceCppClient>(first.value()).model,
            std::get<SenseVoiceCppClient>(second.value()).model);
  EXPECT_TRUE(log_.has(
      "[listener] create new SenseVoiceCpp client: SttEngineConfig { model_path: \"/models/a.gguf\", "
      "language: \"auto\", threads: 4, use_vad: false, client_type: SenseVoiceCpp }"));
  EXPECT_TRUE(log_.has("[listener] loading SenseVoice model from: /models/a.gguf"));
  EXPECT_TRUE(log_.has("[listener] SenseVoice model loaded"));
  EXPECT_EQ(log_.count("[listener] reuse cached SenseVoiceCpp client"), 1);
  // The engine was loaded with the builder's fixed switches.
  EXPECT_TRUE(engine_->log->last_context_use_itn);
}

TEST_F(ClientManagerTest, AnyChangedFieldRebuilds) {
  std::vector<SttEngineConfig> changed(4, base_);
  changed[0].model_path = "/models/b.gguf";
  changed[1].language = "en";
  changed[2].threads = 2;
  changed[3].use_vad = true;
  ASSERT_TRUE(manager_.get_or_create(base_, nullptr).has_value());
  int loads = 1;
  for (const auto& c : changed) {
    SCOPED_TRACE(debug_repr(c));
    auto client = manager_.get_or_create(c, nullptr);
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ(engine_->log->loads, ++loads);
    EXPECT_EQ(std::get<SenseVoiceCppClient>(client.value()).use_vad, c.use_vad);
    EXPECT_EQ(std::get<SenseVoiceCppClient>(client.value()).threads, c.threads);
    ASSERT_TRUE(manager_.get_or_create(base_, nullptr).has_value());  // back to base: rebuilt as well
    EXPECT_EQ(engine_->log->loads, ++loads);
  }
}

TEST_F(ClientManagerTest, AFailedBuildKeepsTheCachedClient) {
  ASSERT_TRUE(manager_.get_or_create(base_, &events_).has_value());
  engine_->fail_load = true;
  SttEngineConfig other = base_;
  other.model_path = "/models/broken.gguf";
  auto failed = manager_.get_or_create(other, &events_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, Error::Kind::Other);
  EXPECT_EQ(failed.error().display(), "Failed to initialize SenseVoice context");
  EXPECT_EQ(events_.types, (std::vector{kLoading, kReady, kLoading}));

  engine_->fail_load = false;
  ASSERT_TRUE(manager_.get_or_create(base_, &events_).has_value());
  EXPECT_EQ(engine_->log->loads, 2);  // the first load and the failed one; base was reused
  EXPECT_EQ(events_.types.size(), 3u);
}

TEST_F(ClientManagerTest, AReplacedEngineLivesWhileAHolderKeepsIt) {
  auto held = manager_.get_or_create(base_, nullptr);
  ASSERT_TRUE(held.has_value());
  SttEngineConfig other = base_;
  other.language = "zh";
  ASSERT_TRUE(manager_.get_or_create(other, nullptr).has_value());
  EXPECT_EQ(engine_->log->contexts_destroyed, 0);

  // The held client still recognises.
  auto [tx, rx] = runtime::mpsc::unbounded<float>();
  auto stream = create_live_stream(held.value(), "auto", std::move(rx));
  ASSERT_TRUE(stream.has_value());
  for (int i = 0; i < 1600; ++i) tx.try_send(0.5f);
  tx.reset();
  auto item = stream.value()->poll();
  EXPECT_EQ(item.kind, StreamPoll::Kind::Batch);
  stream.value().reset();

  held = std::unexpected(Error::other("dropped"));
  EXPECT_EQ(engine_->log->contexts_destroyed, 1);
}

TEST(ClientManagerInstance, CreatedOnceUnderConcurrentFirstUse) {
  LogCapture log;
  std::vector<std::thread> threads;
  std::vector<SttClientManager*> seen(8);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = &SttClientManager::instance(); });
  for (auto& t : threads) t.join();
  for (auto* m : seen) EXPECT_EQ(m, seen[0]);
  EXPECT_EQ(log.count("[listener] initialize global stt client manager"), 1);
}

class SherpaBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = env_.dir + "/model.onnx";
    if (!env_.make_model(model_)) FAIL() << "the test model generator failed";
  }
  SttEngineConfig config(const std::string& model) const {
    return {model, "auto", 2, false, SttClientType::SenseVoiceSherpa};
  }
  TempEnv env_;
  LogCapture log_;
  EventRecorder events_;
  SttClientManager manager_;
  std::string model_;
};

TEST_F(SherpaBuilderTest, BuildsAndCaches) {
  auto client = manager_.get_or_create(config(model_), &events_);
  ASSERT_TRUE(client.has_value()) << client.error().display();
  const auto& sherpa = std::get<SenseVoiceSherpaClient>(client.value());
  EXPECT_EQ(sherpa.language, "auto");
  EXPECT_FLOAT_EQ(sherpa.vad_threshold, 0.3f);
  EXPECT_FLOAT_EQ(sherpa.max_speech_duration, 15.0f);
  EXPECT_EQ(events_.types, (std::vector{kLoading, kReady}));
  EXPECT_TRUE(log_.has("[listener] loading SenseVoice model: " + model_ + ", tokens: " + env_.dir +
                       "/dorrinkale-sensevoice-tokens.txt"));

  // Reused as is; a change of use_vad alone (which the sherpa stream ignores) still rebuilds.
  ASSERT_TRUE(manager_.get_or_create(config(model_), &events_).has_value());
  EXPECT_TRUE(log_.has("[listener] reuse cached SenseVoiceSherpa client"));
  auto with_vad = config(model_);
  with_vad.use_vad = true;
  auto rebuilt = manager_.get_or_create(with_vad, &events_);
  ASSERT_TRUE(rebuilt.has_value());
  EXPECT_NE(std::get<SenseVoiceSherpaClient>(rebuilt.value()).recognizer, sherpa.recognizer);
  EXPECT_EQ(events_.types.size(), 4u);
}

TEST_F(SherpaBuilderTest, ModelsTheLibraryWouldDieOnAreRefusedAndTheProcessGoesOn) {
  ASSERT_TRUE(manager_.get_or_create(config(model_), &events_).has_value());
  const std::string truncated = env_.dir + "/truncated.onnx";
  const std::string no_meta = env_.dir + "/no-meta.onnx";
  const std::string negative = env_.dir + "/negative.onnx";
  ASSERT_TRUE(env_.make_model(truncated, {"--truncate", "100000"}));
  ASSERT_TRUE(env_.make_model(no_meta, {"--drop-metadata", "lfr_window_size"}));
  ASSERT_TRUE(env_.make_model(negative, {"--set-metadata", "with_itn=-1"}));
  struct Case {
    std::string path, error;
  };
  // The answer is the one text the interface knows; the reason goes to the log beside it.
  for (const Case& c : {Case{truncated, "not an ONNX model, or truncated"},
                        Case{no_meta, "missing SenseVoice metadata `lfr_window_size`"},
                        Case{negative, "negative metadata `with_itn`"},
                        Case{env_.dir + "/missing.onnx", "cannot open the model file: No such file or directory"}}) {
    events_.types.clear();
    auto refused = manager_.get_or_create(config(c.path), &events_);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "Failed to create recognizer");
    EXPECT_TRUE(log_.has("Failed to create recognizer: " + c.error)) << c.error;
    EXPECT_EQ(events_.types, (std::vector{kLoading}));
  }
  // A language the library does not know: it returns no recogniser.
  auto german = config(model_);
  german.language = "de";
  auto refused = manager_.get_or_create(german, nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "Failed to create recognizer");
  // Still alive, and the cached client is still there.
  events_.types.clear();
  ASSERT_TRUE(manager_.get_or_create(config(model_), &events_).has_value());
  EXPECT_TRUE(events_.types.empty());
}

TEST_F(SherpaBuilderTest, TokenListThatCannotBeWrittenFailsWithoutEvents) {
  ::setenv("TMPDIR", (env_.dir + "/missing").c_str(), 1);
  auto failed = manager_.get_or_create(config(model_), &events_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "No such file or directory (os error 2)");
  EXPECT_TRUE(events_.types.empty());
}

}  // namespace
}  // namespace dk::listener::testing
