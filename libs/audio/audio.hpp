// The session's sound: microphone and system-audio sources started into polled sample streams, a
// check whether the machine has a microphone, and a silent output kept playing while a handle lives.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "libs/audio/device.hpp"
#include "libs/audio/error.hpp"
#include "libs/audio/speaker.hpp"
#include "libs/audio/wake.hpp"

namespace dk::audio {

// Whether the machine has a microphone: the default input device, else any device with input. Logs
// its finding at debug level, a failed device listing at warn level.
// Thread safety: any thread but the audio server's; blocks for a few server round trips at most.
bool has_microphone_device();
bool has_microphone_device(DeviceBackend& backend);

// A started source: mono 32-bit float samples at `sample_rate()`. Move-only.
// Thread safety: polled by one task at a time; see `SampleSource` and `SpeakerStream` for dropping.
class AudioStream {
 public:
  // A device stream (the microphone kind; tests may pass a scripted source).
  explicit AudioStream(std::unique_ptr<SampleSource> source);
  // The system-audio kind; it never ends by itself.
  explicit AudioStream(SpeakerStream stream);

  // Never blocks: Ready with the next sample, Pending (then `waker` is called on the audio thread
  // once samples arrive), or Ended (a microphone whose device stream ended, after all is read).
  SamplePoll poll_next(const Waker& waker);
  std::uint32_t sample_rate() const;

 private:
  std::variant<std::unique_ptr<SampleSource>, SpeakerStream> kind_;
};

// A source not yet started: the microphone, or the system audio. Move-only.
// Thread safety: any thread but the audio server's.
class AudioInput {
 public:
  // The default input device and its default configuration, or none (after the info line
  // "系统中没有检测到麦克风设备" when no microphone is detected). Blocks for a few round trips.
  static std::optional<AudioInput> try_from_mic();
  static std::optional<AudioInput> try_from_mic(std::shared_ptr<DeviceBackend> backend);

  // The system-audio kind; it can be started once.
  explicit AudioInput(SpeakerInput input);

  // Starts the source. A microphone may be started again (each call opens its own device stream);
  // the system audio only once.
  Result<AudioStream> stream();
  // `stream`, with a failure logged at warn level as "Failed to create audio stream".
  std::optional<AudioStream> try_stream();

 private:
  struct Mic {
    std::shared_ptr<DeviceBackend> backend;
    InputDevice device;
    InputConfig config;
  };
  explicit AudioInput(Mic mic);
  std::variant<Mic, std::optional<SpeakerInput>> kind_;
};

namespace detail {
struct SilenceChannel;
}

// The handle of a silent output: a detached thread keeps the default output device playing silence
// (one channel, 16,000 Hz, volume 1.0) until the handle is signalled or dropped. When no output can be
// opened the thread ends at once and nobody is told. Move-only.
// Thread safety: any thread; neither `silence`, `signal` nor the destructor ever waits for the thread.
class AudioOutput {
 public:
  static AudioOutput silence();

  // Asks the silence thread to stop. False when it has already ended (callers ignore it).
  bool signal() const;

  AudioOutput(AudioOutput&&) noexcept = default;
  AudioOutput& operator=(AudioOutput&&) noexcept;
  // Disconnects the handle, which stops the silence as well.
  ~AudioOutput();

 private:
  explicit AudioOutput(std::shared_ptr<detail::SilenceChannel> channel);
  void disconnect();
  std::shared_ptr<detail::SilenceChannel> channel_;
};

}  // namespace dk::audio
