// Typing a finished text into whichever window has the keyboard focus.
//
// Thread safety: any thread; calls take turns.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dk::textinject {

enum class Error {
  EventSource,    // no display to type into
  KeyboardEvent,  // the keys could not be made or sent
};

// The text a failing `type_text` answers with.
std::string_view error_text(Error error);

// Every line feed, then every carriage return, becomes a space; nothing else changes.
std::string replace_line_breaks(std::string text);

// Types the whole text, line breaks replaced, into the focused window. Returns once every key has
// been pressed and released, not when the receiving application has handled them.
std::optional<Error> type_text(std::string text);

}  // namespace dk::textinject
