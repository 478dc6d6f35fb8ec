// The windows plugin's one error: what a failing command answers is its display text, `to_string()`.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace dk::windows {

class Error {
 public:
  enum class Kind { FrameworkError, MonitorNotFound };

  // A failure of the window layer, displayed as the layer's own text.
  static Error framework(std::string text) { return Error(Kind::FrameworkError, std::move(text)); }
  static Error monitor_not_found() { return Error(Kind::MonitorNotFound, {}); }

  Kind kind() const { return kind_; }
  // The window layer's text, or "monitor not found".
  std::string to_string() const;

  bool operator==(const Error&) const = default;

 private:
  Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace dk::windows
