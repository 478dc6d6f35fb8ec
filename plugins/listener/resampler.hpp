// Linear-interpolation rate conversion of a pulled sample stream, read in fixed-size chunks.
// No filtering: each output sample is interpolated between the two source samples around it.
//
// Thread safety: one instance is used by one task at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/notifier.hpp"

namespace dk::listener {

// What a source answers when asked for its next sample.
struct Pull {
  enum Kind { Sample, Pending, Ended } kind;
  float sample = 0.0f;
};

// A started stream of mono samples (the microphone or the system audio).
class SampleSource {
 public:
  virtual ~SampleSource() = default;
  // Never blocks: Pending when nothing is queued yet; the waker given to `set_waker` is rung once
  // samples arrive or the source ends.
  virtual Pull next_sample() = 0;
  virtual uint32_t sample_rate() const = 0;
  virtual void set_waker(runtime::Waker waker) = 0;
};

struct ChunkResult {
  enum Kind { Chunk, Pending, End } kind;
  std::vector<float> samples;  // set for Chunk
};

class LinearResampler {
 public:
  static constexpr std::size_t kChunkSize = 1024;

  LinearResampler(SampleSource& source, uint32_t target_rate, std::size_t chunk_size = kChunkSize);

  // The next chunk of up to `chunk_size` samples: full chunks while the source delivers, a shorter
  // last chunk once it has ended, then End. Pending keeps what was collected for the next call.
  ChunkResult next_chunk();

  uint32_t target_rate() const { return target_rate_; }
  SampleSource& source() { return source_; }

 private:
  SampleSource& source_;
  double ratio_;
  double position_;
  float previous_ = 0.0f;
  float next_ = 0.0f;
  uint32_t target_rate_;
  bool ended_ = false;
  std::vector<float> chunk_;
  std::size_t chunk_size_;
};

// Peak magnitude of a chunk times 100, limited to 0..65,535. NaN samples count as silence.
uint16_t amplitude_level(const std::vector<float>& chunk);

// The 16 kHz mix of the two sources: sample-wise sum limited to -1..1, as long as the shorter chunk.
std::vector<float> mix_chunks(const std::vector<float>& mic, const std::vector<float>& system);

}  // namespace dk::listener
