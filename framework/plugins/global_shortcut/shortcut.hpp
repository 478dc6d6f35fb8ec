// Shortcut texts as pages write them ("CommandOrControl+Shift+K", "Alt+F4", "MediaPlayPause"):
// modifiers first, then one key, separated by "+", names in any case. CommandOrControl means
// Control here.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace dk::framework::global_shortcut {

struct Shortcut {
  unsigned modifiers = 0;  // x11::HotkeyModifier bits
  std::string code;        // the key's name: "KeyK", "Digit1", "F4", "ArrowUp", ...
  std::uint32_t keysym = 0;
  std::string text;        // the one form of the combination: "shift+control+KeyK"
  std::uint32_t id = 0;    // a number of the combination, the same for every text of it
};

// The parsed shortcut, or the error text the page receives.
std::expected<Shortcut, std::string> parse_shortcut(std::string_view text);

}  // namespace dk::framework::global_shortcut
