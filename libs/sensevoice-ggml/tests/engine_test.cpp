// The ggml engine through the recogniser's engine interface: loading (and refusing) model files,
// the language table, decoding shapes and failure paths, and the detector's preconditions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "gguf.h"
#include "libs/sensevoice-ggml/frontend.hpp"
#include "libs/sensevoice-ggml/ggml_engine.hpp"
#include "libs/sensevoice-ggml/tests/fixtures.hpp"
#include "libs/tracing-config/log.hpp"

namespace eng = dk::sensevoice::engine;
using dk::sensevoice_ggml::make_engine;
using namespace dk::sensevoice_ggml::testing;

namespace {

std::unique_ptr<eng::Context> load(eng::Engine& engine, const std::string& path) {
  return engine.sense_voice_small_init_from_file_with_params(path.c_str(),
                                                             engine.sense_voice_context_default_params());
}

// Position just past the first occurrence of `text` in `bytes`.
std::size_t after(const std::vector<char>& bytes, const std::string& text) {
  auto it = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
  EXPECT_NE(it, bytes.end()) << text;
  return static_cast<std::size_t>(it - bytes.begin()) + text.size();
}

void put_u32(std::vector<char>& bytes, std::size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }

class GgmlEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = reduced_model();
    if (!files_) GTEST_SKIP() << "the test model could not be generated";
    engine_ = make_engine();
    engine_->ggml_log_set_silent();
  }

  std::unique_ptr<eng::Context> context() {
    auto ctx = load(*engine_, files_->gguf);
    EXPECT_TRUE(ctx && ctx->has_state());
    return ctx;
  }

  int decode(eng::Context& ctx, const std::vector<double>& samples) {
    auto params = engine_->sense_voice_full_default_params(eng::sense_voice_decoding_strategy::greedy);
    params.n_threads = 2;
    return ctx.sense_voice_full_parallel(params, samples.data(), static_cast<int32_t>(samples.size()), 1);
  }

  std::optional<ModelFiles> files_;
  std::shared_ptr<eng::Engine> engine_;
};

TEST(GgmlEngineLanguages, EveryCodeOfTheTableAndNothingElse) {
  auto engine = make_engine();
  const std::pair<const char*, int32_t> table[] = {{"auto", 0}, {"zh", 3},  {"en", 4},       {"yue", 7},
                                                   {"ja", 11},  {"ko", 12}, {"nospeech", 13}, {"fr", -1},
                                                   {"", -1},    {"EN", -1}, {"en ", -1},     {nullptr, -1}};
  for (const auto& [code, id] : table) {
    EXPECT_EQ(engine->sense_voice_lang_id(code), id) << (code ? code : "(null)");
  }
}

TEST(GgmlEngineDefaults, GreedyOnCpu) {
  auto engine = make_engine();
  const auto ctx = engine->sense_voice_context_default_params();
  EXPECT_FALSE(ctx.use_gpu);
  EXPECT_FALSE(ctx.flash_attn);
  const auto full = engine->sense_voice_full_default_params(eng::sense_voice_decoding_strategy::greedy);
  EXPECT_EQ(full.strategy, eng::sense_voice_decoding_strategy::greedy);
  EXPECT_GE(full.n_threads, 1);
  EXPECT_LE(full.n_threads, 4);
}

