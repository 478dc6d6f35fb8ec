// Our engine against the real sherpa-onnx on the same inputs: the same token sequence from one set
// of random SenseVoice weights (ONNX on their side, GGUF on ours) and the same speech and quiet
// decisions of the Silero detector on the real v5 weights. Also the streaming recogniser's binding
// driving our engine end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "libs/sensevoice-ggml/ggml_engine.hpp"
#include "libs/sensevoice-ggml/packed_gemm.hpp"
#include "libs/sensevoice-ggml/tests/fixtures.hpp"
#include "libs/sensevoice/sense_voice.hpp"
#include "libs/sherpa/sherpa.hpp"

namespace eng = dk::sensevoice::engine;
using namespace dk::sensevoice_ggml::testing;

namespace {

// Piece (word mark as a space, as both libraries print it) to id, from the token list.
std::map<std::string, int32_t> read_tokens(const std::string& path) {
  std::map<std::string, int32_t> ids;
  std::ifstream in(path);
  std::string piece;
  int32_t id = 0;
  while (in >> piece >> id) {
    for (std::size_t at; (at = piece.find("\xE2\x96\x81")) != std::string::npos;) piece.replace(at, 3, " ");
    ids[piece] = id;
  }
  return ids;
}

struct SherpaTokens {
  std::vector<int32_t> tags;  // language, emotion, event
  std::vector<int32_t> text;
  std::string text_string;
};

SherpaTokens sherpa_decode(const dk::sherpa::OfflineRecognizer& recognizer, const std::vector<float>& samples,
                           const std::map<std::string, int32_t>& ids) {
  SherpaTokens out;
  const SherpaOnnxOfflineStream* stream = SherpaOnnxCreateOfflineStream(recognizer.get());
  SherpaOnnxAcceptWaveformOffline(stream, 16000, samples.data(), static_cast<int32_t>(samples.size()));
  SherpaOnnxDecodeOfflineStream(recognizer.get(), stream);
  const SherpaOnnxOfflineRecognizerResult* r = SherpaOnnxGetOfflineStreamResult(stream);
  auto id_of = [&](const char* piece) {
    auto it = ids.find(piece ? piece : "");
    return it == ids.end() ? -1 : it->second;
  };
  out.tags = {id_of(r->lang), id_of(r->emotion), id_of(r->event)};
  for (int32_t i = 0; i < r->count; ++i) out.text.push_back(id_of(r->tokens_arr[i]));
  out.text_string = r->text;
  SherpaOnnxDestroyOfflineRecognizerResult(r);
  SherpaOnnxDestroyOfflineStream(stream);
  return out;
}

// Greedy CTC read-out of per-frame ids: blanks and repeats removed.
std::vector<int32_t> collapse(std::span<const int32_t> frames) {
  std::vector<int32_t> out;
  int32_t prev = -1;
  for (int32_t id : frames) {
    if (id != prev && id != 0) out.push_back(id);
    prev = id;
  }
  return out;
}

std::string join_ids(const std::vector<int32_t>& ids) {
  std::ostringstream s;
  for (int32_t id : ids) s << id << ' ';
  return s.str();
}

class AgreementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = reduced_model();
    if (!files_) GTEST_SKIP() << "the test model could not be generated";
    engine_ = dk::sensevoice_ggml::make_engine();
    engine_->ggml_log_set_silent();
  }
  std::optional<ModelFiles> files_;
  std::shared_ptr<eng::Engine> engine_;
};

// Longest common subsequence of two token sequences, over the longer one's length (1 when both are
// empty).
double similarity(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  std::vector<std::size_t> row(b.size() + 1, 0);
  for (int32_t x : a) {
    std::size_t diagonal = 0;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = x == b[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
      diagonal = up;
    }
  }
  const std::size_t longest = std::max(a.size(), b.size());
  return longest == 0 ? 1.0 : static_cast<double>(row[b.size()]) / static_cast<double>(longest);
}

struct Case {
  std::vector<std::string> texts;
  const char* language;
  bool use_itn;
};
const Case kCases[] = {
    {{"The quick brown fox jumps over the lazy dog."}, "en", true},
    {{"Voice input types what you say", "into the focused window, one word after another."}, "auto", false},
    {{"Short."}, "zh", true},
};

