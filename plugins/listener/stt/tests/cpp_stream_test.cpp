// The live SenseVoice.cpp stream over a scripted engine.
#include "plugins/listener/stt/stt_client_sensevoice_cpp.hpp"

#include <span>

#include "libs/sensevoice/testing/scripted_engine.hpp"
#include "plugins/listener/stt/tests/test_support.hpp"

namespace dk::listener::testing {
namespace {

using sensevoice::testing::position_sample;
using sensevoice::testing::range_ids;
using sensevoice::testing::range_text;
using sensevoice::testing::ScriptedEngine;
using Kind = StreamPoll::Kind;

class CppStreamTest : public ::testing::Test {
 protected:

  std::unique_ptr<SenseVoiceCppStream> open(bool use_vad) {
    auto client = SenseVoiceCppClientBuilder{"en", "m.gguf", 2, true, use_vad}.build(nullptr);
    EXPECT_TRUE(client.has_value());
    client_ = client.value();
    auto stream = SenseVoiceCppStream::create(client_, std::string("en"), std::move(channel_.second));
    EXPECT_TRUE(stream.has_value());
    return std::move(stream.value());
  }
  // Sends samples for positions [from, to): speech where `speech(ms)` holds.
  void send(int32_t from, int32_t to, bool speech) {
    for (int32_t p = from; p < to; ++p) channel_.first.try_send(position_sample(p, speech));
  }
  void end() { channel_.first.reset(); }

