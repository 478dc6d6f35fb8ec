// The listener's sherpa-onnx engine: its client, the builder that loads it, and the live stream that
// cuts the session's samples into utterances with the Silero detector and decodes each one.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "libs/sherpa/sherpa.hpp"
#include "plugins/listener/stt/live_stream.hpp"
#include "plugins/listener/types.hpp"
#include "runtime/clock.hpp"
#include "runtime/mpsc.hpp"

namespace dk::listener {

struct SenseVoiceSherpaClient {
  std::string language;
  sherpa::SharedRecognizer recognizer;
  float vad_threshold = 0.3f;
  float min_silence_duration = 0.2f;  // seconds
  float min_speech_duration = 0.2f;   // seconds
  float max_speech_duration = 15.0f;  // seconds
};

struct SenseVoiceSherpaClientBuilder {
  std::string language;
  std::string model_path;
  int32_t threads = 1;
  float vad_threshold = 0.3f;
  float min_silence_duration = 0.2f;
  float min_speech_duration = 0.2f;
  float max_speech_duration = 15.0f;
  bool use_itn = true;

  // Writes the built-in token list, then loads the recogniser, reporting engine_loading /
  // engine_ready to `events` (may be null). Errors: the token list's I/O error text, or
  // "Failed to create recognizer" (with the reason when the model file was refused unread).
  std::expected<SenseVoiceSherpaClient, std::string> build(SessionEventSink* events) const;
};

// The live stream of the sherpa engine. Intermediate results (the utterance so far, re-decoded at
// most every 200 ms while they bring nothing new) and the final of an utterance share its index.
class SenseVoiceSherpaStream final : public LiveStream {
 public:
  // Writes the built-in Silero model and creates the detector with the client's settings. Errors:
  // the I/O error text, or "Failed to create VAD: " and a reason. `clock` times the 200 ms wait.
  static std::expected<std::unique_ptr<SenseVoiceSherpaStream>, std::string> create(
      const SenseVoiceSherpaClient& client, runtime::mpsc::Receiver<float> source,
      runtime::Clock& clock = runtime::system_clock());

  StreamPoll poll() override;
  void attach(const runtime::Notifier& n) override { source_.attach(n); }

 private:
  SenseVoiceSherpaStream(sherpa::SharedRecognizer recognizer, sherpa::VoiceActivityDetector vad,
                         runtime::mpsc::Receiver<float> source, runtime::Clock& clock);
  void reset_utterance();

  std::vector<float> vad_block_;
  std::vector<float> speech_;
  std::string last_text_;
  runtime::TimePoint last_attempt_;
  runtime::mpsc::Receiver<float> source_;
  sherpa::SharedRecognizer recognizer_;
  sherpa::VoiceActivityDetector vad_;
  uint64_t total_ = 0;
  uint64_t speech_start_ = 0;
  uint32_t index_ = 0;
  bool in_speech_ = false;
  bool channel_ended_ = false;
  bool ended_ = false;
  runtime::Clock& clock_;
};

// Milliseconds of a sample position, computed in single precision and truncated (saturating).
uint64_t sample_ms(uint64_t position);

}  // namespace dk::listener
