// Capture of what the machine plays: the default output device's monitor source on PulseAudio,
// recorded as mono 32-bit float at the monitor's own rate, queued in a ring of 192,000 samples.
#pragma once

#include <cstdint>
#include <memory>

#include "libs/audio/error.hpp"
#include "libs/audio/wake.hpp"

namespace dk::audio {

class SpeakerStream;

// The system audio of the default output device, not yet running. Move-only.
// Thread safety: create, start and drop from any thread but the audio server's; each call blocks for
// a few round trips to the audio server at most.
class SpeakerInput {
 public:
  // Finds the default output device and its monitor. Logs "speaker_output_device" at info level.
  // Fails with the server's status when there is no server, no default output or no monitor.
  static Result<SpeakerInput> create();

  // Starts the capture; consumes the input (a moved-from input answers an error).
  Result<SpeakerStream> stream() &&;

  SpeakerInput(SpeakerInput&&) noexcept;
  SpeakerInput& operator=(SpeakerInput&&) noexcept;
  ~SpeakerInput();

  struct Impl;

 private:
  explicit SpeakerInput(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A running capture: an endless stream of mono samples. When the consumer falls behind by more than
// the ring holds, the newest samples are dropped and the queued ones kept. Move-only.
// Thread safety: polled by one task at a time. Dropping it stops the capture before the state the
// audio thread uses is freed; it blocks for one round trip to the audio server and must not happen
// inside a waker.
class SpeakerStream {
 public:
  static constexpr std::size_t kRingCapacity = 192000;

  // Never blocks, never ends: Ready with the oldest queued sample, or Pending (then `waker` is called
  // on the audio thread once samples arrive).
  SamplePoll poll_next(const Waker& waker);

  // The capture's rate in hertz; logs "speaker_stream" with `tap_sample_rate` at info level.
  std::uint32_t sample_rate() const;

  SpeakerStream(SpeakerStream&&) noexcept;
  SpeakerStream& operator=(SpeakerStream&&) noexcept;
  ~SpeakerStream();

  struct Impl;

 private:
  friend class SpeakerInput;
  explicit SpeakerStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A rate given in floating-point hertz as a whole number: fractions are cut off, negative values and
// NaN give 0, values above the 32-bit range give 4,294,967,295.
std::uint32_t rate_to_hz(double rate);

}  // namespace dk::audio
