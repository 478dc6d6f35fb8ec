// The error value of the audio library and a small result type around it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace dk::audio {

// A failed audio operation. `status` is the audio server's own error code when it gave one (a step
// that failed on our side carries none); `message` is the display text.
struct AudioError {
  std::optional<std::int32_t> status;
  std::string message;
};

// `AudioError { status: Some(6), message: "..." }`
std::string debug_repr(const AudioError& error);

// A value or an `AudioError`.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(AudioError error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const AudioError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, AudioError> v_;
};

}  // namespace dk::audio
