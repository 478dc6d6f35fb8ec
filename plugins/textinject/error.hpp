// The "textinject" plugin's one error: why a text could not be typed.
#pragma once

#include <expected>
#include <string>

namespace dk::textinject {

class Error {
 public:
  enum class Kind {
    EventSource,    // no display to type into
    KeyboardEvent,  // the keys could not be made or sent
  };

  explicit Error(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  // The text a failing `type_text` answers with.
  std::string to_string() const;
  bool operator==(const Error&) const = default;

 private:
  Kind kind_;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace dk::textinject