// Our engine's collapsed tokens for `samples` (tags included).
std::vector<int32_t> decode_ours(const ModelFiles& files, eng::Engine& engine, const Case& c,
                                 const std::vector<float>& samples) {
  auto params = engine.sense_voice_context_default_params();
  params.use_itn = c.use_itn;
  auto ctx = engine.sense_voice_small_init_from_file_with_params(files.gguf.c_str(), params);
  EXPECT_TRUE(ctx);
  if (!ctx) return {};
  ctx->set_language_id(engine.sense_voice_lang_id(c.language));
  auto full = engine.sense_voice_full_default_params(eng::sense_voice_decoding_strategy::greedy);
  full.n_threads = 2;
  const auto pcm = to_pcm16_range(samples);
  EXPECT_EQ(ctx->sense_voice_full_parallel(full, pcm.data(), static_cast<int32_t>(pcm.size()), 1), 0);
  return collapse(ctx->token_ids());
}

enum class Match {
  kExact,      // the same token sequence
  kClose,      // the same tags and a text that differs in a few tokens at most
  kCloseText,  // a text that differs in a few tokens at most
};

// Decodes generated speech with sherpa-onnx on the ONNX twin and with our engine on the GGUF file.
// Quantised matrices (whose products ggml also takes on quantised activations) cannot match exactly.
void expect_agreement(const ModelFiles& files, eng::Engine& engine, Match match) {
  const auto ids = read_tokens(files.tokens);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.texts.front());
    const auto samples = speech(c.texts);
    if (!samples) GTEST_SKIP() << "espeak-ng or sox missing";

    dk::sherpa::SenseVoiceConfig config;
    config.model = files.onnx;
    config.tokens = files.tokens;
    config.language = c.language;
    config.use_itn = c.use_itn;
    config.num_threads = 2;
    const auto recognizer = dk::sherpa::OfflineRecognizer::create(config);
    ASSERT_TRUE(recognizer.has_value()) << recognizer.error().message();
    const SherpaTokens theirs = sherpa_decode(recognizer.value(), *samples, ids);
    const std::vector<int32_t> ours = decode_ours(files, engine, c, *samples);

    // The first three tokens are the tags, the fourth the text-normalisation tag that sherpa-onnx
    // drops; a short utterance may end before the text, or even before the fourth.
    const auto tags_end = ours.begin() + std::min<std::ptrdiff_t>(3, std::ssize(ours));
    const auto text_begin = ours.begin() + std::min<std::ptrdiff_t>(4, std::ssize(ours));
    if (match != Match::kCloseText) {
      EXPECT_EQ(join_ids({ours.begin(), tags_end}), join_ids(theirs.tags));
    }
    if (match == Match::kExact) {
      EXPECT_EQ(join_ids({text_begin, ours.end()}), join_ids(theirs.text));
    } else {
      EXPECT_GE(similarity({text_begin, ours.end()}, theirs.text), 0.8)
          << join_ids({text_begin, ours.end()}) << "\n" << join_ids(theirs.text);
    }
    if (c.texts.front().size() > 10) {
      EXPECT_GE(theirs.text.size(), 8u);  // a sequence worth comparing
    }
  }
}

TEST_F(AgreementTest, SameTokenSequenceAsSherpaOnnx) { expect_agreement(*files_, *engine_, Match::kExact); }

// The file types users download: half precision decodes exactly alike, Q8_0 and the 4.5-bit Q4_0
// and Q4_K nearly so. On this random network 4-bit weights move the emotion tag of the shortest
// utterance (with ggml's own kernels as with ours), so 4-bit files' tags are held to ggml's result
// below instead.
TEST_F(AgreementTest, HalfPrecisionAndQuantisedFiles) {
  for (const auto& [ftype, match] : {std::pair{"f16", Match::kExact}, std::pair{"q8_0", Match::kClose},
                                     std::pair{"q4_0", Match::kCloseText}, std::pair{"q4_k", Match::kCloseText}}) {
    SCOPED_TRACE(ftype);
    const auto files = reduced_model(ftype);
    ASSERT_TRUE(files);
    expect_agreement(*files, *engine_, match);
  }
}

// Runs `check(files, case, samples)` for every case on the generated file of each type.
template <typename Check>
void for_each_file_and_case(std::initializer_list<const char*> ftypes, Check check) {
  for (const char* ftype : ftypes) {
    SCOPED_TRACE(ftype);
    const auto files = reduced_model(ftype);
    ASSERT_TRUE(files);
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.texts.front());
      const auto samples = speech(c.texts);
      if (!samples) GTEST_SKIP() << "espeak-ng or sox missing";
      check(*files, c, *samples);
    }
  }
}

// The first `count` ids, or all of them when there are fewer.
std::vector<int32_t> head(const std::vector<int32_t>& ids, std::ptrdiff_t count) {
  return {ids.begin(), ids.begin() + std::min(count, std::ssize(ids))};
}
std::vector<int32_t> after(const std::vector<int32_t>& ids, std::ptrdiff_t count) {
  return {ids.begin() + std::min(count, std::ssize(ids)), ids.end()};
}

