// The listener's one error type; a failing command answers its display text.
#pragma once

#include <expected>
#include <string>

namespace dk::listener {

struct Error {
  enum class Kind {
    IoError,
    DeviceListError,
    StartSessionFailed,
    StopSessionFailed,
    PauseSessionFailed,
    ResumeSessionFailed,
    ModelFileNotExist,
    Other,
  };
  Kind kind;
  std::string detail;  // the payload of IoError, DeviceListError, ModelFileNotExist and Other

  static Error io(std::string text) { return {Kind::IoError, std::move(text)}; }
  static Error device_list(std::string text) { return {Kind::DeviceListError, std::move(text)}; }
  static Error model_file_not_exist(std::string text) { return {Kind::ModelFileNotExist, std::move(text)}; }
  static Error other(std::string text) { return {Kind::Other, std::move(text)}; }
  static Error of(Kind kind) { return {kind, {}}; }

  // What the interface sees.
  std::string display() const;
};

// The form failed-start log lines print: `ModelFileNotExist("...")`, `StartSessionFailed`.
std::string debug_repr(const Error& error);

template <class T>
using Result = std::expected<T, Error>;

}  // namespace dk::listener
