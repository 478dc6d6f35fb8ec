#include "libs/sensevoice-ggml/silero.hpp"

#include <cmath>
#include <vector>

namespace dk::sensevoice_ggml {
namespace {

constexpr int kStftLength = 256;
constexpr int kStftHop = 128;
constexpr int kStftFrames = (kVadInput - kStftLength) / kStftHop + 1;  // 4
constexpr int kBins = kStftLength / 2 + 1;                             // 129

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// Conv1d, kernel 3, padding 1, then ReLU. `in` is [channels][time].
std::vector<float> conv_relu(const std::vector<float>& in, int c_in, int t_in, const std::vector<float>& w,
                             const std::vector<float>& b, int stride, int& t_out) {
  const int c_out = static_cast<int>(b.size());
  t_out = (t_in + 2 - 3) / stride + 1;
  std::vector<float> out(static_cast<std::size_t>(c_out) * t_out);
  for (int o = 0; o < c_out; ++o) {
    for (int t = 0; t < t_out; ++t) {
      float acc = b[o];
      for (int i = 0; i < c_in; ++i) {
        const float* wk = w.data() + (static_cast<std::size_t>(o) * c_in + i) * 3;
        const float* x = in.data() + static_cast<std::size_t>(i) * t_in;
        for (int k = 0; k < 3; ++k) {
          const int at = t * stride + k - 1;
          if (at >= 0 && at < t_in) acc += wk[k] * x[at];
        }
      }
      out[static_cast<std::size_t>(o) * t_out + t] = acc > 0.0f ? acc : 0.0f;
    }
  }
  return out;
}

}  // namespace

float silero_step(const VadWeights& w, const float* input, float* h, float* c) {
  // STFT as a strided convolution with the windowed Fourier basis, then the magnitude.
  std::vector<float> mag(static_cast<std::size_t>(kBins) * kStftFrames);
  for (int f = 0; f < kStftFrames; ++f) {
    const float* x = input + f * kStftHop;
    for (int k = 0; k < kBins; ++k) {
      const float* re_w = w.stft_basis.data() + static_cast<std::size_t>(k) * kStftLength;
      const float* im_w = w.stft_basis.data() + static_cast<std::size_t>(k + kBins) * kStftLength;
      float re = 0.0f, im = 0.0f;
      for (int n = 0; n < kStftLength; ++n) {
        re += re_w[n] * x[n];
        im += im_w[n] * x[n];
      }
      mag[static_cast<std::size_t>(k) * kStftFrames + f] = std::sqrt(re * re + im * im);
    }
  }

  static constexpr int kStrides[4] = {1, 2, 2, 1};
  std::vector<float> x = std::move(mag);
  int channels = kBins, t = kStftFrames;
  for (int layer = 0; layer < 4; ++layer) {
    int t_out = 0;
    x = conv_relu(x, channels, t, w.conv_w[layer], w.conv_b[layer], kStrides[layer], t_out);
    channels = static_cast<int>(w.conv_b[layer].size());
    t = t_out;
  }

  // LSTM cell over the single remaining time step; gate blocks in the order i, f, g, o.
  float gates[4 * kVadStateSize];
  for (int r = 0; r < 4 * kVadStateSize; ++r) {
    const float* wi = w.w_ih.data() + static_cast<std::size_t>(r) * kVadStateSize;
    const float* wh = w.w_hh.data() + static_cast<std::size_t>(r) * kVadStateSize;
    float acc = w.b_ih[r] + w.b_hh[r];
    for (int i = 0; i < kVadStateSize; ++i) acc += wi[i] * x[i] + wh[i] * h[i];
    gates[r] = acc;
  }
  float logit = w.out_b;
  for (int i = 0; i < kVadStateSize; ++i) {
    const float ig = sigmoid(gates[i]);
    const float fg = sigmoid(gates[kVadStateSize + i]);
    const float gg = std::tanh(gates[2 * kVadStateSize + i]);
    const float og = sigmoid(gates[3 * kVadStateSize + i]);
    c[i] = fg * c[i] + ig * gg;
    h[i] = og * std::tanh(c[i]);
    logit += w.out_w[i] * (h[i] > 0.0f ? h[i] : 0.0f);
  }
  return sigmoid(logit);
}

}  // namespace dk::sensevoice_ggml
