// The misc plugin's error: a plain text, answered by the failing command as it is. The plugin has no
// error enumeration; each service documents its texts.
#pragma once

#include <expected>
#include <string>

namespace dk::misc {

struct Error {
  std::string message;
  std::string to_string() const { return message; }
};

template <class T>
using Result = std::expected<T, Error>;

// "Permission denied (os error 13)": the system's message for an error number.
std::string os_error_text(int error_number);

}  // namespace dk::misc
