// Owners over the sherpa-onnx handles the program uses: the SenseVoice offline recogniser and the
// Silero voice-activity detector. Results are copied out (texts as valid UTF-8, segments as vectors),
// so callers never free library memory.
//
// The library ends the whole process for some bad inputs (a model file without the SenseVoice
// metadata, an unsupported VAD window or sample rate). `check_sense_voice_model` finds the model
// files that would do so before the library sees them; the other inputs are fixed by our code.
//
// Thread safety (from the library's behaviour): a recogniser may decode on several threads at once,
// each with its own stream (`decode` makes one per call). A detector is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "libs/sensevoice/error.hpp"
#include "libs/sherpa/c_api.h"
#include "runtime/mutex.hpp"

namespace dk::sherpa {

// The library version this program's declarations describe.
inline constexpr const char* kPinnedVersion = "2.0.3";

struct SenseVoiceConfig {
  std::string model;     // the SenseVoice .onnx file
  std::string tokens;    // its token list
  std::string language;  // "", "auto", "zh", "en", "ja", "ko" or "yue"
  bool use_itn = true;
  int32_t num_threads = 1;
  bool debug = false;  // the library echoes its configuration on stderr
};

// The SenseVoice offline recogniser. Move-only; may be empty (creation failed).
class OfflineRecognizer {
 public:
  OfflineRecognizer() = default;
  // Checks the model file (`check_sense_voice_model`), then loads it. Error: "Failed to create
  // recognizer", for a file the library would die on (the reason is logged) and when the library
  // gives no recogniser (its reason goes to stderr).
  static sensevoice::Result<OfflineRecognizer> create(const SenseVoiceConfig& config);
  OfflineRecognizer(OfflineRecognizer&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  OfflineRecognizer& operator=(OfflineRecognizer&& o) noexcept;
  ~OfflineRecognizer();
  explicit operator bool() const { return p_ != nullptr; }
  const SherpaOnnxOfflineRecognizer* get() const { return p_; }

  // Decodes `samples` (mono, -1..1) as one utterance and returns the text, "" when nothing was
  // recognised or the library failed while decoding.
  std::string decode(std::span<const float> samples, int32_t sample_rate = 16000) const;

 private:
  const SherpaOnnxOfflineRecognizer* p_ = nullptr;
};

// A recogniser shared by an engine client and the streams made from it. Every user takes the mutex
// for one decode.
using SharedRecognizer = std::shared_ptr<runtime::Mutex<OfflineRecognizer>>;

struct VadConfig {
  std::string model;  // the Silero .onnx file
  float threshold = 0.5f;
  float min_silence_duration = 0.5f;  // seconds
  float min_speech_duration = 0.25f;  // seconds
  float max_speech_duration = 20.0f;  // seconds
  int32_t window_size = 512;          // samples; Silero v5 accepts nothing else
  int32_t sample_rate = 16000;        // the library accepts nothing else
  int32_t num_threads = 1;
  const char* provider = "cpu";
  bool debug = false;
  float buffer_seconds = 20.0f;
};

struct SpeechSegment {
  int64_t start = 0;  // first sample, counted from the first sample given to the detector
  std::vector<float> samples;
};

// The Silero voice-activity detector. Move-only; may be empty (creation failed).
class VoiceActivityDetector {
 public:
  VoiceActivityDetector() = default;
  static VoiceActivityDetector create(const VadConfig& config);
  VoiceActivityDetector(VoiceActivityDetector&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  VoiceActivityDetector& operator=(VoiceActivityDetector&& o) noexcept;
  ~VoiceActivityDetector();
  explicit operator bool() const { return p_ != nullptr; }

  void accept_waveform(std::span<const float> samples);
  // A speech segment is open.
  bool detected() const;
  // No finished segment is queued.
  bool empty() const;
  // Takes the oldest finished segment out of the queue; none when the queue is empty.
  std::optional<SpeechSegment> pop_front();
  // Closes an open segment at the last sample received and queues it.
  void flush();

 private:
  const SherpaOnnxVoiceActivityDetector* p_ = nullptr;
};

// Why the library would end the process on loading `path` as a SenseVoice model (a truncated or
// foreign file, or an ONNX model without the SenseVoice metadata), or nothing when it is safe to
// hand over. Reads the file.
std::optional<std::string> check_sense_voice_model(const std::string& path);

}  // namespace dk::sherpa
