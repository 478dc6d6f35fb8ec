// The C++ binding: error texts, text conversion and ownership.
#include "libs/sensevoice/sense_voice.hpp"

#include <gtest/gtest.h>

#include <string>

#include "libs/sensevoice/testing/scripted_engine.hpp"

namespace dk::sensevoice::testing {
namespace {

using namespace std::string_literals;

class BindingTest : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedEngine> engine_ = std::make_shared<ScriptedEngine>();
  engine::ScopedEngine scope_{engine_};

  std::shared_ptr<SenseVoiceModel> load(bool keep_tags = false) {
    auto model = SenseVoiceModel::create("model.gguf", "en", 2, true, true, keep_tags, false);
    EXPECT_TRUE(model.has_value());
    return model.has_value() ? model.value() : nullptr;
  }
};

TEST_F(BindingTest, ErrorTexts) {
  auto bad_path = SenseVoiceModel::create("a\0b"s, "en", 1, false, false, false, false);
  ASSERT_FALSE(bad_path.has_value());
  EXPECT_EQ(bad_path.error().message(), "Invalid model path");
  EXPECT_EQ(bad_path.error().cause(), "nul byte found in provided data at position: 1");

  auto bad_language = SenseVoiceModel::create("m", "\0"s, 1, false, false, false, false);
  ASSERT_FALSE(bad_language.has_value());
  EXPECT_EQ(bad_language.error().message(), "Invalid language");
  EXPECT_EQ(engine_->log->loads, 0);  // refused before anything is loaded

  engine_->fail_load = true;
  auto no_context = SenseVoiceModel::create("m", "en", 1, false, false, false, false);
  ASSERT_FALSE(no_context.has_value());
  EXPECT_EQ(no_context.error().message(), "Failed to initialize SenseVoice context");
  engine_->fail_load = false;

  auto model = load();
  ASSERT_TRUE(model);
  auto nul_stream = model->create_stream(1, 100, true, "e\0n"s);
  ASSERT_FALSE(nul_stream.has_value());
  EXPECT_EQ(nul_stream.error().message(), "Invalid language");
  auto no_stream = model->create_stream(1, 0, true, std::nullopt);
  ASSERT_FALSE(no_stream.has_value());
  EXPECT_EQ(no_stream.error().message(), "Failed to create SenseVoice stream");
}

TEST_F(BindingTest, SegmentsAreConvertedInOrder) {
  auto model = load();
  ASSERT_TRUE(model);
  auto stream = model->create_stream(2, 100, false, std::nullopt);
  ASSERT_TRUE(stream.has_value());
  std::vector<float> samples(1600);
  for (int i = 0; i < 1600; ++i) samples[i] = position_sample(i, true);
  EXPECT_EQ(stream->input(samples),
            (std::vector<SenseVoiceSegment>{{range_text(0, 100), 0, 100, false}}));
  EXPECT_EQ(stream->input({}), std::vector<SenseVoiceSegment>{});
  EXPECT_EQ(stream->finish(), (std::vector<SenseVoiceSegment>{{range_text(0, 100), 0, 100, true}}));
}

TEST_F(BindingTest, InvalidUtf8BecomesReplacementCharacters) {
  engine_->vocab[10] = "ok\xC3";       // a sequence cut short
  engine_->vocab[11] = "\xFF-\xE4\xBD\xA0";  // a stray byte, then a whole character
  engine_->decode = [](int32_t, int32_t) -> std::optional<std::vector<int32_t>> {
    return std::vector<int32_t>{1, 2, 3, 4, 10, 11};
  };
  auto model = load();
  ASSERT_TRUE(model);
  auto stream = model->create_stream(2, 100, false, std::nullopt);
  ASSERT_TRUE(stream.has_value());
  auto got = stream->input(std::vector<float>(1600, 0.1f));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "ok\xEF\xBF\xBD\xEF\xBF\xBD-\xE4\xBD\xA0");
}

TEST_F(BindingTest, TheLastModelReferenceFreesTheEngine) {
  auto model = load();
  ASSERT_TRUE(model);
  {
    auto stream = model->create_stream(2, 100, true, std::nullopt);
    ASSERT_TRUE(stream.has_value());
    SenseVoiceStream moved = std::move(stream.value());
    auto copy = model;
    model.reset();
    EXPECT_EQ(engine_->log->contexts_destroyed, 0);
  }
  EXPECT_EQ(engine_->log->state_frees, 1);
  EXPECT_EQ(engine_->log->contexts_destroyed, 1);
}

}  // namespace
}  // namespace dk::sensevoice::testing
