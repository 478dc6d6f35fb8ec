#include "libs/sherpa/sherpa.hpp"

#include <cstring>

#include "libs/text/utf8.hpp"
#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::sherpa");

namespace dk::sherpa {

sensevoice::Result<OfflineRecognizer> OfflineRecognizer::create(const SenseVoiceConfig& config) {
  // The interface shows the error text as it is, so it stays the one text; the reason is logged.
  if (auto problem = check_sense_voice_model(config.model)) {
    DK_ERROR("Failed to create recognizer: {}", *problem);
    return std::unexpected(sensevoice::Error("Failed to create recognizer"));
  }
  SherpaOnnxOfflineRecognizerConfig c;
  std::memset(&c, 0, sizeof c);
  c.feat_config.sample_rate = 16000;
  c.feat_config.feature_dim = 80;
  c.model_config.sense_voice.model = config.model.c_str();
  c.model_config.sense_voice.language = config.language.c_str();
  c.model_config.sense_voice.use_itn = config.use_itn ? 1 : 0;
  c.model_config.tokens = config.tokens.c_str();
  c.model_config.num_threads = config.num_threads;
  c.model_config.debug = config.debug ? 1 : 0;
  c.model_config.provider = "cpu";
  OfflineRecognizer r;
  r.p_ = SherpaOnnxCreateOfflineRecognizer(&c);
  if (r.p_ == nullptr) return std::unexpected(sensevoice::Error("Failed to create recognizer"));
  return r;
}

OfflineRecognizer& OfflineRecognizer::operator=(OfflineRecognizer&& o) noexcept {
  if (this != &o) {
    SherpaOnnxDestroyOfflineRecognizer(p_);
    p_ = std::exchange(o.p_, nullptr);
  }
  return *this;
}

OfflineRecognizer::~OfflineRecognizer() { SherpaOnnxDestroyOfflineRecognizer(p_); }

std::string OfflineRecognizer::decode(std::span<const float> samples, int32_t sample_rate) const {
  if (p_ == nullptr) return {};
  const SherpaOnnxOfflineStream* stream = SherpaOnnxCreateOfflineStream(p_);
  if (stream == nullptr) return {};
  std::string text;
  SherpaOnnxAcceptWaveformOffline(stream, sample_rate, samples.data(),
                                  static_cast<int32_t>(samples.size()));
  try {
    // A token id missing from the token list throws out of the library; the text then stays "".
    SherpaOnnxDecodeOfflineStream(p_, stream);
    if (const auto* result = SherpaOnnxGetOfflineStreamResult(stream)) {
      text = text::utf8_lossy(result->text != nullptr ? result->text : "");
      SherpaOnnxDestroyOfflineRecognizerResult(result);
    }
  } catch (...) {
    text.clear();
  }
  SherpaOnnxDestroyOfflineStream(stream);
  return text;
}

VoiceActivityDetector VoiceActivityDetector::create(const VadConfig& config) {
  SherpaOnnxVadModelConfig c;
  std::memset(&c, 0, sizeof c);
  c.silero_vad.model = config.model.c_str();
  c.silero_vad.threshold = config.threshold;
  c.silero_vad.min_silence_duration = config.min_silence_duration;
  c.silero_vad.min_speech_duration = config.min_speech_duration;
  c.silero_vad.max_speech_duration = config.max_speech_duration;
  c.silero_vad.window_size = config.window_size;
  c.sample_rate = config.sample_rate;
  c.num_threads = config.num_threads;
  c.provider = config.provider;
  c.debug = config.debug ? 1 : 0;
  VoiceActivityDetector d;
  // The library ends the process for a non-positive buffer or another window or rate.
  if (config.buffer_seconds <= 0 || config.window_size != 512 || config.sample_rate != 16000)
    return d;
  d.p_ = SherpaOnnxCreateVoiceActivityDetector(&c, config.buffer_seconds);
  return d;
}

VoiceActivityDetector& VoiceActivityDetector::operator=(VoiceActivityDetector&& o) noexcept {
  if (this != &o) {
    SherpaOnnxDestroyVoiceActivityDetector(p_);
    p_ = std::exchange(o.p_, nullptr);
  }
  return *this;
}

VoiceActivityDetector::~VoiceActivityDetector() { SherpaOnnxDestroyVoiceActivityDetector(p_); }

void VoiceActivityDetector::accept_waveform(std::span<const float> samples) {
  if (p_ != nullptr && !samples.empty())
    SherpaOnnxVoiceActivityDetectorAcceptWaveform(p_, samples.data(),
                                                  static_cast<int32_t>(samples.size()));
}

bool VoiceActivityDetector::detected() const {
  return p_ != nullptr && SherpaOnnxVoiceActivityDetectorDetected(p_) == 1;
}

bool VoiceActivityDetector::empty() const {
  return p_ == nullptr || SherpaOnnxVoiceActivityDetectorEmpty(p_) != 0;
}

std::optional<SpeechSegment> VoiceActivityDetector::pop_front() {
  // Pop on an empty queue is undefined behaviour in the library: check first.
  if (empty()) return std::nullopt;
  const SherpaOnnxSpeechSegment* seg = SherpaOnnxVoiceActivityDetectorFront(p_);
  if (seg == nullptr) return std::nullopt;
  SpeechSegment out;
  out.start = seg->start;
  if (seg->samples != nullptr && seg->n > 0) out.samples.assign(seg->samples, seg->samples + seg->n);
  SherpaOnnxDestroySpeechSegment(seg);
  SherpaOnnxVoiceActivityDetectorPop(p_);
  return out;
}

void VoiceActivityDetector::flush() {
  if (p_ != nullptr) SherpaOnnxVoiceActivityDetectorFlush(p_);
}

}  // namespace dk::sherpa
