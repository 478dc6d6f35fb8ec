// SenseVoice front end: Kaldi-style 80-bin log-mel filterbank (25 ms Hamming window, 10 ms shift,
// 16 kHz, no dither), low-frame-rate stacking of 7 frames every 6, and the model's CMVN.
#pragma once

#include <cstddef>
#include <vector>

namespace dk::sensevoice_ggml {

inline constexpr int kMelBins = 80;
inline constexpr int kLfrM = 7;
inline constexpr int kLfrN = 6;
inline constexpr int kFeatureWidth = kMelBins * kLfrM;  // 560
inline constexpr int kFrameLength = 400;
inline constexpr int kFrameShift = 160;

// Number of filterbank frames for n samples (only whole frames, the first one starting at sample 0).
std::size_t fbank_frame_count(std::size_t n_samples);

// Log-mel energies, frame-major (frame t occupies [80 t, 80 t + 80)). Samples are in 16-bit range.
// Long inputs are split over up to `n_threads` threads.
std::vector<float> compute_fbank(const double* samples, std::size_t n_samples, int n_threads = 1);

// Stacks ceil(T / 6) LFR frames of 560 values from T filterbank frames (three copies of the first
// frame in front, the last frame repeated at the end) and applies CMVN to them.
std::vector<float> stack_lfr_cmvn(const std::vector<float>& fbank);

// The whole front end: samples in 16-bit range to encoder input rows of 560 values.
std::vector<float> compute_features(const double* samples, std::size_t n_samples, int n_threads = 1);

}  // namespace dk::sensevoice_ggml
