// What the transcriber's whole-file engine clients hand back: timed segments, and progress reports
// on the way.
#pragma once

#include <cstdint>
#include <functional>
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

// Called with the full text so far (the kept segments' texts joined without separator), all
// segments so far, and the fraction done (0 to 1).
using ProgressCallback = std::function<void(const std::string& text,
                                            const std::vector<TranscriptionSegment>& segments,
                                            float fraction)>;

}  // namespace dk::transcriber
