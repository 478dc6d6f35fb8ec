// The audio library's error and its value-or-error.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace dk::audio {

// A failed audio operation. `status` is the audio server's own error code when it gave one (a step
// that failed on our side carries none); `message` is the display text.
struct Error {
  std::optional<std::int32_t> status;
  std::string message;
};

// `AudioError { status: Some(6), message: "..." }`
std::string debug_repr(const Error& error);

template <class T>
using Result = std::expected<T, Error>;

}  // namespace dk::audio
