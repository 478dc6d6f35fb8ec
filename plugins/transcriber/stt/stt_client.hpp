// What the transcriber's whole-file engine clients hand back: timed segments, and progress reports
// on the way.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace dk::transcriber {

// One recognised stretch of a file, in the order the speech occurs.
struct TranscriptionSegment {
  int32_t start_ms = 0;
  int32_t end_ms = 0;
  std::string text;
  bool operator==(const TranscriptionSegment&) const = default;
};

// A value computed in single precision, as a signed 32-bit integer: truncated toward zero,
// not-a-number as 0, out-of-range values at the nearest limit.
inline int32_t saturate_i32(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// Milliseconds of `samples` at 16 kHz, in single precision: the length of the recognised audio.
inline int32_t duration_ms_of(std::size_t samples) {
  return saturate_i32(static_cast<float>(samples) / 16000.0f * 1000.0f);
}

// `segment` held within audio that ends at `end_ms`. Speech still open when the samples end is
// measured over what the engine was fed, padding included, and would otherwise end past the audio.
inline TranscriptionSegment within(TranscriptionSegment segment, int32_t end_ms) {
  segment.start_ms = std::min(segment.start_ms, end_ms);
  segment.end_ms = std::min(segment.end_ms, end_ms);
  return segment;
}

// Called with the full text so far (the kept segments' texts joined as the transcript joins them), all
// segments so far, and the fraction done (0 to 1).
using ProgressCallback = std::function<void(const std::string& text,
                                            const std::vector<TranscriptionSegment>& segments,
                                            float fraction)>;

}  // namespace dk::transcriber
