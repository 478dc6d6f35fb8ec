#include "plugins/listener/stt/stt_client_sensevoice_sherpa.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include "libs/sherpa/loader.hpp"
#include "libs/text/utf8.hpp"
#include "libs/stt_assets/stt_assets.hpp"
#include "libs/tracing-config/debug.hpp"
#include "libs/tracing-config/log.hpp"
#include "runtime/stop.hpp"

DK_LOG_TARGET("dorrinkale::listener");

namespace dk::listener {
namespace {

constexpr size_t kWindow = 512;
constexpr size_t kPreRoll = 5120;  // 320 ms kept before a detected speech start

uint64_t saturate_u64(float v) {
  if (std::isnan(v) || v <= 0.0f) return 0;
  if (v >= 18446744073709551615.0f) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

float position_ms(uint64_t position) {
  return static_cast<float>(position) / 16000.0f * 1000.0f;
}

}  // namespace

uint64_t sample_ms(uint64_t position) { return saturate_u64(position_ms(position)); }

std::expected<SenseVoiceSherpaClient, std::string> SenseVoiceSherpaClientBuilder::build(
    SessionEventSink* events) const {
  auto recognizer = sherpa::load_sense_voice(
      {.model = model_path, .language = language, .use_itn = use_itn, .threads = threads},
      [&](const std::string& tokens) {
        if (events) events->emit(SessionEvent::of(SessionEvent::Type::EngineLoading));
        DK_INFO("[listener] loading SenseVoice model: {}, tokens: {}", model_path, tokens);
      });
  if (!recognizer) return std::unexpected(recognizer.error().message());
  DK_INFO("[listener] SenseVoice model loaded");
  if (events) events->emit(SessionEvent::of(SessionEvent::Type::EngineReady));
  return SenseVoiceSherpaClient{
      language,
      std::move(recognizer.value()),
      vad_threshold,
      min_silence_duration,
      min_speech_duration,
      max_speech_duration};
}

std::expected<std::unique_ptr<SenseVoiceSherpaStream>, std::string>
SenseVoiceSherpaStream::create(const SenseVoiceSherpaClient& client,
                               runtime::mpsc::Receiver<float> source, runtime::Clock& clock) {
  auto model = stt_assets::write_silero_vad_to_temp();
  if (!model) return std::unexpected(model.error().message());
  sherpa::VadConfig config;
  config.model = model.value();
  config.threshold = client.vad_threshold;
  config.min_silence_duration = client.min_silence_duration;
  config.min_speech_duration = client.min_speech_duration;
  config.max_speech_duration = client.max_speech_duration;
  config.buffer_seconds = 20.0f;
  auto vad = sherpa::VoiceActivityDetector::create(config);
  if (!vad) return std::unexpected(std::string("Failed to create VAD: sherpa-onnx returned no detector"));
  return std::unique_ptr<SenseVoiceSherpaStream>(
      new SenseVoiceSherpaStream(client.recognizer, std::move(vad), std::move(source), clock));
}

SenseVoiceSherpaStream::SenseVoiceSherpaStream(sherpa::SharedRecognizer recognizer,
                                               sherpa::VoiceActivityDetector vad,
                                               runtime::mpsc::Receiver<float> source,
                                               runtime::Clock& clock)
    : last_attempt_(clock.now()),
      source_(std::move(source)),
      recognizer_(std::move(recognizer)),
      vad_(std::move(vad)),
      clock_(clock) {}

void SenseVoiceSherpaStream::reset_utterance() {
  speech_.clear();
  in_speech_ = false;
  last_text_.clear();
}

StreamPoll SenseVoiceSherpaStream::poll() {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  if (ended_) return StreamPoll::end();
  for (;;) {
    // 1. Read up to one detector window of samples.
    for (size_t n = 0; n < kWindow && !channel_ended_; ++n) {
      auto r = source_.try_recv();
      if (r.status() == runtime::RecvStatus::Value) {
        vad_block_.push_back(*r);
        speech_.push_back(*r);
        ++total_;
      } else if (r.status() == runtime::RecvStatus::Empty) {
        if (n == 0) return StreamPoll::pending();
        break;
      } else {
        channel_ended_ = true;
      }
    }

    // 2. Detect.
    size_t used = 0;
    while (vad_block_.size() - used >= kWindow) {
      vad_.accept_waveform(std::span<const float>(vad_block_.data() + used, kWindow));
      used += kWindow;
      if (!in_speech_ && vad_.detected()) {
        in_speech_ = true;
        speech_start_ = total_ >= speech_.size() ? total_ - speech_.size() : 0;
        last_attempt_ = clock_.now();
        last_text_.clear();
        DK_DEBUG("[listener] detected speech start at sample {}", speech_start_);
      }
    }
    vad_block_.erase(vad_block_.begin(), vad_block_.begin() + static_cast<std::ptrdiff_t>(used));

    // 3. Intermediate result: skipped, not waited for, while another user decodes.
    if (in_speech_ && !speech_.empty() &&
        duration_cast<milliseconds>(clock_.now() - last_attempt_).count() > 200) {
      auto guard = recognizer_->try_lock();
      if (!guard) {
        last_attempt_ = clock_.now();
      } else {
        std::string text = (*guard)->decode(speech_);
        guard->unlock();
        if (text::is_blank(text) || text == last_text_) {
          last_attempt_ = clock_.now();
        } else {
          last_text_ = text;
          RecordingSegment segment{index_, std::move(text), sample_ms(speech_start_), sample_ms(total_)};
          DK_DEBUG("[listener] intermediate recognition result: {}", debug::repr(segment));
          return StreamPoll::of({std::move(segment)});
        }
      }
    }

    // 4. Finals. A finished utterance waits for the recogniser rather than being lost.
    while (auto finished = vad_.pop_front()) {
      auto guard = recognizer_->lock(runtime::this_task::stop_token());
      if (!guard) {
        reset_utterance();
        continue;
      }
      std::string text = (**guard).decode(finished->samples);
      guard->unlock();
      if (text::is_blank(text)) {
        reset_utterance();
        continue;
      }
      const float start = position_ms(static_cast<uint64_t>(std::max<int64_t>(finished->start, 0)));
      const float end = start + static_cast<float>(finished->samples.size()) / 16000.0f * 1000.0f;
      RecordingSegment segment{index_, std::move(text), saturate_u64(start), saturate_u64(end)};
      ++index_;
      reset_utterance();
      DK_DEBUG("[listener] final recognition result: {}", debug::repr(segment));
      return StreamPoll::of({std::move(segment)});
    }

    // 5. Pre-roll between utterances.
    if (!in_speech_ && speech_.size() > kPreRoll)
      speech_.erase(speech_.begin(), speech_.end() - static_cast<std::ptrdiff_t>(kPreRoll));

    if (!channel_ended_) continue;

    // 6. End of input: what is left of the utterance is decoded once, waiting for the recogniser.
    if (!speech_.empty()) {
      auto guard = recognizer_->lock(runtime::this_task::stop_token());
      if (guard) {
        std::string text = (**guard).decode(speech_);
        guard->unlock();
        if (!text::is_blank(text)) {
          const uint64_t start = in_speech_ ? speech_start_ : total_ - speech_.size();
          RecordingSegment segment{index_, std::move(text), sample_ms(start), sample_ms(total_)};
          ++index_;
          speech_.clear();
          DK_INFO("[listener] stream ended, final recognition result: {}", debug::repr(segment));
          return StreamPoll::of({std::move(segment)});
        }
      }
    }
    DK_INFO("[listener] SenseVoice stream ended");
    ended_ = true;
    return StreamPoll::end();
  }
}

}  // namespace dk::listener
