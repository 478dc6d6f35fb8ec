#include "libs/audio/audio.hpp"

#include "libs/tracing-config/debug.hpp"
#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::audio");

namespace dk::audio {

std::string debug_repr(const Error& error) {
  return debug::Record("AudioError").field("status", error.status).field("message", error.message).finish();
}

bool has_microphone_device() { return has_microphone_device(*pulse_backend()); }

bool has_microphone_device(DeviceBackend& backend) {
  if (backend.default_input_device()) {
    DK_DEBUG("找到默认麦克风设备");
    return true;
  }
  DK_DEBUG("未找到默认麦克风设备");
  auto devices = backend.devices();
  if (!devices) {
    DK_WARN("无法枚举音频输入设备: {}", devices.error().message);
    return false;
  }
  for (const auto& device : devices.value()) {
    if (device.has_input) {
      DK_DEBUG("找到其他麦克风设备");
      return true;
    }
  }
  DK_DEBUG("系统中没有麦克风设备");
  return false;
}

// ---- AudioStream

AudioStream::AudioStream(std::unique_ptr<SampleSource> source) : kind_(std::move(source)) {}
AudioStream::AudioStream(SpeakerStream stream) : kind_(std::move(stream)) {}

SamplePoll AudioStream::poll_next(const Waker& waker) {
  if (auto* mic = std::get_if<0>(&kind_)) return (*mic)->poll_next(waker);
  return std::get<1>(kind_).poll_next(waker);
}

std::uint32_t AudioStream::sample_rate() const {
  if (auto* mic = std::get_if<0>(&kind_)) return (*mic)->sample_rate();
  return std::get<1>(kind_).sample_rate();
}

// ---- AudioInput

AudioInput::AudioInput(Mic mic) : kind_(std::move(mic)) {}
AudioInput::AudioInput(SpeakerInput input) : kind_(std::optional<SpeakerInput>(std::move(input))) {}

std::optional<AudioInput> AudioInput::try_from_mic() { return try_from_mic(pulse_backend()); }

std::optional<AudioInput> AudioInput::try_from_mic(std::shared_ptr<DeviceBackend> backend) {
  if (!has_microphone_device(*backend)) {
    DK_INFO("系统中没有检测到麦克风设备");
    return std::nullopt;
  }
  auto device = backend->default_input_device();
  if (!device) return std::nullopt;
  auto config = backend->default_input_config(device.value());
  if (!config) return std::nullopt;
  return AudioInput(Mic{std::move(backend), std::move(device.value()), config.value()});
}

Result<AudioStream> AudioInput::stream() {
  if (auto* mic = std::get_if<Mic>(&kind_)) {
    auto source = mic->backend->open_input_stream(mic->device, mic->config);
    if (!source) return std::unexpected(source.error());
    return AudioStream(std::move(source.value()));
  }
  auto& speaker = std::get<std::optional<SpeakerInput>>(kind_);
  if (!speaker) return std::unexpected(Error{std::nullopt, "system audio source already started"});
  SpeakerInput input = std::move(*speaker);
  speaker.reset();
  auto started = std::move(input).stream();
  if (!started) return std::unexpected(started.error());
  return AudioStream(std::move(started.value()));
}

std::optional<AudioStream> AudioInput::try_stream() {
  auto started = stream();
  if (!started) {
    DK_WARN("Failed to create audio stream");
    return std::nullopt;
  }
  return std::move(started.value());
}

}  // namespace dk::audio
