// Types Unicode text into the window that has the keyboard focus, through XTest.
//
// Each character is typed with a key press and release. A character that a key of the map carries on
// its unmodified level uses that key (when no modifier is in effect); any other is put on a keycode
// that the map leaves unused. The spare keycodes are given their characters in batches; a keycode
// only gets a new character once the server's clients have had time to read the keys typed with the
// old one, since clients translate a key with the map they fetch when they handle it; many clients
// fetch the whole map again for each changed keycode, so the wait grows with the changes. The spare
// keycodes get their old (empty) slots back at the end, also when typing fails. A Caps Lock that is on is switched off
// while typing and on again afterwards, so that letters keep their case.
//
// Thread safety: any thread. Calls in one process take turns, since they share the spare keys.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <string>
#include <string_view>

namespace dk::x11 {

enum class TypeResult {
  Typed,
  NoServer,  // no X server, or one without XTest
  Failed,    // no spare keycode, the server refused a map change, or the connection broke
};

struct TypeOptions {
  const char* display = nullptr;  // null: DISPLAY
  // The wait before a spare keycode changes character again or the map is restored.
  std::chrono::milliseconds settle{50};
  std::chrono::milliseconds settle_per_change{3};
};

TypeResult type_text(std::string_view utf8, const TypeOptions& options = {});

// The code points of UTF-8 text; each invalid sequence becomes U+FFFD.
std::u32string decode_utf8(std::string_view text);

// The keysym that types a character.
xcb_keysym_t keysym_for(char32_t ch);

}  // namespace dk::x11