// Against the F32 file of the same generated weights (whose decode is sherpa-onnx's, token for
// token, above): half precision and Q8_0 keep its tags and nearly all of its text. 4-bit rounding
// does not on this untrained random network: it moves tags and a fifth of the text, with ggml's own
// kernels as with ours.
TEST_F(AgreementTest, HalfPrecisionAndQ8_0KeepTheTagsAndTextOfF32) {
  for_each_file_and_case({"f16", "q8_0"}, [&](const ModelFiles& files, const Case& c,
                                               const std::vector<float>& samples) {
    const std::vector<int32_t> ours = decode_ours(files, *engine_, c, samples);
    const std::vector<int32_t> f32 = decode_ours(*files_, *engine_, c, samples);
    EXPECT_EQ(join_ids(head(ours, 3)), join_ids(head(f32, 3)));
    EXPECT_GE(similarity(after(ours, 4), after(f32, 4)), 0.8) << join_ids(ours) << "\n" << join_ids(f32);
  });
}

// Quantised files through our integer kernels decode as through ggml's own quantised kernels: the
// same tags and nearly the same text. (Not exactly: the products agree to float rounding, but
// that moves a few activations to the neighbouring integer, and a random network amplifies it.)
TEST_F(AgreementTest, QuantisedFilesDecodeAsWithGgmlsOwnKernels) {
  const auto kernels = dk::sensevoice_ggml::quant_kernels();
  if (kernels.empty()) GTEST_SKIP() << "no integer kernel on this CPU";
  for_each_file_and_case({"q8_0", "q4_0", "q4_k"}, [&](const ModelFiles& files, const Case& c,
                                                       const std::vector<float>& samples) {
    const std::vector<int32_t> ours = decode_ours(files, *engine_, c, samples);
    ASSERT_TRUE(dk::sensevoice_ggml::select_quant_kernel("ggml"));
    const std::vector<int32_t> theirs = decode_ours(files, *engine_, c, samples);
    dk::sensevoice_ggml::select_quant_kernel(kernels.front());
    EXPECT_EQ(join_ids(head(ours, 3)), join_ids(head(theirs, 3)));
    EXPECT_GE(similarity(ours, theirs), 0.9) << join_ids(ours) << "\n" << join_ids(theirs);
  });
}

// Speech runs from per-window probabilities, segmented like sherpa-onnx's detector: a run opens on
// a window above the threshold and closes after `min_silence` windows below it.
std::vector<std::pair<double, double>> speech_runs(const std::vector<float>& probs, float threshold,
                                                   int min_silence) {
  std::vector<std::pair<double, double>> runs;
  const double window_s = 512.0 / 16000.0;
  int start = -1, quiet = 0;
  for (int i = 0; i < static_cast<int>(probs.size()); ++i) {
    if (probs[i] > threshold) {
      if (start < 0) start = i;
      quiet = 0;
    } else if (start >= 0 && ++quiet >= min_silence) {
      runs.emplace_back(start * window_s, (i - quiet + 1) * window_s);
      start = -1;
      quiet = 0;
    }
  }
  if (start >= 0) runs.emplace_back(start * window_s, static_cast<double>(probs.size()) * window_s);
  return runs;
}

