// The credential store's error: a plain text, answered by the failing command as it is. Texts name
// the provider and the Secret Service's reason, never the secret.
#pragma once

#include <expected>
#include <string>

namespace dk::credentials {

struct Error {
  std::string message;
  std::string to_string() const { return message; }
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace dk::credentials
