// Typing a finished text into whichever window has the keyboard focus.
//
// Thread safety: any thread; calls take turns.
#pragma once

#include <string>

#include "plugins/textinject/error.hpp"

namespace dk::textinject {

// Every line feed, then every carriage return, becomes a space; nothing else changes.
std::string replace_line_breaks(std::string text);

// Types the whole text, line breaks replaced, into the focused window. Returns once every key has
// been pressed and released, not when the receiving application has handled them.
Result<void> type_text(std::string text);

}  // namespace dk::textinject
