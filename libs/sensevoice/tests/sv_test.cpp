// The streaming recogniser's C interface driven through a scripted engine.
#include "libs/sensevoice/sv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libs/sensevoice/testing/scripted_engine.hpp"

namespace dk::sensevoice::testing {
namespace {

constexpr int32_t kChunk = 1600;

// A segment as the tests see it, with the stream position at the end of the call that returned it
// (-1 for sv_stream_finish).
struct Got {
  std::string text;
  int32_t start_ms;
  int32_t end_ms;
  bool is_final;
  int64_t at;
  bool operator==(const Got&) const = default;
};

void PrintTo(const Got& g, std::ostream* os) {
  *os << "{" << g.text << " " << g.start_ms << "-" << g.end_ms << (g.is_final ? " final" : " partial")
      << " at " << g.at << "}";
}

Got final_at(int32_t from_ms, int32_t to_ms, int64_t at) {
  return {range_text(from_ms, to_ms), from_ms, to_ms, true, at};
}

void collect(sv_output* out, int64_t at, std::vector<Got>& got) {
  if (out == nullptr) return;
  EXPECT_GE(out->count, 1);
  for (int32_t i = 0; i < out->count; ++i) {
    const sv_segment& s = out->items[i];
    got.push_back({s.text, s.start_ms, s.end_ms, s.is_final == 1, at});
  }
  sv_output_free(out);
}

class SvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scope_ = std::make_unique<engine::ScopedEngine>(engine_);
    handle_ = init("en", false);
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override {
    sv_free(handle_);
    scope_.reset();
  }
  sv_handle* init(const char* language, bool keep_tags) {
    const sv_init_params params{"model.gguf", language, 3, 1, 1, keep_tags ? 1 : 0, 0};
    return sv_init(&params);
  }

  // Feeds `total` samples whose chunks are speech where `speech(ms of the sample)` holds, in calls of
  // `call` samples, then finishes. Returns every segment with the position it came back at.
  std::vector<Got> run(sv_stream* stream, int64_t total, int64_t call,
                       const std::function<bool(int32_t ms)>& speech) {
    std::vector<Got> got;
    std::vector<float> buf;
    for (int64_t start = 0; start < total; start += call) {
      const int64_t end = std::min(total, start + call);
      buf.clear();
      for (int64_t p = start; p < end; ++p)
        buf.push_back(position_sample(static_cast<int32_t>(p), speech(static_cast<int32_t>(p / 16))));
      collect(sv_stream_input(stream, buf.data(), static_cast<int32_t>(buf.size())), end, got);
    }
    collect(sv_stream_finish(stream), -1, got);
    return got;
  }

