// The speech libraries' error: a display text and, where one exists, the lower-level error behind
// it. `Result` is the value-or-error the speech libraries return.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace dk::sensevoice {

class Error {
 public:
  explicit Error(std::string message, std::string cause = {})
      : message_(std::move(message)), cause_(std::move(cause)) {}
  // The display text.
  const std::string& message() const { return message_; }
  // The underlying error's text; empty when there is none.
  const std::string& cause() const { return cause_; }

 private:
  std::string message_;
  std::string cause_;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace dk::sensevoice
