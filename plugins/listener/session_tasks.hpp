// The tasks one dictation runs on the pool, spawned by `ListenerState::setup_resources`: capture into
// the sample channel, the WAV recording, and recognition over the sample channel. The stop monitor
// stays in session.cpp beside the state it changes.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "plugins/listener/fsm.hpp"
#include "plugins/listener/session.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/mpsc.hpp"
#include "runtime/watch.hpp"

namespace dk::listener {

struct StopSignalMsg {};
using StopRx = runtime::broadcast::Receiver<StopSignalMsg>;
using StopTx = runtime::broadcast::Sender<StopSignalMsg>;
using StateRx = runtime::watch::Receiver<SessionState>;
using SampleTx = runtime::mpsc::Sender<float>;
using SampleRx = runtime::mpsc::Receiver<float>;
struct DoneMsg {};

// Microphone and system audio to 16 kHz, levels to the page, the mix into `samples`; closes
// `samples` when stopped.
void audio_capture_task(std::shared_ptr<SessionEnv> env, bool record_mic, bool record_system, StopRx stop,
                        StateRx state, SampleTx samples);

// Its own sources at 48 kHz into the WAV file at `path`: microphone left, system audio right.
void wav_recording_task(std::shared_ptr<SessionEnv> env, std::filesystem::path path, std::string session_id,
                        StopRx stop, bool record_mic, bool record_system);

// The live stream over the sample channel, results to the page, the drain after the stop; `done`
// once the stream has ended.
void stt_task(std::shared_ptr<SessionEnv> env, std::string language, SampleRx samples, SttClient client,
              runtime::mpsc::Sender<DoneMsg> done, StopRx stop);

}  // namespace dk::listener