  std::shared_ptr<ScriptedEngine> engine_ = std::make_shared<ScriptedEngine>();
  std::unique_ptr<engine::ScopedEngine> scope_;
  sv_handle* handle_ = nullptr;
};

// Streams are freed even when an assertion fails.
struct StreamPtr {
  sv_stream* s;
  ~StreamPtr() { sv_stream_free(s); }
  operator sv_stream*() const { return s; }
};

TEST_F(SvTest, VoiceActivityScenarios) {
  struct Case {
    const char* name;
    int64_t total;
    std::function<bool(int32_t)> speech;
    std::vector<Got> want;
  };
  const std::vector<Case> cases = {
      {"utterance then quiet: one final once 1 s of quiet has passed",
       4 * 16000,
       [](int32_t ms) { return ms >= 500 && ms < 2000; },
       {final_at(500, 2000, 49600)}},
      {"20 s of speech: finals at the 8 s limit, the rest from finish",
       20 * 16000,
       [](int32_t) { return true; },
       {final_at(0, 8000, 129600), final_at(8000, 16000, 257600), final_at(16000, 20000, -1)}},
      {"a pause shorter than 1 s stays inside the utterance",
       5 * 16000,
       [](int32_t ms) { return ms < 1000 || (ms >= 1500 && ms < 2500); },
       {final_at(0, 2500, 3500 * 16 + kChunk)}},
      {"one speech chunk inside a pause restarts the silence count",
       5 * 16000,
       [](int32_t ms) { return ms < 1000 || (ms >= 1500 && ms < 1600); },
       {final_at(0, 1600, 2600 * 16 + kChunk)}},
      {"input ending 0.4 s after the last word: only finish reports it",
       1900 * 16,
       [](int32_t ms) { return ms >= 500 && ms < 1500; },
       {final_at(500, 1900, -1)}},
      {"the length limit in a pause ends at the pause and resumes at the speech",
       10 * 16000,
       [](int32_t ms) { return ms < 7500 || ms >= 7800; },
       {final_at(0, 7500, 8000 * 16 + kChunk), final_at(7800, 10000, -1)}},
      {"quiet only: nothing at all", 3 * 16000, [](int32_t) { return false; }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamPtr stream{sv_stream_create(handle_, 2, 100, 1, nullptr)};
    EXPECT_EQ(run(stream, c.total, kChunk, c.speech), c.want);
  }
}

TEST_F(SvTest, VoiceActivityResultsDoNotDependOnCallSizes) {
  auto speech = [](int32_t ms) { return ms >= 500 && ms < 2000; };
  for (int64_t call : {1000, 4000, 64000}) {
    SCOPED_TRACE(call);
    StreamPtr stream{sv_stream_create(handle_, 2, 100, 1, nullptr)};
    auto got = run(stream, 4 * 16000, call, speech);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, range_text(500, 2000));
    EXPECT_GE(got[0].at, 49600);       // not before the chunk at 3.0 s is complete
    EXPECT_LT(got[0].at, 49600 + call);  // and by the call that completes it
  }
}

TEST_F(SvTest, EmptyOrFailedDecodeReportsNothingButStillCuts) {
  // The first range gives no text (once empty, once failing); the limit still cuts, so the next
  // final starts at 8 s rather than re-decoding from 0.
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "engine failure" : "empty text");
    engine_->decode = [fail](int32_t from, int32_t count) -> std::optional<std::vector<int32_t>> {
      if (from == 0) {
        if (fail) return std::nullopt;
        return std::vector<int32_t>(std::begin(kTagIds), std::end(kTagIds));
      }
      return range_ids(from, count);
    };
    StreamPtr stream{sv_stream_create(handle_, 2, 100, 1, nullptr)};
    auto got = run(stream, 12 * 16000, kChunk, [](int32_t) { return true; });
    EXPECT_EQ(got, (std::vector<Got>{final_at(8000, 12000, -1)}));
  }
}

TEST_F(SvTest, ChunkAccounting) {
  StreamPtr stream{sv_stream_create(handle_, 2, 100, 1, nullptr)};
  std::vector<float> samples(5000);
  for (int i = 0; i < 5000; ++i) samples[i] = position_sample(i, false);

  // 1,599 samples: no whole chunk, nothing examined.
  EXPECT_EQ(sv_stream_input(stream, samples.data(), 1599), nullptr);
  EXPECT_TRUE(engine_->log->vad_inputs.empty());
  // 3,201 more complete three chunks at once (4,800 samples); 200 wait.
  EXPECT_EQ(sv_stream_input(stream, samples.data() + 1599, 3201), nullptr);
  ASSERT_EQ(engine_->log->vad_inputs.size(), 3u);
  EXPECT_EQ(engine_->log->vad_inputs[2][0], position_sample(3200, false));
  EXPECT_EQ(sv_stream_input(stream, samples.data() + 4800, 200), nullptr);
  EXPECT_EQ(engine_->log->vad_inputs.size(), 3u);
  // Empty and null input are harmless.
  EXPECT_EQ(sv_stream_input(stream, nullptr, 10), nullptr);
  EXPECT_EQ(sv_stream_input(stream, samples.data(), 0), nullptr);
  EXPECT_EQ(engine_->log->vad_inputs.size(), 3u);
}

TEST_F(SvTest, DetectorGetsOriginalValuesAndDecoderScaledOnes) {
  const std::vector<float> values = {0.123f, -0.5f, 1.0f, -1.0f, 3.0e-5f, 0.999f};
  std::vector<float> samples(kChunk);
  for (int i = 0; i < kChunk; ++i) samples[i] = values[i % values.size()];
  engine_->vad = [](const std::vector<float>&) { return 1.0f; };

  StreamPtr stream{sv_stream_create(handle_, 2, 100, 1, nullptr)};
  sv_output_free(sv_stream_input(stream, samples.data(), kChunk));
  ASSERT_EQ(engine_->log->vad_inputs.size(), 1u);
  const auto& input = engine_->log->vad_inputs[0];
  ASSERT_EQ(input.size(), 1600u);  // max(chunk, 640)
  for (int i = 0; i < kChunk; ++i) ASSERT_EQ(input[i], samples[i]) << i;

  sv_output_free(sv_stream_finish(stream));
  ASSERT_EQ(engine_->log->decodes.size(), 1u);
  EXPECT_EQ(engine_->log->decodes[0].first_value, 0.123f * 32768.0f);
  EXPECT_EQ(engine_->log->decodes[0].count, kChunk);
}

