// The listener's SenseVoice.cpp engine: its client, the builder that loads it, and the live stream
// that feeds it the session's samples in 100 ms chunks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libs/sensevoice/error.hpp"
#include "libs/sensevoice/sense_voice.hpp"
#include "plugins/listener/stt/live_stream.hpp"
#include "plugins/listener/types.hpp"
#include "runtime/mpsc.hpp"

namespace dk::listener {

struct SenseVoiceCppClient {
  std::shared_ptr<sensevoice::SenseVoiceModel> model;
  int32_t threads = 1;
  bool use_vad = false;
};

struct SenseVoiceCppClientBuilder {
  std::string language;
  std::string model_path;
  int32_t threads = 1;
  bool use_itn = true;
  bool use_vad = false;

  // Loads the model, reporting engine_loading / engine_ready to `events` (may be null). The error
  // is the loader's display text.
  std::expected<SenseVoiceCppClient, std::string> build(SessionEventSink* events) const;
};

// Gathers the session's samples into 100 ms chunks, feeds them to a SenseVoice stream and yields the
// non-blank segments numbered for the page: a partial and the final after it share an index.
//
// A poll feeds every whole chunk waiting in the channel in one call, so that a recogniser slower
// than real time decodes once for all of them instead of queueing one decode per chunk behind
// itself; a call never reaches past the recogniser's next 8 s mark, where its plain mode reports a
// final, so the finals fall where chunk-by-chunk feeding puts them and carry the same text.
class SenseVoiceCppStream final : public LiveStream {
 public:
  // The recogniser stream: the client's threads and use_vad, 100 ms chunks, `language` (absent: the
  // model's). Errors: the binding's message ("Invalid language", "Failed to create SenseVoice stream").
  static std::expected<std::unique_ptr<SenseVoiceCppStream>, std::string> create(
      const SenseVoiceCppClient& client, const std::optional<std::string>& language,
      runtime::mpsc::Receiver<float> source);

  StreamPoll poll() override;
  void attach(const runtime::Notifier& n) override { source_.attach(n); }
  void set_abort(std::function<bool(bool is_final)> abandon) override { stream_.set_abort(std::move(abandon)); }

 private:
  SenseVoiceCppStream(std::shared_ptr<sensevoice::SenseVoiceModel> model,
                      sensevoice::SenseVoiceStream stream, runtime::mpsc::Receiver<float> source);
  std::vector<RecordingSegment> convert(const std::vector<sensevoice::SenseVoiceSegment>& segments);
  std::vector<RecordingSegment> feed(std::vector<float> chunk, bool ended);

  std::vector<float> buffer_;
  runtime::mpsc::Receiver<float> source_;
  // Keeps the model alive for as long as its stream (declared first, destroyed last).
  std::shared_ptr<sensevoice::SenseVoiceModel> model_;
  sensevoice::SenseVoiceStream stream_;
  size_t chunk_size_ = 1600;
  uint64_t fed_ = 0;  // samples handed to the recogniser so far
  uint32_t index_ = 0;
  bool finished_ = false;
  bool ended_ = false;
};

}  // namespace dk::listener
