#include <fmt/format.h>

#include "libs/tracing-config/log.hpp"
#include "plugins/listener/session_tasks.hpp"
#include "plugins/listener/two_source_reader.hpp"
#include "plugins/listener/wav_writer.hpp"

namespace dk::listener {

DK_LOG_TARGET("dorrinkale::listener");

namespace {

using runtime::SendStatus;
using namespace std::chrono_literals;

constexpr uint32_t kCaptureRate = 16000;
constexpr auto kLevelInterval = 100ms;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Capture: microphone and system audio to 16 kHz, levels, mix into the sample channel.

void audio_capture_task(std::shared_ptr<SessionEnv> env, bool record_mic, bool record_system, StopRx stop,
                        StateRx state, SampleTx samples) {
  DK_INFO("[listener] task: audio capture task started, mic: {}, system: {}", record_mic, record_system);
  TwoSourceReader reader(*env, kCaptureRate, record_mic, record_system, std::move(stop),
                         TwoSourceReader::Logging::Sources);
  auto& clock = env->clock();
  auto last_report = clock.now();
  uint64_t total = 0;
  for (;;) {
    if (reader.stop_waiting()) {
      DK_INFO("[listener] task: audio capture received stop signal");
      break;
    }
    if (state.borrow() == SessionState::RunningPaused) {
      if (state.changed() == runtime::watch::Change::Stopped) return;
      continue;
    }
    auto turn = reader.next();
    if (turn == TwoSourceReader::Turn::Aborted) return;
    if (turn == TwoSourceReader::Turn::Stop) break;

    auto now = clock.now();
    if (now - last_report >= kLevelInterval) {
      auto event = SessionEvent::audio_amplitude(amplitude_level(reader.mic()), amplitude_level(reader.system()));
      if (auto error = env->events().emit(event)) {
        DK_ERROR("[listener] task: broadcast audio waveform failed: {}", *error);
      }
      last_report = now;
    }
    for (float sample : mix_chunks(reader.mic(), reader.system())) {
      auto sent = samples.send(sample);
      if (sent == SendStatus::Stopped) return;
      if (sent != SendStatus::Sent) {
        DK_ERROR("[listener] task: stt channel closed");
        return;
      }
      ++total;
    }
    if (total % kCaptureRate == 0) {
      DK_DEBUG("[listener] task: audio capture progress: {:.1f} seconds", static_cast<double>(total) / kCaptureRate);
    }
    if (!reader.pace()) return;
  }
  samples.reset();
  DK_INFO("[listener] task: audio capture task completed, duration: {:.2f} seconds",
          static_cast<double>(total) / kCaptureRate);
}

// ---------------------------------------------------------------------------------------------
// WAV recording: its own sources at 48 kHz; microphone left, system audio right.

void wav_recording_task(std::shared_ptr<SessionEnv> env, std::filesystem::path path, std::string session_id,
                        StopRx stop, bool record_mic, bool record_system) {
  DK_INFO("[listener] task: wav recording started, path: {}", path.string());
  TwoSourceReader reader(*env, kWavRate, record_mic, record_system, std::move(stop),
                         TwoSourceReader::Logging::Quiet);
  auto opened = WavWriter::open(path);
  if (!opened) {
    DK_WARN("[listener] task: wav recording cannot open {}: {}", path.string(), opened.error().display());
    return;
  }
  auto writer = std::move(opened.value());
  for (;;) {
    if (reader.stop_waiting()) {
      DK_INFO("[listener] task: wav recording received stop signal");
      break;
    }
    auto turn = reader.next();
    if (turn == TwoSourceReader::Turn::Aborted) return;  // the writer's destructor still finalises the file
    if (turn == TwoSourceReader::Turn::Stop) break;
    const auto& left = reader.mic();
    const auto& right = reader.system();
    std::size_t n = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < n; ++i) writer->write_frame(left[i], right[i]);
    if (!reader.pace()) return;
  }
  uint32_t frames = writer->frames_written();
  if (!writer->finalize()) DK_WARN("[listener] task: wav recording could not be finalised: {}", path.string());
  DK_INFO("[listener] task: wav recording completed, duration: {:.2f} seconds, file id: {}",
          static_cast<double>(frames) / kWavRate, session_id);
}

}  // namespace dk::listener
