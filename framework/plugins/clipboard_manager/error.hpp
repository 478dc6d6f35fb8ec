// The clipboard plugin's error: a plain text, answered by the failing command as it is.
#pragma once

#include <expected>
#include <string>

namespace dk::framework::clipboard_manager {

struct Error {
  std::string message;
  std::string to_string() const { return message; }
};

template <class T>
using Result = std::expected<T, Error>;

// The answer of read_text when the clipboard holds no text.
inline constexpr const char* kNoText =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";

}  // namespace dk::framework::clipboard_manager
