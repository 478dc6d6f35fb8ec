#include "plugins/listener/stt/stt_client_sensevoice_cpp.hpp"

#include "libs/text/utf8.hpp"
#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::listener");

namespace dk::listener {
namespace {

// The recogniser's plain mode reports a final every 8 s of audio (at 100 ms chunks), counted from
// the start of the stream; one input call must not run past that mark.
constexpr uint64_t kFinalSpan = 8 * 16'000;

}  // namespace

std::expected<SenseVoiceCppClient, std::string> SenseVoiceCppClientBuilder::build(
    SessionEventSink* events) const {
  if (events) events->emit(SessionEvent::of(SessionEvent::Type::EngineLoading));
  DK_INFO("[listener] loading SenseVoice model from: {}", model_path);
  auto model = sensevoice::SenseVoiceModel::create(model_path, language, threads, true, use_itn,
                                                   false, false);
  if (!model) return std::unexpected(model.error().message());
  DK_INFO("[listener] SenseVoice model loaded");
  if (events) events->emit(SessionEvent::of(SessionEvent::Type::EngineReady));
  return SenseVoiceCppClient{std::move(model.value()), threads, use_vad};
}

std::expected<std::unique_ptr<SenseVoiceCppStream>, std::string> SenseVoiceCppStream::create(
    const SenseVoiceCppClient& client, const std::optional<std::string>& language,
    runtime::mpsc::Receiver<float> source) {
  auto stream = client.model->create_stream(client.threads, 100, client.use_vad, language);
  if (!stream) return std::unexpected(stream.error().message());
  return std::unique_ptr<SenseVoiceCppStream>(
      new SenseVoiceCppStream(client.model, std::move(stream.value()), std::move(source)));
}

SenseVoiceCppStream::SenseVoiceCppStream(std::shared_ptr<sensevoice::SenseVoiceModel> model,
                                         sensevoice::SenseVoiceStream stream,
                                         runtime::mpsc::Receiver<float> source)
    : source_(std::move(source)), model_(std::move(model)), stream_(std::move(stream)) {
  buffer_.reserve(chunk_size_);
}

std::vector<RecordingSegment> SenseVoiceCppStream::convert(
    const std::vector<sensevoice::SenseVoiceSegment>& segments) {
  std::vector<RecordingSegment> batch;
  for (const auto& s : segments) {
    if (text::is_blank(s.text)) continue;
    const uint32_t index = index_;
    if (s.is_final) ++index_;  // wraps at 2^32
    DK_DEBUG("[listener] SenseVoice recognition result: index={}, is_final={}, text='{}'", index,
             s.is_final, s.text);
    batch.push_back({index, s.text, static_cast<uint64_t>(static_cast<int64_t>(s.start_ms)),
                     static_cast<uint64_t>(static_cast<int64_t>(s.end_ms))});
  }
  return batch;
}

std::vector<RecordingSegment> SenseVoiceCppStream::feed(std::vector<float> chunk, bool ended) {
  DK_DEBUG("[listener] SenseVoice processing chunk: {} samples, stream_ended: {}", chunk.size(),
           ended);
  auto segments = stream_.input(chunk);
  DK_DEBUG("[listener] SenseVoice returned {} results", segments.size());
  if (ended && !finished_) {
    auto last = stream_.finish();
    finished_ = true;
    segments.insert(segments.end(), last.begin(), last.end());
  }
  return convert(segments);
}

StreamPoll SenseVoiceCppStream::poll() {
  if (ended_) return StreamPoll::end();
  // Everything ready, up to the next 8 s mark (a whole number of chunks away).
  const size_t room = static_cast<size_t>(kFinalSpan - fed_ % kFinalSpan);
  bool closed = false;
  while (buffer_.size() < room) {
    auto r = source_.try_recv();
    if (r.status() == runtime::RecvStatus::Value) {
      buffer_.push_back(*r);
    } else {
      closed = r.status() == runtime::RecvStatus::Closed;
      break;
    }
  }
  if (const size_t whole = buffer_.size() / chunk_size_ * chunk_size_; whole > 0) {
    std::vector<float> chunk(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(whole));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(whole));
    fed_ += whole;
    auto batch = feed(std::move(chunk), false);
    return batch.empty() ? StreamPoll::fed() : StreamPoll::of(std::move(batch));
  }
  if (!closed) return StreamPoll::pending();

  // The channel has ended; less than a chunk is left.
  if (!buffer_.empty()) {
    DK_INFO("[listener] SenseVoice stream ended, processing last {} samples", buffer_.size());
    std::vector<float> chunk = std::move(buffer_);
    buffer_ = {};
    auto batch = feed(std::move(chunk), true);
    if (!batch.empty()) return StreamPoll::of(std::move(batch));
    DK_INFO("[listener] SenseVoice stream ended and no more results");
    ended_ = true;
    return StreamPoll::end();
  }
  if (!finished_) {
    finished_ = true;
    auto batch = convert(stream_.finish());
    if (!batch.empty()) return StreamPoll::of(std::move(batch));
  }
  DK_INFO("[listener] SenseVoice stream ended, buffer is empty");
  ended_ = true;
  return StreamPoll::end();
}

}  // namespace dk::listener
