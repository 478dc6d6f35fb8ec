#include "libs/sensevoice-ggml/frontend.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <complex>
#include <thread>
#include <vector>

namespace dk::sensevoice_ggml {
namespace {

constexpr int kFftSize = 512;
constexpr double kSampleRate = 16000.0;
constexpr double kLowFreq = 20.0;
constexpr double kPreemph = 0.97;

constexpr float kCmvnShift[kMelBins] = {
#include "libs/sensevoice-ggml/cmvn_shift.inc"
};
constexpr float kCmvnScale[kMelBins] = {
#include "libs/sensevoice-ggml/cmvn_scale.inc"
};

double mel_scale(double hz) { return 1127.0 * std::log(1.0 + hz / 700.0); }

// Tables shared by every frame: window, FFT twiddles and bit reversal, triangular mel filters.
struct Tables {
  std::array<double, kFrameLength> window{};
  std::array<std::complex<double>, kFftSize / 2> twiddle{};
  std::array<int, kFftSize> bitrev{};
  struct Filter {
    int first = 0;
    std::vector<double> weights;
  };
  std::array<Filter, kMelBins> mel;

  Tables() {
    const double pi = std::acos(-1.0);
    for (int n = 0; n < kFrameLength; ++n) {
      window[n] = 0.54 - 0.46 * std::cos(2.0 * pi * n / (kFrameLength - 1));
    }
    for (int k = 0; k < kFftSize / 2; ++k) {
      twiddle[k] = std::polar(1.0, -2.0 * pi * k / kFftSize);
    }
    for (int i = 0, j = 0; i < kFftSize; ++i) {
      bitrev[i] = j;
      int bit = kFftSize >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j |= bit;
    }
    const double mel_low = mel_scale(kLowFreq);
    const double mel_high = mel_scale(kSampleRate / 2);
    const double delta = (mel_high - mel_low) / (kMelBins + 1);
    const double bin_hz = kSampleRate / kFftSize;
    for (int m = 0; m < kMelBins; ++m) {
      const double left = mel_low + m * delta, centre = left + delta, right = centre + delta;
      Filter& f = mel[m];
      f.first = -1;
      for (int k = 0; k < kFftSize / 2; ++k) {
        const double mel = mel_scale(bin_hz * k);
        if (mel <= left || mel >= right) {
          if (f.first >= 0) break;
          continue;
        }
        if (f.first < 0) f.first = k;
        f.weights.push_back(mel <= centre ? (mel - left) / (centre - left) : (right - mel) / (right - centre));
      }
      if (f.first < 0) f.first = 0;
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

void fft_in_place(std::array<std::complex<double>, kFftSize>& a, const Tables& t) {
  for (int i = 0; i < kFftSize; ++i) {
    if (i < t.bitrev[i]) std::swap(a[i], a[t.bitrev[i]]);
  }
  for (int len = 2; len <= kFftSize; len <<= 1) {
    const int half = len / 2, step = kFftSize / len;
    for (int i = 0; i < kFftSize; i += len) {
      for (int k = 0; k < half; ++k) {
        const std::complex<double> u = a[i + k], v = a[i + k + half] * t.twiddle[k * step];
        a[i + k] = u + v;
        a[i + k + half] = u - v;
      }
    }
  }
}

// Frames [first, last) of compute_fbank into `out`.
void fbank_frames(const double* samples, std::size_t first, std::size_t last, float* out) {
  const Tables& t = tables();
  std::array<double, kFrameLength> x{};
  std::array<std::complex<double>, kFftSize> spectrum{};
  std::array<double, kFftSize / 2> power{};
  for (std::size_t f = first; f < last; ++f) {
    const double* s = samples + f * kFrameShift;
    double mean = 0.0;
    for (int n = 0; n < kFrameLength; ++n) mean += s[n];
    mean /= kFrameLength;
    for (int n = 0; n < kFrameLength; ++n) x[n] = s[n] - mean;
    for (int n = kFrameLength - 1; n > 0; --n) x[n] -= kPreemph * x[n - 1];
    x[0] -= kPreemph * x[0];
    for (int n = 0; n < kFftSize; ++n) spectrum[n] = n < kFrameLength ? x[n] * t.window[n] : 0.0;
    fft_in_place(spectrum, t);
    for (int k = 0; k < kFftSize / 2; ++k) power[k] = std::norm(spectrum[k]);
    for (int m = 0; m < kMelBins; ++m) {
      const auto& filter = t.mel[m];
      double e = 0.0;
      for (std::size_t i = 0; i < filter.weights.size(); ++i) e += filter.weights[i] * power[filter.first + i];
      out[f * kMelBins + m] = static_cast<float>(std::log(std::max(e, static_cast<double>(FLT_EPSILON))));
    }
  }
}

}  // namespace

std::size_t fbank_frame_count(std::size_t n_samples) {
  return n_samples < kFrameLength ? 0 : 1 + (n_samples - kFrameLength) / kFrameShift;
}

std::vector<float> compute_fbank(const double* samples, std::size_t n_samples, int n_threads) {
  const std::size_t frames = fbank_frame_count(n_samples);
  std::vector<float> out(frames * kMelBins);
  // Frames are independent; short inputs stay on the calling thread.
  constexpr std::size_t kMinFramesPerThread = 256;
  const std::size_t parts =
      std::clamp<std::size_t>(frames / kMinFramesPerThread, 1, static_cast<std::size_t>(std::max(n_threads, 1)));
  const std::size_t per = (frames + parts - 1) / parts;
  std::vector<std::jthread> helpers;  // joined however this returns
  for (std::size_t p = 1; p < parts; ++p) {
    helpers.emplace_back(fbank_frames, samples, std::min(frames, p * per), std::min(frames, (p + 1) * per), out.data());
  }
  fbank_frames(samples, 0, std::min(frames, per), out.data());
  helpers.clear();
  return out;
}

std::vector<float> stack_lfr_cmvn(const std::vector<float>& fbank) {
  const std::ptrdiff_t frames = static_cast<std::ptrdiff_t>(fbank.size() / kMelBins);
  const std::ptrdiff_t out_frames = (frames + kLfrN - 1) / kLfrN;
  std::vector<float> out(static_cast<std::size_t>(out_frames) * kFeatureWidth);
  const std::ptrdiff_t lead = (kLfrM - 1) / 2;  // copies of the first frame in front
  for (std::ptrdiff_t i = 0; i < out_frames; ++i) {
    float* row = out.data() + i * kFeatureWidth;
    for (int j = 0; j < kLfrM; ++j) {
      const std::ptrdiff_t src = std::clamp<std::ptrdiff_t>(i * kLfrN + j - lead, 0, frames - 1);
      const float* in = fbank.data() + src * kMelBins;
      for (int m = 0; m < kMelBins; ++m) {
        row[j * kMelBins + m] = (in[m] + kCmvnShift[m]) * kCmvnScale[m];
      }
    }
  }
  return out;
}

std::vector<float> compute_features(const double* samples, std::size_t n_samples, int n_threads) {
  return stack_lfr_cmvn(compute_fbank(samples, n_samples, n_threads));
}

}  // namespace dk::sensevoice_ggml