TEST_F(SvTest, ShortChunksArePaddedToTheDetectorMinimum) {
  // 20 ms chunks are 320 samples; the detector always sees 640, the tail holding the last value.
  StreamPtr stream{sv_stream_create(handle_, 2, 20, 1, nullptr)};
  std::vector<float> samples(320);
  for (int i = 0; i < 320; ++i) samples[i] = 0.001f * static_cast<float>(i);
  EXPECT_EQ(sv_stream_input(stream, samples.data(), 320), nullptr);
  ASSERT_EQ(engine_->log->vad_inputs.size(), 1u);
  const auto& input = engine_->log->vad_inputs[0];
  ASSERT_EQ(input.size(), 640u);
  EXPECT_EQ(input[319], samples[319]);
  for (int i = 320; i < 640; ++i) ASSERT_EQ(input[i], samples[319]);
}

TEST_F(SvTest, SpeechThresholdIsInclusiveAndNaNIsQuiet) {
  struct Case {
    float p;
    bool speech;
  };
  for (Case c : {Case{0.2f, true}, Case{0.19999f, false}, Case{1.0f, true},
                 Case{std::numeric_limits<float>::quiet_NaN(), false}}) {
    SCOPED_TRACE(c.p);
    engine_->vad = [p = c.p](const std::vector<float>&) { return p; };
    StreamPtr stream{sv_stream_create(handle_, 2, 100, 1, nullptr)};
    auto got = run(stream, kChunk, kChunk, [](int32_t) { return true; });
    EXPECT_EQ(got.size(), c.speech ? 1u : 0u);
  }
}

TEST_F(SvTest, DetectorThatLeavesTheProbabilityUnsetMeansQuiet) {
  auto engine = std::make_shared<ScriptedEngine>();
  engine->with_state = false;  // the detector step then fails without touching the probability
  engine::ScopedEngine scope(engine);
  sv_handle* handle = init("en", false);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(engine->log->vad_state_inits, 0);
  StreamPtr stream{sv_stream_create(handle, 2, 100, 1, nullptr)};
  EXPECT_TRUE(run(stream, 3 * kChunk, kChunk, [](int32_t) { return true; }).empty());
  sv_stream_free(stream.s);
  stream.s = nullptr;
  sv_free(handle);
}

TEST_F(SvTest, PlainModeGrowsAPartialAndFinalisesAt8s) {
  StreamPtr stream{sv_stream_create(handle_, 2, 100, 0, nullptr)};
  auto got = run(stream, 8200 * 16, kChunk, [](int32_t) { return false; });
  ASSERT_EQ(got.size(), 82u + 1u);
  for (int k = 1; k <= 79; ++k) {
    EXPECT_EQ(got[k - 1], (Got{range_text(0, 100 * k), 0, 100 * k, false, 1600 * k}));
  }
  EXPECT_EQ(got[79], final_at(0, 8000, 8000 * 16));
  EXPECT_EQ(got[80], (Got{range_text(8000, 8100), 8000, 8100, false, 8100 * 16}));
  EXPECT_EQ(got[81], (Got{range_text(8000, 8200), 8000, 8200, false, 8200 * 16}));
  EXPECT_EQ(got[82], final_at(8000, 8200, -1));
}

TEST_F(SvTest, PlainModeDecodesOncePerCallAndFinishTakesTheIncompleteChunk) {
  StreamPtr stream{sv_stream_create(handle_, 2, 100, 0, nullptr)};
  auto got = run(stream, 3 * kChunk + 700, 3 * kChunk + 700, [](int32_t) { return false; });
  EXPECT_EQ(got, (std::vector<Got>{{range_text(0, 300), 0, 300, false, 3 * kChunk + 700},
                                   final_at(0, 343, -1)}));
  EXPECT_EQ(engine_->log->decodes.size(), 2u);
}

