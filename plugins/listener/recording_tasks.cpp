#include <fmt/format.h>

#include "libs/tracing-config/log.hpp"
#include "plugins/listener/session_tasks.hpp"
#include "plugins/listener/wav_writer.hpp"

namespace dk::listener {

DK_LOG_TARGET("dorrinkale::listener");

namespace {

using runtime::RecvStatus;
using runtime::SendStatus;
using runtime::Wake;
using namespace std::chrono_literals;

constexpr uint32_t kCaptureRate = 16000;
constexpr auto kLevelInterval = 100ms;

// Why waiting for a chunk ended.
enum class ChunkWait { Chunk, End, Stop, Aborted };

// The next chunk of `reader`, or the stop signal (any outcome of the receive but "nothing yet").
ChunkWait wait_chunk(LinearResampler& reader, StopRx& stop, runtime::Notifier& notifier, std::vector<float>& out) {
  for (;;) {
    auto chunk = reader.next_chunk();
    if (chunk.kind == ChunkResult::Chunk) {
      out = std::move(chunk.samples);
      return ChunkWait::Chunk;
    }
    if (chunk.kind == ChunkResult::End) return ChunkWait::End;
    if (stop.try_recv().status() != RecvStatus::Empty) return ChunkWait::Stop;
    if (notifier.wait() == Wake::Stopped) return ChunkWait::Aborted;
  }
}

// A stop signal already waiting; an empty or closed subscription is not one.
bool stop_waiting(StopRx& stop) {
  auto r = stop.try_recv();
  return r.status() == RecvStatus::Value || r.status() == RecvStatus::Lagged;
}

std::unique_ptr<LinearResampler> make_reader(std::unique_ptr<SampleSource>& source, uint32_t rate,
                                             runtime::Notifier& notifier) {
  if (!source) return nullptr;
  source->set_waker(notifier.waker());
  return std::make_unique<LinearResampler>(*source, rate);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Capture: microphone and system audio to 16 kHz, levels, mix into the sample channel.

void audio_capture_task(std::shared_ptr<SessionEnv> env, bool record_mic, bool record_system, StopRx stop,
                        StateRx state, SampleTx samples) {
  DK_INFO("[listener] task: audio capture task started, mic: {}, system: {}", record_mic, record_system);
  runtime::Notifier notifier(env->clock());
  stop.attach(notifier);
  std::unique_ptr<SampleSource> mic_source, system_source;
  if (record_mic) {
    auto opened = env->open_mic();
    switch (opened.outcome) {
      case SessionEnv::MicOpen::Outcome::NoDevice:
        DK_WARN("[listener] task: microphone not available");
        break;
      case SessionEnv::MicOpen::Outcome::StreamFailed:
        DK_WARN("[listener] task: microphone stream creation failed");
        break;
      case SessionEnv::MicOpen::Outcome::Opened:
        DK_INFO("[listener] task: microphone available");
        mic_source = std::move(opened.source);
        break;
    }
  }
  if (record_system) {
    system_source = env->open_system_audio();
    if (system_source) {
      DK_INFO("[listener] task: speaker original sample rate: {} Hz", system_source->sample_rate());
    } else {
      DK_WARN("[listener] task: system audio capture could not be started, recording without it");
    }
  }
  auto mic = make_reader(mic_source, kCaptureRate, notifier);
  auto speaker = make_reader(system_source, kCaptureRate, notifier);

  auto& clock = env->clock();
  auto last_report = clock.now();
  auto turn_start = last_report;
  uint64_t total = 0;
  const std::vector<float> zeros(LinearResampler::kChunkSize, 0.0f);
  std::vector<float> mic_chunk, speaker_chunk;

  auto read = [&](std::unique_ptr<LinearResampler>& reader, std::vector<float>& chunk, const char* stop_line,
                  const char* end_line, bool& live) -> ChunkWait {
    live = false;
    if (!reader) {
      chunk = zeros;
      return ChunkWait::Chunk;
    }
    auto r = wait_chunk(*reader, stop, notifier, chunk);
    if (r == ChunkWait::Stop) DK_INFO("{}", stop_line);
    if (r == ChunkWait::End) {
      DK_WARN("{}", end_line);
      chunk = zeros;
      return ChunkWait::Chunk;
    }
    live = r == ChunkWait::Chunk;
    return r;
  };

  for (;;) {
    if (stop_waiting(stop)) {
      DK_INFO("[listener] task: audio capture received stop signal");
      break;
    }
    if (state.borrow() == SessionState::RunningPaused) {
      if (state.changed() == runtime::watch::Change::Stopped) return;
      continue;
    }
    bool mic_live = false, speaker_live = false;
    auto r = read(mic, mic_chunk, "[listener] task: microphone capture received stop signal",
                  "[listener] task: microphone stream ended", mic_live);
    if (r == ChunkWait::Aborted) return;
    if (r == ChunkWait::Stop) break;
    r = read(speaker, speaker_chunk, "[listener] task: speaker capture received stop signal",
             "[listener] task: speaker stream ended", speaker_live);
    if (r == ChunkWait::Aborted) return;
    if (r == ChunkWait::Stop) break;

    auto now = clock.now();
    if (now - last_report >= kLevelInterval) {
      auto event = SessionEvent::audio_amplitude(amplitude_level(mic_chunk), amplitude_level(speaker_chunk));
      if (auto error = env->events().emit(event)) {
        DK_ERROR("[listener] task: broadcast audio waveform failed: {}", *error);
      }
      last_report = now;
    }
    for (float sample : mix_chunks(mic_chunk, speaker_chunk)) {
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
    // With no live source the zeros would come as fast as the channel takes them: keep real time.
    if (!mic_live && !speaker_live) {
      auto due = turn_start + std::chrono::milliseconds(1000 * LinearResampler::kChunkSize / kCaptureRate);
      if (notifier.wait_until(due) == Wake::Stopped) return;
    }
    turn_start = clock.now();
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
  runtime::Notifier notifier(env->clock());
  stop.attach(notifier);
  std::unique_ptr<SampleSource> mic_source, system_source;
  if (record_mic) {
    auto opened = env->open_mic();
    if (opened.outcome == SessionEnv::MicOpen::Outcome::Opened) mic_source = std::move(opened.source);
  }
  if (record_system) system_source = env->open_system_audio();
  auto mic = make_reader(mic_source, kWavRate, notifier);
  auto speaker = make_reader(system_source, kWavRate, notifier);

  std::string error;
  auto writer = WavWriter::open(path, error);
  if (!writer) {
    DK_WARN("[listener] task: wav recording cannot open {}: {}", path.string(), error);
    return;
  }
  const std::vector<float> zeros(LinearResampler::kChunkSize, 0.0f);
  std::vector<float> left, right;
  auto read = [&](std::unique_ptr<LinearResampler>& reader, std::vector<float>& chunk, bool& live) {
    live = false;
    if (!reader) {
      chunk = zeros;
      return ChunkWait::Chunk;
    }
    auto r = wait_chunk(*reader, stop, notifier, chunk);
    if (r == ChunkWait::End) {
      chunk = zeros;
      return ChunkWait::Chunk;
    }
    live = r == ChunkWait::Chunk;
    return r;
  };
  auto turn_start = env->clock().now();
  for (;;) {
    if (stop_waiting(stop)) {
      DK_INFO("[listener] task: wav recording received stop signal");
      break;
    }
    bool mic_live = false, speaker_live = false;
    auto r = read(mic, left, mic_live);
    if (r == ChunkWait::Aborted) return;  // the writer's destructor still finalises the file
    if (r == ChunkWait::Stop) break;
    r = read(speaker, right, speaker_live);
    if (r == ChunkWait::Aborted) return;
    if (r == ChunkWait::Stop) break;
    std::size_t n = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < n; ++i) writer->write_frame(left[i], right[i]);
    if (!mic_live && !speaker_live) {
      auto due = turn_start + std::chrono::milliseconds(1000 * LinearResampler::kChunkSize / kWavRate);
      if (notifier.wait_until(due) == Wake::Stopped) return;
    }
    turn_start = env->clock().now();
  }
  uint32_t frames = writer->frames_written();
  if (!writer->finalize()) DK_WARN("[listener] task: wav recording could not be finalised: {}", path.string());
  DK_INFO("[listener] task: wav recording completed, duration: {:.2f} seconds, file id: {}",
          static_cast<double>(frames) / kWavRate, session_id);
}

}  // namespace dk::listener
