// The audio device facility under the microphone source: the default input device, its default
// configuration, the device list and input streams. The PulseAudio backend serves the program; tests
// put a fake of their own behind `AudioInput::try_from_mic` and `has_microphone_device`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "libs/audio/error.hpp"
#include "libs/audio/wake.hpp"

namespace dk::audio {

// One audio device as listed. `has_input` is true for a device that offers at least one input
// configuration (on PulseAudio: a source that is not the monitor of an output).
struct DeviceInfo {
  std::string name;  // the human-readable name
  bool has_input = false;
};

// A device to record from. `id` is the backend's key for it, `name` its human-readable name.
struct InputDevice {
  std::string id;
  std::string name;
};

// A device's default input configuration.
struct InputConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// A running device stream: the first channel of every frame the device delivers, queued until read.
// Thread safety: polled by one task at a time; dropping it stops the device stream and waits for the
// audio server to let go of it (never drop it from a waker).
class SampleSource {
 public:
  virtual ~SampleSource() = default;
  // Never blocks. Ready with the oldest queued sample; Pending when none is queued (then `waker` is
  // called once when samples arrive); Ended once the device stream has ended and all is read.
  virtual SamplePoll poll_next(const Waker& waker) = 0;
  virtual std::uint32_t sample_rate() const = 0;
};

// Thread safety: every call may come from any thread except the audio server's; calls block for one
// round trip to the audio server at most.
class DeviceBackend {
 public:
  virtual ~DeviceBackend() = default;
  virtual Result<InputDevice> default_input_device() = 0;
  virtual Result<InputConfig> default_input_config(const InputDevice& device) = 0;
  // Every device the audio system knows, in its order.
  virtual Result<std::vector<DeviceInfo>> devices() = 0;
  // Each call opens its own device stream.
  virtual Result<std::unique_ptr<SampleSource>> open_input_stream(const InputDevice& device,
                                                                  const InputConfig& config) = 0;
};

// The PulseAudio backend, shared by the whole process (one connection, reconnected after a failure).
std::shared_ptr<DeviceBackend> pulse_backend();

}  // namespace dk::audio
