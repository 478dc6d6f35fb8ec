#include "plugins/listener/two_source_reader.hpp"

#include <fmt/format.h>

#include "libs/tracing-config/log.hpp"

namespace dk::listener {

DK_LOG_TARGET("dorrinkale::listener");

using runtime::RecvStatus;
using runtime::Wake;

TwoSourceReader::TwoSourceReader(SessionEnv& env, uint32_t rate, bool record_mic, bool record_system,
                                 StopRx stop, Logging logging)
    : clock_(env.clock()), rate_(rate), logging_(logging), stop_(std::move(stop)), notifier_(clock_) {
  stop_.attach(notifier_);
  const bool logged = logging_ == Logging::Sources;
  std::unique_ptr<SampleSource> mic_source, system_source;
  if (record_mic) {
    auto opened = env.open_mic();
    switch (opened.outcome) {
      case SessionEnv::MicOpen::Outcome::NoDevice:
        if (logged) DK_WARN("[listener] task: microphone not available");
        break;
      case SessionEnv::MicOpen::Outcome::StreamFailed:
        if (logged) DK_WARN("[listener] task: microphone stream creation failed");
        break;
      case SessionEnv::MicOpen::Outcome::Opened:
        if (logged) DK_INFO("[listener] task: microphone available");
        mic_source = std::move(opened.source);
        break;
    }
  }
  if (record_system) {
    system_source = env.open_system_audio();
    if (logged && system_source) {
      DK_INFO("[listener] task: speaker original sample rate: {} Hz", system_source->sample_rate());
    } else if (logged) {
      DK_WARN("[listener] task: system audio capture could not be started, recording without it");
    }
  }
  open(mic_, std::move(mic_source));
  open(system_, std::move(system_source));
  turn_start_ = clock_.now();
}

void TwoSourceReader::open(Side& side, std::unique_ptr<SampleSource> source) {
  if (!source) return;
  side.source = std::move(source);
  side.source->set_waker(notifier_.waker());
  side.resampler = std::make_unique<LinearResampler>(*side.source, rate_);
}

bool TwoSourceReader::stop_waiting() {
  auto r = stop_.try_recv();
  return r.status() == RecvStatus::Value || r.status() == RecvStatus::Lagged;
}

TwoSourceReader::Turn TwoSourceReader::next() {
  for (Side* side : {&mic_, &system_}) {
    if (auto turn = read(*side); turn != Turn::Chunks) return turn;
  }
  return Turn::Chunks;
}

TwoSourceReader::Turn TwoSourceReader::read(Side& side) {
  side.live = false;
  if (!side.resampler) {
    side.chunk.assign(LinearResampler::kChunkSize, 0.0f);
    return Turn::Chunks;
  }
  for (;;) {
    auto chunk = side.resampler->next_chunk();
    if (chunk.kind == ChunkResult::Chunk) {
      side.chunk = std::move(chunk.samples);
      side.live = true;
      return Turn::Chunks;
    }
    if (chunk.kind == ChunkResult::End) {
      if (logging_ == Logging::Sources) DK_WARN("{}", side.end_line);
      side.chunk.assign(LinearResampler::kChunkSize, 0.0f);
      return Turn::Chunks;
    }
    // Any outcome of the receive but "nothing yet" ends the wait, a closed subscription included.
    if (stop_.try_recv().status() != RecvStatus::Empty) {
      if (logging_ == Logging::Sources) DK_INFO("{}", side.stop_line);
      return Turn::Stop;
    }
    if (notifier_.wait() == Wake::Stopped) return Turn::Aborted;
  }
}

bool TwoSourceReader::pace() {
  if (!mic_.live && !system_.live) {
    auto due = turn_start_ + std::chrono::milliseconds(1000 * LinearResampler::kChunkSize / rate_);
    if (notifier_.wait_until(due) == Wake::Stopped) return false;
  }
  turn_start_ = clock_.now();
  return true;
}

}  // namespace dk::listener
