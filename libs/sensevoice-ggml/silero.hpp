// One step of the Silero VAD v5 network (16 kHz): 640 samples in [-1, 1] (64 of context, 512 new,
// 64 reflected) and the LSTM state in, the speech probability and the new state out.
#pragma once

#include "libs/sensevoice-ggml/model.hpp"

namespace dk::sensevoice_ggml {

inline constexpr int kVadInput = 640;
inline constexpr int kVadContext = 64;
inline constexpr int kVadWindow = 512;
inline constexpr int kVadStateSize = 128;

// `h` and `c` hold kVadStateSize values each and are updated in place.
float silero_step(const VadWeights& w, const float* input, float* h, float* c);

}  // namespace dk::sensevoice_ggml
