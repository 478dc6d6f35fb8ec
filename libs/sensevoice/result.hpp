// Error values of the speech libraries: a display text, an optional cause, and a value-or-error.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace dk::sensevoice {

// A failure with its display text and, where one exists, the lower-level error behind it.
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

// A value or an error.
template <class T, class E = Error>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(E error) : v_(std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  T* operator->() { return &value(); }
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

}  // namespace dk::sensevoice
