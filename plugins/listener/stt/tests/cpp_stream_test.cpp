// The live SenseVoice.cpp stream over a scripted engine.
#include "plugins/listener/stt/stt_client_sensevoice_cpp.hpp"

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
  // The 1,600th sample completes a chunk; speech in progress gives no segment: still pending.
  send(1599, 1600, true);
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
    ASSERT_EQ(item.kind, Kind::Batch);
    got.insert(got.end(), item.batch.begin(), item.batch.end());
  }
  EXPECT_EQ(got, (std::vector<RecordingSegment>{{0, range_text(2200, 3000), 2200, 3000}}));
}

TEST_F(CppStreamTest, EndWithSamplesPendingFeedsThemAndFinishes) {
  auto stream = open(true);
  send(0, 3 * 1600 + 700, true);  // the utterance is still in progress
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
  EXPECT_EQ(stream->poll().kind, Kind::Pending);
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
    EXPECT_EQ(stream->poll().kind, Kind::End);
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