// Abandoned decodes yield nothing but leave the stream's cuts as an empty text would: abandoning
// the partials keeps every final, and a decode abandoned midway (the engine asks too) is lost.
TEST_F(SvTest, AbortCallbackAbandonsTheDecodesItIsAskedAbout) {
  struct Case {
    const char* name;
    std::function<bool(int32_t is_final, int asked)> abandon;
    size_t skip;  // leading partials not compared
    std::vector<Got> expected;
    size_t engine_decodes;
  };
  const std::vector<Case> cases = {
      {"partials", [](int32_t is_final, int) { return is_final == 0; }, 0,
       {final_at(0, 8000, 8000 * 16), final_at(8000, 8200, -1)}, 2},
      {"everything", [](int32_t, int) { return true; }, 0, {}, 0},
      // The 8 s final is lost, yet the next partial starts after it; the finish is lost too.
      {"finals, midway", [](int32_t is_final, int asked) { return is_final != 0 && asked == 2; }, 79,
       {{range_text(8000, 8100), 8000, 8100, false, 8100 * 16},
        {range_text(8000, 8200), 8000, 8200, false, 8200 * 16}}, 83},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine_->log->decodes.clear();
    StreamPtr stream{sv_stream_create(handle_, 2, 100, 0, nullptr)};
    struct State {
      const Case* c;
      int asked = 0;
    } state{&c};
    sv_stream_set_abort_callback(
        stream,
        [](void* data, int32_t is_final) -> int32_t {
          auto* st = static_cast<State*>(data);
          st->asked = is_final != 0 ? st->asked + 1 : 0;
          return st->c->abandon(is_final, st->asked) ? 1 : 0;
        },
        &state);
    auto got = run(stream, 8200 * 16, kChunk, [](int32_t) { return false; });
    got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(std::min(c.skip, got.size())));
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(engine_->log->decodes.size(), c.engine_decodes);
  }
  // Without a callback every decode runs again.
  StreamPtr stream{sv_stream_create(handle_, 2, 100, 0, nullptr)};
  sv_stream_set_abort_callback(stream, nullptr, nullptr);
  EXPECT_EQ(run(stream, kChunk, kChunk, [](int32_t) { return false; }).size(), 2u);
}

// Streams of one handle share its decoding state: calls from two threads take turns.
TEST_F(SvTest, OneHandleDecodesForOneCallerAtATime) {
  std::atomic<int> in_flight{0}, most{0};
  engine_->decode = [&](int32_t from, int32_t count) -> std::optional<std::vector<int32_t>> {
    most = std::max(most.load(), ++in_flight);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    --in_flight;
    return range_ids(from, count);
  };
  auto feed = [&] {
    StreamPtr stream{sv_stream_create(handle_, 1, 100, 0, nullptr)};
    run(stream, 40 * kChunk, kChunk, [](int32_t) { return true; });
  };
  std::thread a(feed), b(feed);
  a.join();
  b.join();
  EXPECT_EQ(engine_->log->decodes.size(), 82u);
  EXPECT_EQ(most.load(), 1);
}

TEST_F(SvTest, FinishWithNothingPending) {
  StreamPtr vad{sv_stream_create(handle_, 2, 100, 1, nullptr)};
  EXPECT_EQ(sv_stream_finish(vad), nullptr);
  StreamPtr plain{sv_stream_create(handle_, 2, 100, 0, nullptr)};
  EXPECT_EQ(sv_stream_finish(plain), nullptr);
  EXPECT_TRUE(engine_->log->decodes.empty());
}