TEST_F(GgmlEngineTest, RefusesMalformedFilesWithoutCrashing) {
  const auto tiny = tiny_model();
  ASSERT_TRUE(tiny);
  const std::vector<char> good = read_file(tiny->gguf);
  ASSERT_GT(good.size(), 1000u);
  ASSERT_NE(load(*engine_, tiny->gguf), nullptr);
  gguf_init_params params{true, nullptr};
  gguf_context* g = gguf_init_from_file(tiny->gguf.c_str(), params);
  ASSERT_NE(g, nullptr);
  const std::size_t data_start = gguf_get_data_offset(g);
  gguf_free(g);

  struct Case {
    std::string name;
    std::function<void(std::vector<char>&)> corrupt;
    std::string reason = {};  // the end of the warning, where pinned
  };
  auto set_key = [](const std::string& key, uint32_t type, uint32_t value) {
    return [=](std::vector<char>& b) {
      const std::size_t at = after(b, key);
      put_u32(b, at, type);
      put_u32(b, at + 4, value);
    };
  };
  auto rename = [](const std::string& from, const std::string& to) {
    return [=](std::vector<char>& b) { std::memcpy(b.data() + after(b, from) - from.size(), to.data(), to.size()); };
  };
  std::vector<Case> cases = {
      {"empty file", [](std::vector<char>& b) { b.clear(); }},
      {"wrong magic", [](std::vector<char>& b) { b[3] = 'X'; }},
      {"wrong version", [](std::vector<char>& b) { put_u32(b, 4, 99); }},
      // ggml aborts the process on an empty key rather than refusing the file.
      {"empty metadata key",
       [](std::vector<char>& b) {
         const std::string key = "general.architecture";
         const std::size_t at = after(b, key) - key.size() - 8;
         const std::vector<char> rest(b.begin() + static_cast<std::ptrdiff_t>(at + 8 + key.size()), b.end());
         b.resize(at);
         for (int i = 0; i < 8; ++i) b.push_back(0);
         b.insert(b.end(), rest.begin(), rest.end());
       }},
      {"other architecture", rename("SenseVoiceSmall", "SenseVoiceLarge"), "not a SenseVoiceSmall model"},
      {"missing tensor", rename("ctc.ctc_lo.bias", "ctc.ctc_lo.xias"), "missing tensor ctc.ctc_lo.bias"},
      {"heads do not divide the width", set_key("encoder.attention_heads", 5, 3),
       "width not divisible by the head count"},
      {"width unlike the tensors", set_key("encoder.output_size", 5, 128)},
      {"vocabulary unlike the CTC rows", set_key("tokenizer.vocab_size", 5, 601)},
      {"negative block count", set_key("encoder.num_blocks", 5, 0xFFFFFFFFu)},
      {"hyper-parameter of the wrong type", set_key("encoder.num_blocks", 6, 0x40400000u)},
      {"value type that does not exist", set_key("encoder.num_blocks", 0x61726765u, 3)},
      {"more blocks than the file has", set_key("encoder.num_blocks", 5, 4)},
      {"matrix with swapped dimensions",
       [](std::vector<char>& b) {
         const std::size_t at = after(b, "encoder.encoders.0.feed_forward.w_1.weight") + 4;
         int64_t ne[2];
         std::memcpy(ne, b.data() + at, sizeof ne);
         std::swap(ne[0], ne[1]);
         std::memcpy(b.data() + at, ne, sizeof ne);
       }},
      // ggml aborts when the alignment key is not a 32-bit unsigned integer.
      {"alignment that is a string",
       [](std::vector<char>& b) {
         uint64_t n_kv = 0;
         std::memcpy(&n_kv, b.data() + 16, 8);
         ++n_kv;
         std::memcpy(b.data() + 16, &n_kv, 8);
         const std::string key = "general.alignment";
         std::vector<char> kv(8 + key.size() + 4 + 8 + 1, 0);
         kv[0] = static_cast<char>(key.size());
         std::memcpy(kv.data() + 8, key.data(), key.size());
         kv[8 + key.size()] = 8;  // string
         kv[8 + key.size() + 4] = 1;
         kv.back() = 'x';
         b.insert(b.begin() + 24, kv.begin(), kv.end());
       }},
      {"dimension of zero",
       [](std::vector<char>& b) {
         const int64_t zero = 0;
         std::memcpy(b.data() + after(b, "encoder.encoders.0.feed_forward.w_1.weight") + 4 + 8, &zero, 8);
       }},
      {"unknown tensor type",
       [](std::vector<char>& b) { put_u32(b, after(b, "ctc.ctc_lo.bias") + 4 + 8, 99); }},
      {"huge dimension",
       [](std::vector<char>& b) {
         const int64_t huge = int64_t{1} << 60;
         std::memcpy(b.data() + after(b, "ctc.ctc_lo.bias") + 4, &huge, 8);
       }},
  };
  // Truncations across the header and the tensor data.
  for (int i = 0; i < 24; ++i) {
    const std::size_t cut = i < 16 ? data_start * i / 16 : data_start + (good.size() - data_start) * (i - 15) / 9;
    if (cut >= good.size()) continue;
    cases.push_back({"truncated at " + std::to_string(cut), [cut](std::vector<char>& b) { b.resize(cut); }});
  }

  TempDir dir;
  std::vector<std::string> lines;
  dk::log::Filter filter;
  dk::log::Filter::parse("warn", filter);
  dk::log::install_for_testing(filter, false, [&](std::string_view line) { lines.emplace_back(line); });
  for (const Case& c : cases) {
    std::vector<char> bytes = good;
    c.corrupt(bytes);
    const std::string path = dir.file("bad.gguf");
    write_file(path, bytes);
    lines.clear();
    EXPECT_EQ(load(*engine_, path), nullptr) << c.name;
    EXPECT_EQ(lines.size(), 1u) << c.name;
    if (lines.empty()) continue;
    const std::string warning = "cannot load SenseVoice model \"" + path + "\": " + c.reason;
    EXPECT_NE(lines[0].find(warning), std::string::npos) << lines[0];
    if (!c.reason.empty()) EXPECT_TRUE(lines[0].ends_with(warning)) << lines[0];
  }
  dk::log::uninstall_for_testing();
  EXPECT_EQ(load(*engine_, dir.file("missing.gguf")), nullptr);
  EXPECT_EQ(engine_->sense_voice_small_init_from_file_with_params(nullptr, {}), nullptr);
}