  std::shared_ptr<ScriptedEngine> engine_ = std::make_shared<ScriptedEngine>();
  sensevoice::engine::ScopedEngine scope_{engine_};
  LogCapture log_;
  std::pair<runtime::mpsc::Sender<float>, runtime::mpsc::Receiver<float>> channel_ =
      runtime::mpsc::unbounded<float>();
  SenseVoiceCppClient client_;
};

TEST_F(CppStreamTest, GathersWholeChunksBeforeCallingTheRecogniser) {
  auto stream = open(true);
  send(0, 1599, true);
  EXPECT_EQ(stream->poll().kind, Kind::Pending);
  EXPECT_TRUE(engine_->log->vad_inputs.empty());
  // The 1,600th sample completes a chunk; speech in progress gives no segment.
  send(1599, 1600, true);
  EXPECT_EQ(stream->poll().kind, Kind::Fed);
  EXPECT_EQ(stream->poll().kind, Kind::Pending);
  EXPECT_EQ(engine_->log->vad_inputs.size(), 1u);
  EXPECT_TRUE(log_.has("[listener] SenseVoice processing chunk: 1600 samples, stream_ended: false"));
  EXPECT_TRUE(log_.has("[listener] SenseVoice returned 0 results"));
}

TEST_F(CppStreamTest, PlainModePartialsShareTheIndexOfTheirFinal) {
  auto stream = open(false);
  std::vector<RecordingSegment> got;
  for (int32_t p = 0; p < 8200 * 16; p += 1600) {
    send(p, p + 1600, true);
    auto item = stream->poll();
    ASSERT_EQ(item.kind, Kind::Batch) << p;
    ASSERT_EQ(item.batch.size(), 1u);
    got.push_back(item.batch[0]);
    EXPECT_EQ(stream->poll().kind, Kind::Pending);
  }
  ASSERT_EQ(got.size(), 82u);
  EXPECT_EQ(got[0], (RecordingSegment{0, range_text(0, 100), 0, 100}));
  EXPECT_EQ(got[78], (RecordingSegment{0, range_text(0, 7900), 0, 7900}));
  EXPECT_EQ(got[79], (RecordingSegment{0, range_text(0, 8000), 0, 8000}));  // the final
  EXPECT_EQ(got[80], (RecordingSegment{1, range_text(8000, 8100), 8000, 8100}));
  EXPECT_TRUE(log_.has("[listener] SenseVoice recognition result: index=0, is_final=true, text='" +
                       range_text(0, 8000) + "'"));
  end();
  auto last = stream->poll();
  ASSERT_EQ(last.kind, Kind::Batch);
  EXPECT_EQ(last.batch, (std::vector<RecordingSegment>{{1, range_text(8000, 8200), 8000, 8200}}));
  EXPECT_EQ(stream->poll().kind, Kind::End);
}

// A recogniser slower than real time finds several chunks waiting at each poll. Whatever the pattern
// of arrival, every poll makes at most one recogniser call, feeding everything ready up to the next
// 8 s mark; the finals and their texts are those of chunk-by-chunk feeding, and each partial shares
// the index of the final that ends its utterance.
TEST_F(CppStreamTest, BacklogIsFedInOneCallPerPollWithoutCrossingAnEightSecondMark) {
  constexpr int32_t kTotal = 21 * 16000 + 700;  // 21.04 s: two finals, then the rest at the end
  struct Pattern {
    const char* name;
    std::vector<int32_t> arrivals;  // samples that arrive before each poll (the last one repeats)
    size_t decodes;                 // recogniser decodes in all, the finish included
  };
  const std::vector<Pattern> patterns = {
      {"chunk by chunk", {1600}, 211},
      {"all at once", {kTotal}, 4},
      {"bursts across each mark", {127 * 1600 + 900, 2 * 1600, 50 * 1600 + 100, 8 * 1600 + 100}, 8},
  };
  std::vector<RecordingSegment> reference;
  for (const Pattern& pattern : patterns) {
    SCOPED_TRACE(pattern.name);
    channel_ = runtime::mpsc::unbounded<float>();
    engine_->log->decodes.clear();
    auto stream = open(false);
    std::vector<RecordingSegment> got;
    size_t arrival = 0;
    int32_t sent = 0;
    for (bool ended = false;;) {
      if (sent < kTotal) {
        const int32_t n = std::min(pattern.arrivals[std::min(arrival++, pattern.arrivals.size() - 1)], kTotal - sent);
        send(sent, sent + n, true);
        sent += n;
      } else if (!ended) {
        end();
        ended = true;
      }
      const size_t decodes_before = engine_->log->decodes.size();
      auto item = stream->poll();
      ASSERT_LE(engine_->log->decodes.size(), decodes_before + 1);
      for (const auto& d : std::span(engine_->log->decodes).subspan(decodes_before)) {
        // No decode reaches past an 8 s mark.
        EXPECT_EQ((d.from + d.count - 1) / 128000, d.from / 128000) << d.from << "+" << d.count;
      }
      if (item.kind == Kind::End) break;
      got.insert(got.end(), item.batch.begin(), item.batch.end());
    }
    // The page keeps the last segment of each index: the finals.
    std::vector<RecordingSegment> finals;
    for (const auto& segment : got) {
      if (!finals.empty() && finals.back().index == segment.index) {
        EXPECT_EQ(finals.back().start_ms, segment.start_ms);  // a partial grows its utterance
        finals.back() = segment;
      } else {
        ASSERT_EQ(segment.index, finals.size());
        EXPECT_EQ(segment.start_ms, finals.empty() ? 0 : finals.back().end_ms);
        finals.push_back(segment);
      }
    }
    EXPECT_EQ(finals, (std::vector<RecordingSegment>{{0, range_text(0, 8000), 0, 8000},
                                                     {1, range_text(8000, 16000), 8000, 16000},
                                                     {2, range_text(16000, 21043), 16000, 21043}}));
    EXPECT_EQ(engine_->log->decodes.size(), pattern.decodes);
    if (reference.empty()) {
      reference = got;
    } else {
      EXPECT_LT(got.size(), reference.size());  // fewer partials, the same finals
    }
  }
}

TEST_F(CppStreamTest, BlankTextsAreDroppedWithoutUsingAnIndex) {
  engine_->vocab[7] = " \xE3\x80\x80 ";  // spaces only, one of them ideographic
  engine_->decode = [](int32_t from, int32_t count) -> std::optional<std::vector<int32_t>> {
    if (from == 0) return std::vector<int32_t>{1, 2, 3, 4, 7};
    return range_ids(from, count);
  };
  auto stream = open(true);
  send(0, 1000 * 16, true);  // utterance one: blank text
  send(1000 * 16, 2200 * 16, false);
  send(2200 * 16, 3000 * 16, true);  // utterance two
  end();
  std::vector<RecordingSegment> got;
  for (auto item = stream->poll(); item.kind != Kind::End; item = stream->poll()) {
    ASSERT_NE(item.kind, Kind::Pending);
    got.insert(got.end(), item.batch.begin(), item.batch.end());
  }
  EXPECT_EQ(got, (std::vector<RecordingSegment>{{0, range_text(2200, 3000), 2200, 3000}}));
}

TEST_F(CppStreamTest, EndWithSamplesPendingFeedsThemAndFinishes) {
  auto stream = open(true);
  send(0, 3 * 1600 + 700, true);  // the utterance is still in progress
  EXPECT_EQ(stream->poll().kind, Kind::Fed);
  EXPECT_EQ(stream->poll().kind, Kind::Pending);
  end();
  auto last = stream->poll();
  ASSERT_EQ(last.kind, Kind::Batch);
  EXPECT_EQ(last.batch, (std::vector<RecordingSegment>{{0, range_text(0, 343), 0, 343}}));
  EXPECT_TRUE(log_.has("[listener] SenseVoice stream ended, processing last 700 samples"));
  EXPECT_TRUE(log_.has("[listener] SenseVoice processing chunk: 700 samples, stream_ended: true"));
  EXPECT_EQ(stream->poll().kind, Kind::End);
  EXPECT_TRUE(log_.has("[listener] SenseVoice stream ended, buffer is empty"));
  EXPECT_EQ(stream->poll().kind, Kind::End);
}

TEST_F(CppStreamTest, EndRightAfterAWholeChunkStillFinishes) {
  auto stream = open(true);
  send(0, 3200, true);
  EXPECT_EQ(stream->poll().kind, Kind::Fed);
  end();
  auto last = stream->poll();
  ASSERT_EQ(last.kind, Kind::Batch);
  EXPECT_EQ(last.batch, (std::vector<RecordingSegment>{{0, range_text(0, 200), 0, 200}}));
  EXPECT_EQ(stream->poll().kind, Kind::End);
}

TEST_F(CppStreamTest, NothingSaidEndsWithoutABatch) {
  struct Case {
    int32_t samples;
    const char* line;
  };
  for (Case c : {Case{2000, "[listener] SenseVoice stream ended and no more results"},
                 Case{3200, "[listener] SenseVoice stream ended, buffer is empty"}}) {
    SCOPED_TRACE(c.samples);
    channel_ = runtime::mpsc::unbounded<float>();
    auto stream = open(true);
    send(0, c.samples, false);
    end();
    auto item = stream->poll();
    if (item.kind == Kind::Fed) item = stream->poll();
    EXPECT_EQ(item.kind, Kind::End);
    EXPECT_TRUE(log_.has(c.line));
  }
}

TEST_F(CppStreamTest, StreamCreationErrors) {
  auto client = SenseVoiceCppClientBuilder{"en", "m.gguf", 2, true, true}.build(nullptr);
  ASSERT_TRUE(client.has_value());
  auto bad = SenseVoiceCppStream::create(client.value(), std::string("e\0n", 3),
                                         std::move(channel_.second));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "Invalid language");
}

}  // namespace
}  // namespace dk::listener::testing