TEST_F(AgreementTest, DetectorAgreesWithSherpaOnnxOnTheRealWeights) {
  const auto samples = speech({"one two three", "the detector should find this sentence",
                               "and a last one after a pause"},
                              1.2);
  if (!samples) GTEST_SKIP() << "espeak-ng or sox missing";

  dk::sherpa::VadConfig config;
  config.model = DK_SILERO_VAD_FILE;
  config.threshold = 0.5f;
  config.min_silence_duration = 0.3f;
  config.min_speech_duration = 0.1f;
  auto vad = dk::sherpa::VoiceActivityDetector::create(config);
  ASSERT_TRUE(vad);
  for (std::size_t at = 0; at < samples->size(); at += 512) {
    vad.accept_waveform(std::span<const float>(*samples).subspan(at, std::min<std::size_t>(512, samples->size() - at)));
  }
  vad.flush();
  std::vector<std::pair<double, double>> theirs;
  while (auto seg = vad.pop_front()) {
    theirs.emplace_back(seg->start / 16000.0, (seg->start + static_cast<double>(seg->samples.size())) / 16000.0);
  }

  // Ours: 64 samples of context, 512 new, 64 reflected, the recurrent state kept by the engine.
  auto ctx = engine_->sense_voice_small_init_from_file_with_params(files_->gguf.c_str(), {});
  ASSERT_TRUE(ctx && ctx->init_vad_state());
  std::vector<float> probs;
  std::vector<float> context(64, 0.0f), chunk(eng::kSileroInputSamples);
  for (std::size_t at = 0; at + 512 <= samples->size(); at += 512) {
    std::copy(context.begin(), context.end(), chunk.begin());
    std::copy(samples->begin() + static_cast<std::ptrdiff_t>(at), samples->begin() + static_cast<std::ptrdiff_t>(at + 512),
              chunk.begin() + 64);
    for (int k = 0; k < 64; ++k) chunk[576 + k] = chunk[574 - k];
    std::copy(chunk.begin() + 512, chunk.begin() + 576, context.begin());
    float p = -1.0f;
    ASSERT_TRUE(ctx->silero_vad_encode_internal(chunk.data(), eng::kSileroInputSamples, 1, p));
    ASSERT_GE(p, 0.0f);
    ASSERT_LE(p, 1.0f);
    probs.push_back(p);
  }
  const auto ours = speech_runs(probs, 0.5f, static_cast<int>(std::ceil(0.3 * 16000 / 512)));

  ASSERT_EQ(theirs.size(), 3u);
  ASSERT_EQ(ours.size(), theirs.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(i);
    // sherpa-onnx opens a segment a little before its first speech window and both close at the
    // start of the closing silence.
    EXPECT_GE(ours[i].first, theirs[i].first - 0.05);
    EXPECT_LE(ours[i].first, theirs[i].first + 0.4);
    EXPECT_NEAR(ours[i].second, theirs[i].second, 0.1);
  }
}

TEST_F(AgreementTest, RecogniserBindingDecodesThroughOurEngine) {
  eng::ScopedEngine installed(engine_);
  const auto samples = speech({"The recogniser feeds our engine one chunk at a time."});
  if (!samples) GTEST_SKIP() << "espeak-ng or sox missing";

  auto model = dk::sensevoice::SenseVoiceModel::create(files_->gguf, "en", 2, false, true, false, false);
  ASSERT_TRUE(model) << model.error().message();
  auto stream = (*model)->create_stream(2, 100, false, std::nullopt);
  ASSERT_TRUE(stream);
  std::string last_partial;
  for (std::size_t at = 0; at < samples->size(); at += 1600) {
    for (const auto& seg : stream->input(std::span<const float>(*samples).subspan(
             at, std::min<std::size_t>(1600, samples->size() - at)))) {
      if (!seg.is_final) last_partial = seg.text;
    }
  }
  const auto finals = stream->finish();
  ASSERT_EQ(finals.size(), 1u);

  // The same samples decoded directly.
  auto params = engine_->sense_voice_context_default_params();
  params.use_itn = true;
  auto ctx = engine_->sense_voice_small_init_from_file_with_params(files_->gguf.c_str(), params);
  ASSERT_TRUE(ctx);
  ctx->set_language_id(engine_->sense_voice_lang_id("en"));
  const auto pcm = to_pcm16_range(*samples);
  ASSERT_EQ(ctx->sense_voice_full_parallel(engine_->sense_voice_full_default_params(
                                               eng::sense_voice_decoding_strategy::greedy),
                                           pcm.data(), static_cast<int32_t>(pcm.size()), 1),
            0);
  // Its reading: from the fifth frame on, blanks and ids equal to the frame before dropped.
  const auto frames = ctx->token_ids();
  std::string expected;
  for (std::size_t i = 4; i < frames.size(); ++i) {
    if (frames[i] == 0 || frames[i] == frames[i - 1]) continue;
    std::string_view piece;
    ASSERT_TRUE(ctx->vocab_token(frames[i], piece));
    expected += piece;
  }
  EXPECT_GT(expected.size(), 20u);
  EXPECT_EQ(finals[0].text, expected);
  EXPECT_FALSE(last_partial.empty());
}

TEST_F(AgreementTest, BindingReportsAnUnloadableFile) {
  eng::ScopedEngine installed(engine_);
  TempDir dir;
  std::vector<char> bytes = read_file(files_->gguf);
  bytes.resize(bytes.size() / 3);
  write_file(dir.file("truncated.gguf"), bytes);
  write_file(dir.file("garbage.gguf"), std::vector<char>(4096, 'x'));
  for (const char* name : {"truncated.gguf", "garbage.gguf", "absent.gguf"}) {
    auto model = dk::sensevoice::SenseVoiceModel::create(dir.file(name), "en", 1, false, false, false, false);
    ASSERT_FALSE(model) << name;
    EXPECT_EQ(model.error().message(), "Failed to initialize SenseVoice context") << name;
  }
}

}  // namespace