TEST_F(GgmlEngineTest, SurvivesRandomDamageToTheHeader) {
  const auto tiny = tiny_model();
  ASSERT_TRUE(tiny);
  const std::vector<char> good = read_file(tiny->gguf);
  gguf_init_params params{true, nullptr};
  gguf_context* g = gguf_init_from_file(tiny->gguf.c_str(), params);
  ASSERT_NE(g, nullptr);
  const std::size_t data_start = gguf_get_data_offset(g);
  gguf_free(g);
  TempDir dir;
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<char> bytes = good;
    for (int k = 0; k < 4; ++k) bytes[rng() % data_start] = static_cast<char>(rng());
    write_file(dir.file("damaged.gguf"), bytes);
    auto ctx = load(*engine_, dir.file("damaged.gguf"));  // loads or not, but never crashes
    if (ctx) {
      std::vector<double> quiet(1600, 0.0);
      decode(*ctx, quiet);
    }
  }
}

TEST_F(GgmlEngineTest, FrameCountsFollowTheFrontEnd) {
  auto ctx = context();
  ASSERT_TRUE(ctx);
  // samples -> encoder frames: ceil(fbank frames / 6) + 4 tag frames; under 400 samples, none.
  const std::pair<int, std::size_t> table[] = {{0, 0}, {399, 0}, {400, 5}, {16000, 21}, {114816, 124}};
  std::mt19937 rng(1);
  std::normal_distribution<double> noise(0.0, 300.0);
  for (const auto& [n, frames] : table) {
    std::vector<double> samples(static_cast<std::size_t>(n));
    for (double& s : samples) s = noise(rng);
    ASSERT_EQ(decode(*ctx, samples), 0) << n;
    EXPECT_EQ(ctx->token_ids().size(), frames) << n;
    for (int32_t id : ctx->token_ids()) {
      std::string_view text;
      EXPECT_TRUE(ctx->vocab_token(id, text)) << id;
    }
  }
}

