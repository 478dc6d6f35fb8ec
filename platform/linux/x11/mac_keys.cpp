#include "platform/linux/x11/mac_keys.hpp"

#include <array>
#include <utility>

namespace dk::x11 {

namespace {

using Pair = std::pair<std::uint32_t, std::uint32_t>;

// Keysym to macOS virtual key code. Letters appear in both cases: the unmodified keysym of a letter
// key is normally lower case, but a keymap may list the capital.
constexpr Pair kByKeysym[] = {
    // Modifiers and Fn. AltGr (ISO_Level3_Shift) and Mode_switch sit where Right Option sits.
    {0xFFE3, mac::kControl}, {0xFFE4, mac::kRightControl}, {0xFFE1, mac::kShift},
    {0xFFE2, mac::kRightShift}, {0xFFE9, mac::kOption}, {0xFFEA, mac::kRightOption},
    {0xFFE7, mac::kOption}, {0xFFE8, mac::kRightOption}, {0xFE03, mac::kRightOption},
    {0xFF7E, mac::kRightOption}, {0xFFEB, mac::kCommand}, {0xFFEC, mac::kRightCommand},
    {0xFFE5, mac::kCapsLock},
    // XF86Fn, and XF86WakeUp, which is what many laptops send for their Fn key.
    {0x100811D0, mac::kFunction}, {0x1008FF2B, mac::kFunction},
    // Function keys F1 to F20.
    {0xFFBE, 0x7A}, {0xFFBF, 0x78}, {0xFFC0, 0x63}, {0xFFC1, 0x76}, {0xFFC2, 0x60}, {0xFFC3, 0x61},
    {0xFFC4, 0x62}, {0xFFC5, 0x64}, {0xFFC6, 0x65}, {0xFFC7, 0x6D}, {0xFFC8, 0x67}, {0xFFC9, 0x6F},
    {0xFFCA, 0x69}, {0xFFCB, 0x6B}, {0xFFCC, 0x71}, {0xFFCD, 0x6A}, {0xFFCE, 0x40}, {0xFFCF, 0x4F},
    {0xFFD0, 0x50}, {0xFFD1, 0x5A},
    // Named keys.
    {0xFF0D, 0x24}, {0xFF09, 0x30}, {0xFE20, 0x30}, {0x0020, 0x31}, {0xFF08, 0x33}, {0xFF1B, 0x35},
    {0xFFFF, 0x75}, {0xFF63, 0x72}, {0xFF6A, 0x72}, {0xFF50, 0x73}, {0xFF57, 0x77}, {0xFF55, 0x74},
    {0xFF56, 0x79}, {0xFF51, 0x7B}, {0xFF53, 0x7C}, {0xFF54, 0x7D}, {0xFF52, 0x7E}, {0xFF67, 0x6E},
    {0x1008FF13, 0x48}, {0x1008FF11, 0x49}, {0x1008FF12, 0x4A},
    // Letters.
    {'a', 0x00}, {'s', 0x01}, {'d', 0x02}, {'f', 0x03}, {'h', 0x04}, {'g', 0x05}, {'z', 0x06},
    {'x', 0x07}, {'c', 0x08}, {'v', 0x09}, {'b', 0x0B}, {'q', 0x0C}, {'w', 0x0D}, {'e', 0x0E},
    {'r', 0x0F}, {'y', 0x10}, {'t', 0x11}, {'o', 0x1F}, {'u', 0x20}, {'i', 0x22}, {'p', 0x23},
    {'l', 0x25}, {'j', 0x26}, {'k', 0x28}, {'n', 0x2D}, {'m', 0x2E},
    // Digits and punctuation of the US layout.
    {'1', 0x12}, {'2', 0x13}, {'3', 0x14}, {'4', 0x15}, {'6', 0x16}, {'5', 0x17}, {'=', 0x18},
    {'9', 0x19}, {'7', 0x1A}, {'-', 0x1B}, {'8', 0x1C}, {'0', 0x1D}, {']', 0x1E}, {'[', 0x21},
    {'\'', 0x27}, {';', 0x29}, {'\\', 0x2A}, {',', 0x2B}, {'/', 0x2C}, {'.', 0x2F}, {'`', 0x32},
};

// evdev keycode to macOS virtual key code for the keys whose meaning is their position.
constexpr Pair kByPosition[] = {
    {1, 0x35},  {2, 0x12},  {3, 0x13},  {4, 0x14},  {5, 0x15},  {6, 0x17},  {7, 0x16},  {8, 0x1A},
    {9, 0x1C},  {10, 0x19}, {11, 0x1D}, {12, 0x1B}, {13, 0x18}, {14, 0x33}, {15, 0x30}, {16, 0x0C},
    {17, 0x0D}, {18, 0x0E}, {19, 0x0F}, {20, 0x11}, {21, 0x10}, {22, 0x20}, {23, 0x22}, {24, 0x1F},
    {25, 0x23}, {26, 0x21}, {27, 0x1E}, {28, 0x24}, {30, 0x00}, {31, 0x01}, {32, 0x02}, {33, 0x03},
    {34, 0x05}, {35, 0x04}, {36, 0x26}, {37, 0x28}, {38, 0x25}, {39, 0x29}, {40, 0x27}, {41, 0x32},
    {43, 0x2A}, {44, 0x06}, {45, 0x07}, {46, 0x08}, {47, 0x09}, {48, 0x0B}, {49, 0x2D}, {50, 0x2E},
    {51, 0x2B}, {52, 0x2F}, {53, 0x2C}, {55, 0x43}, {57, 0x31}, {71, 0x59}, {72, 0x5B}, {73, 0x5C},
    {74, 0x4E}, {75, 0x56}, {76, 0x57}, {77, 0x58}, {78, 0x45}, {79, 0x53}, {80, 0x54}, {81, 0x55},
    {82, 0x52}, {83, 0x41}, {86, 0x0A}, {96, 0x4C}, {98, 0x4B}, {117, 0x51},
};

template <std::size_t N>
std::uint32_t find(const Pair (&table)[N], std::uint32_t key) {
  for (const auto& [from, to] : table) {
    if (from == key) return to;
  }
  return kNoMacKey;
}

}  // namespace

std::uint32_t mac_key_code(std::uint32_t keysym, std::uint8_t x_keycode) {
  std::uint32_t sym = keysym;
  if (sym >= 'A' && sym <= 'Z') sym += 'a' - 'A';
  if (std::uint32_t code = find(kByKeysym, sym); code != kNoMacKey) return code;
  return x_keycode >= 8 ? find(kByPosition, x_keycode - 8u) : kNoMacKey;
}

bool is_flags_key(std::uint32_t mac_code) {
  return mac_code >= mac::kRightCommand && mac_code <= mac::kFunction;
}

std::uint64_t held_key_flags(std::uint32_t mac_code) {
  switch (mac_code) {
    case mac::kControl: return mac::kFlagLeftControl | mac::kFlagControl;
    case mac::kRightControl: return mac::kFlagRightControl | mac::kFlagControl;
    case mac::kShift: return mac::kFlagLeftShift | mac::kFlagShift;
    case mac::kRightShift: return mac::kFlagRightShift | mac::kFlagShift;
    case mac::kOption: return mac::kFlagLeftOption | mac::kFlagOption;
    case mac::kRightOption: return mac::kFlagRightOption | mac::kFlagOption;
    case mac::kCommand: return mac::kFlagLeftCommand | mac::kFlagCommand;
    case mac::kRightCommand: return mac::kFlagRightCommand | mac::kFlagCommand;
    case mac::kFunction: return mac::kFlagSecondaryFn;
    default: return 0;
  }
}

}  // namespace dk::x11
