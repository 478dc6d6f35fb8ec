// The updater's error: a plain text, answered by the failing command as it is. Texts never hold a
// request header's value or an address's password.
#pragma once

#include <expected>
#include <string>

namespace dk::framework::updater {

struct Error {
  std::string message;
  std::string to_string() const { return message; }
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace dk::framework::updater