TEST_F(SvTest, TokenAssembly) {
  engine_->vocab = {{1, "<|zh|>"}, {2, "<|HAPPY|>"}, {3, "<|BGM|>"}, {4, "<|woitn|>"},
                    {5, "▁he"},    {6, "llo"},       {7, " world"}, {8, "!"}};
  struct Case {
    const char* name;
    std::vector<int32_t> ids;
    bool keep_tags;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"tags dropped, pieces joined unchanged", {1, 2, 3, 4, 5, 6, 7}, false, "▁hello world"},
      {"blanks and repeats removed", {1, 2, 3, 4, 0, 5, 5, 0, 6, 6, 6, 0, 0, 8}, false, "▁hello!"},
      {"a blank between equal ids lets the id repeat", {1, 2, 3, 4, 8, 0, 8}, false, "!!"},
      {"unknown ids skipped", {1, 2, 3, 4, 5, 999, -3, 6}, false, "▁hello"},
      {"the first text id equal to the last tag is a repeat", {1, 2, 3, 8, 8, 6}, false, "llo"},
      {"keep_tags keeps the four tags in front", {1, 2, 3, 4, 5, 6}, true,
       "<|zh|><|HAPPY|><|BGM|><|woitn|>▁hello"},
      {"only tags: empty", {1, 2, 3, 4}, false, ""},
      {"fewer than four ids: empty", {1, 2}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine_->decode = [&c](int32_t, int32_t) -> std::optional<std::vector<int32_t>> {
      return c.ids;
    };
    sv_handle* handle = init("en", c.keep_tags);
    ASSERT_NE(handle, nullptr);
    StreamPtr stream{sv_stream_create(handle, 2, 100, 0, nullptr)};
    std::vector<Got> got;
    std::vector<float> samples(kChunk, 0.1f);
    collect(sv_stream_input(stream, samples.data(), kChunk), 0, got);
    if (c.want.empty()) {
      EXPECT_TRUE(got.empty());
    } else {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].text, c.want);
    }
    sv_stream_free(stream.s);
    stream.s = nullptr;
    sv_free(handle);
  }
}

TEST_F(SvTest, LanguageAndThreads) {
  // The handle's language picks the engine's language id; an unknown code falls back to "auto".
  struct Case {
    const char* language;
    int32_t id;
  };
  for (Case c : {Case{"ja", 11}, Case{"xx", 0}, Case{"", 0}}) {
    sv_handle* handle = init(c.language, false);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(engine_->log->language_id, c.id) << c.language;
    sv_free(handle);
  }
  EXPECT_TRUE(engine_->log->last_context_use_itn);

  // Decodes use the stream's thread count, one processor, and the stream's language when it has one.
  std::vector<float> samples(kChunk, 0.1f);
  for (const char* language : {static_cast<const char*>(nullptr), "", "zh"}) {
    StreamPtr stream{sv_stream_create(handle_, 5, 100, 0, language)};
    sv_output_free(sv_stream_input(stream, samples.data(), kChunk));
  }
  const auto& d = engine_->log->decodes;
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].n_threads, 5);
  EXPECT_EQ(d[0].n_processors, 1);
  EXPECT_EQ(d[0].language, "en");
  EXPECT_EQ(d[1].language, "en");
  EXPECT_EQ(d[2].language, "zh");
}

TEST_F(SvTest, DetectorStateBelongsToTheHandle) {
  EXPECT_EQ(engine_->log->vad_state_inits, 1);
  for (int i = 0; i < 2; ++i) {
    StreamPtr stream{sv_stream_create(handle_, 2, 100, 1, nullptr)};
    run(stream, 2 * kChunk, kChunk, [](int32_t) { return false; });
  }
  EXPECT_EQ(engine_->log->vad_state_inits, 1);
  sv_free(handle_);
  handle_ = nullptr;
  EXPECT_EQ(engine_->log->state_frees, 1);
  EXPECT_EQ(engine_->log->contexts_destroyed, 1);
}

TEST_F(SvTest, BadArgumentsAndNulls) {
  EXPECT_EQ(sv_init(nullptr), nullptr);
  engine_->fail_load = true;
  EXPECT_EQ(init("en", false), nullptr);
  for (int32_t chunk_ms : {0, -100, std::numeric_limits<int32_t>::min()})
    EXPECT_EQ(sv_stream_create(handle_, 2, chunk_ms, 1, nullptr), nullptr) << chunk_ms;
  EXPECT_EQ(sv_stream_create(nullptr, 2, 100, 1, nullptr), nullptr);
  float x = 0;
  EXPECT_EQ(sv_stream_input(nullptr, &x, 1), nullptr);
  EXPECT_EQ(sv_stream_finish(nullptr), nullptr);
  sv_output_free(nullptr);
  sv_stream_free(nullptr);
  sv_free(nullptr);
}

TEST(SvEngine, WithoutAnInstalledEngineNothingLoads) {
  engine::ScopedEngine none(nullptr);
  const sv_init_params params{"model.gguf", "en", 1, 0, 0, 0, 0};
  EXPECT_EQ(sv_init(&params), nullptr);
  EXPECT_EQ(engine::current_engine()->sense_voice_lang_id("yue"), 7);
}

}  // namespace
}  // namespace dk::sensevoice::testing