// Long inputs are split over threads; the frames must not depend on the split (uneven here).
TEST(GgmlFrontEnd, FilterbankIsTheSameOnAnyThreadCount) {
  std::mt19937 rng(2);
  std::normal_distribution<double> noise(0.0, 3000.0);
  std::vector<double> samples(16000 * 13 + 123);
  for (double& s : samples) s = noise(rng);
  const std::vector<float> one = dk::sensevoice_ggml::compute_fbank(samples.data(), samples.size(), 1);
  ASSERT_EQ(one.size(), dk::sensevoice_ggml::fbank_frame_count(samples.size()) * dk::sensevoice_ggml::kMelBins);
  for (const int threads : {2, 3, 7}) {
    EXPECT_EQ(dk::sensevoice_ggml::compute_fbank(samples.data(), samples.size(), threads), one) << threads;
  }
}

TEST_F(GgmlEngineTest, RefusesBadDecodeArguments) {
  auto ctx = context();
  ASSERT_TRUE(ctx);
  auto params = engine_->sense_voice_full_default_params(eng::sense_voice_decoding_strategy::greedy);
  EXPECT_NE(ctx->sense_voice_full_parallel(params, nullptr, 1600, 1), 0);
  std::vector<double> samples(1600, 0.0);
  EXPECT_NE(ctx->sense_voice_full_parallel(params, samples.data(), -1, 1), 0);
  params.n_threads = 0;  // falls back to one thread
  EXPECT_EQ(ctx->sense_voice_full_parallel(params, samples.data(), 1600, 1), 0);
}

