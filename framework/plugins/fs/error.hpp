// The fs plugin's error: a plain text, answered by the failing command as it is. The texts are the
// framework's own: "failed to open file at path: <path> with error: <system text>",
// "forbidden path: <path>", and so on; each function of files.hpp says which it gives.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace dk::framework::fs {

struct Error {
  std::string message;
  std::string to_string() const { return message; }
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

// "No such file or directory (os error 2)": the system's message for an error number.
std::string os_error_text(int error_number);

// "<what>: <path> with error: <system text>", e.g. what = "failed to open file at path".
Error failed_at(std::string_view what, std::string_view path, int error_number);
// "<what> with error: <system text>", e.g. what = "failed to write bytes to file".
Error failed(std::string_view what, int error_number);

}  // namespace dk::framework::fs
