// UTF-8 validation with a precise description of the first fault.
//
// Thread safety: pure functions, callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dk::crypto {

// Empty when `bytes` is valid UTF-8; otherwise "invalid utf-8 sequence of N bytes from index I" (N is
// the length of the maximal invalid prefix, 1 to 3) or "incomplete utf-8 byte sequence from index I"
// when the bytes end inside a sequence that could still have been valid.
std::optional<std::string> utf8_error(std::string_view bytes);

inline bool is_valid_utf8(std::string_view bytes) { return !utf8_error(bytes); }

}  // namespace dk::crypto