// The abort callback stops a decode between compute steps; the next decode runs normally and
// gives the tokens it would have given anyway.
TEST_F(GgmlEngineTest, AbortCallbackStopsTheDecodeAndLeavesTheStateUsable) {
  auto ctx = context();
  ASSERT_TRUE(ctx);
  std::vector<double> samples(4 * 16000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 3000.0 * std::sin(0.05 * static_cast<double>(i));
  ASSERT_EQ(decode(*ctx, samples), 0);
  const std::vector<int32_t> expected(ctx->token_ids().begin(), ctx->token_ids().end());

  struct Asked {
    int calls = 0;
    int abort_at = 0;  // the call that answers true; 0 never
  };
  auto params = engine_->sense_voice_full_default_params(eng::sense_voice_decoding_strategy::greedy);
  params.n_threads = 2;
  params.abort_callback = [](void* data) {
    auto* asked = static_cast<Asked*>(data);
    return ++asked->calls == asked->abort_at;
  };
  for (int abort_at : {1, 5}) {
    Asked asked{0, abort_at};
    params.abort_callback_data = &asked;
    EXPECT_NE(ctx->sense_voice_full_parallel(params, samples.data(), static_cast<int32_t>(samples.size()), 1), 0)
        << abort_at;
    EXPECT_EQ(asked.calls, abort_at);  // not asked again: the rest of the graph never ran
  }
  Asked never;
  params.abort_callback_data = &never;
  ASSERT_EQ(ctx->sense_voice_full_parallel(params, samples.data(), static_cast<int32_t>(samples.size()), 1), 0);
  EXPECT_GT(never.calls, 5);
  EXPECT_EQ(std::vector<int32_t>(ctx->token_ids().begin(), ctx->token_ids().end()), expected);
}

TEST_F(GgmlEngineTest, VocabularyTurnsTheWordMarkIntoASpace) {
  auto ctx = context();
  ASSERT_TRUE(ctx);
  std::string_view text;
  ASSERT_TRUE(ctx->vocab_token(0, text));
  EXPECT_EQ(text, "<blank>");
  ASSERT_TRUE(ctx->vocab_token(4, text));  // written as "\u2581b" by the generator's tokens.txt
  EXPECT_EQ(text, " b");
  EXPECT_FALSE(ctx->vocab_token(-1, text));
  EXPECT_FALSE(ctx->vocab_token(600, text));
}

TEST_F(GgmlEngineTest, DetectorNeedsItsStateAndAWholeInput) {
  auto ctx = context();
  ASSERT_TRUE(ctx);
  std::vector<float> chunk(eng::kSileroInputSamples, 0.0f);
  float p = -1.0f;
  EXPECT_FALSE(ctx->silero_vad_encode_internal(chunk.data(), eng::kSileroInputSamples, 1, p));
  ASSERT_TRUE(ctx->init_vad_state());
  EXPECT_FALSE(ctx->silero_vad_encode_internal(chunk.data(), eng::kSileroInputSamples - 1, 1, p));
  EXPECT_FALSE(ctx->silero_vad_encode_internal(nullptr, eng::kSileroInputSamples, 1, p));
  EXPECT_EQ(p, -1.0f);
  ASSERT_TRUE(ctx->silero_vad_encode_internal(chunk.data(), eng::kSileroInputSamples, 1, p));
  EXPECT_GE(p, 0.0f);
  EXPECT_LT(p, 0.1f);  // silence
}

TEST_F(GgmlEngineTest, FreeingTheStateStopsDecodingAndDetection) {
  auto ctx = context();
  ASSERT_TRUE(ctx);
  ASSERT_TRUE(ctx->init_vad_state());
  std::vector<double> samples(8000, 0.0);
  ASSERT_EQ(decode(*ctx, samples), 0);
  EXPECT_FALSE(ctx->token_ids().empty());
  ctx->sense_voice_free_state();
  ctx->sense_voice_free_state();
  EXPECT_FALSE(ctx->has_state());
  EXPECT_TRUE(ctx->token_ids().empty());
  EXPECT_NE(decode(*ctx, samples), 0);
  std::vector<float> chunk(eng::kSileroInputSamples, 0.0f);
  float p = 0.0f;
  EXPECT_FALSE(ctx->silero_vad_encode_internal(chunk.data(), eng::kSileroInputSamples, 1, p));
  EXPECT_FALSE(ctx->init_vad_state());
}

TEST_F(GgmlEngineTest, ModelWithoutDetectorWeightsLoadsButCannotDetect) {
  std::vector<char> bytes = read_file(files_->gguf);
  const std::string name = "_model.stft.forward_basis_buffer.weight";
  std::memcpy(bytes.data() + after(bytes, name) - 1, "x", 1);
  TempDir dir;
  write_file(dir.file("no-vad.gguf"), bytes);
  auto ctx = load(*engine_, dir.file("no-vad.gguf"));
  ASSERT_TRUE(ctx);
  ASSERT_TRUE(ctx->init_vad_state());
  std::vector<float> chunk(eng::kSileroInputSamples, 0.0f);
  float p = 0.0f;
  EXPECT_FALSE(ctx->silero_vad_encode_internal(chunk.data(), eng::kSileroInputSamples, 1, p));
  std::vector<double> samples(8000, 0.0);
  EXPECT_EQ(decode(*ctx, samples), 0);
}

TEST_F(GgmlEngineTest, FlashAttentionAndThreadCountDoNotChangeTheTokens) {
  auto spoken = speech({"Flash attention must agree with the plain path."});
  if (!spoken) GTEST_SKIP() << "espeak-ng or sox missing";
  const std::vector<double> samples = to_pcm16_range(*spoken);

  auto plain = context();
  auto flash_params = engine_->sense_voice_context_default_params();
  flash_params.flash_attn = true;
  auto flash = engine_->sense_voice_small_init_from_file_with_params(files_->gguf.c_str(), flash_params);
  ASSERT_TRUE(plain && flash);
  auto params = engine_->sense_voice_full_default_params(eng::sense_voice_decoding_strategy::greedy);
  params.n_threads = 1;
  ASSERT_EQ(plain->sense_voice_full_parallel(params, samples.data(), static_cast<int32_t>(samples.size()), 1), 0);
  params.n_threads = 3;
  ASSERT_EQ(flash->sense_voice_full_parallel(params, samples.data(), static_cast<int32_t>(samples.size()), 1), 0);
  const auto a = plain->token_ids(), b = flash->token_ids();
  ASSERT_GT(a.size(), 20u);
  EXPECT_EQ(std::vector<int32_t>(a.begin(), a.end()), std::vector<int32_t>(b.begin(), b.end()));
}

}  // namespace
