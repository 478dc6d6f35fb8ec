// The process plugin's error: a restart that cannot start the program again.
#pragma once

#include <expected>
#include <string>

namespace dk::framework::process {

struct Error {
  std::string message;
  std::string to_string() const { return message; }
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace dk::framework::process
