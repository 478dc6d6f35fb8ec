#include "plugins/listener/resampler.hpp"

#include <algorithm>
#include <cmath>

namespace dk::listener {

LinearResampler::LinearResampler(SampleSource& source, uint32_t target_rate, std::size_t chunk_size)
    : source_(source),
      ratio_(static_cast<double>(source.sample_rate()) / static_cast<double>(target_rate)),
      position_(ratio_),
      target_rate_(target_rate),
      chunk_size_(chunk_size) {
  chunk_.reserve(chunk_size_);
}

ChunkResult LinearResampler::next_chunk() {
  while (true) {
    if (ended_) {
      if (chunk_.empty()) return {ChunkResult::End, {}};
      ChunkResult out{ChunkResult::Chunk, std::move(chunk_)};
      chunk_ = {};
      return out;
    }
    bool source_ended = false;
    while (chunk_.size() < chunk_size_) {
      while (position_ >= 1.0) {
        Pull pull = source_.next_sample();
        if (pull.kind == Pull::Pending) return {ChunkResult::Pending, {}};
        if (pull.kind == Pull::Ended) {
          ended_ = true;
          source_ended = true;
          break;
        }
        previous_ = next_;
        next_ = pull.sample;
        position_ -= 1.0;
      }
      if (source_ended) break;
      double value = static_cast<double>(previous_) +
                     position_ * (static_cast<double>(next_) - static_cast<double>(previous_));
      chunk_.push_back(static_cast<float>(value));
      position_ += ratio_;
    }
    if (source_ended) continue;  // hand over what was collected, or the end
    ChunkResult out{ChunkResult::Chunk, std::move(chunk_)};
    chunk_ = {};
    chunk_.reserve(chunk_size_);
    return out;
  }
}

uint16_t amplitude_level(const std::vector<float>& chunk) {
  float peak = 0.0f;
  for (float s : chunk) {
    float a = std::fabs(s);
    if (a > peak) peak = a;  // NaN never compares greater
  }
  double level = static_cast<double>(peak) * 100.0;
  level = std::clamp(level, 0.0, 65535.0);
  return static_cast<uint16_t>(level);
}

std::vector<float> mix_chunks(const std::vector<float>& mic, const std::vector<float>& system) {
  std::size_t n = std::min(mic.size(), system.size());
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    float v = mic[i] + system[i];
    out[i] = std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f);
  }
  return out;
}

}  // namespace dk::listener
