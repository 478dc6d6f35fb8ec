// The ggml SenseVoice engine behind the streaming recogniser's engine interface: loads
// SenseVoice-Small GGUF files (encoder, CTC head, vocabulary and the Silero VAD v5 weights) and runs
// them on ggml's CPU back end.
//
// Install it with `dk::sensevoice::engine::set_engine(dk::sensevoice_ggml::make_engine())`.
#pragma once

#include <memory>

#include "libs/sensevoice/engine.hpp"

namespace dk::sensevoice_ggml {

std::shared_ptr<dk::sensevoice::engine::Engine> make_engine();

}  // namespace dk::sensevoice_ggml
