// X keys under the macOS virtual key codes and event flags, so that code written for macOS key events
// reads Linux keys unchanged.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>

namespace dk::x11 {

// The code of a key that has no macOS counterpart.
inline constexpr std::uint32_t kNoMacKey = 0xFFFF;

namespace mac {
inline constexpr std::uint32_t kRightCommand = 0x36;
inline constexpr std::uint32_t kCommand = 0x37;
inline constexpr std::uint32_t kShift = 0x38;
inline constexpr std::uint32_t kCapsLock = 0x39;
inline constexpr std::uint32_t kOption = 0x3A;
inline constexpr std::uint32_t kControl = 0x3B;
inline constexpr std::uint32_t kRightShift = 0x3C;
inline constexpr std::uint32_t kRightOption = 0x3D;
inline constexpr std::uint32_t kRightControl = 0x3E;
inline constexpr std::uint32_t kFunction = 0x3F;

// Event flags: the device-dependent bit of each modifier key and the device-independent ones.
inline constexpr std::uint64_t kFlagLeftControl = 0x1;
inline constexpr std::uint64_t kFlagLeftShift = 0x2;
inline constexpr std::uint64_t kFlagRightShift = 0x4;
inline constexpr std::uint64_t kFlagLeftCommand = 0x8;
inline constexpr std::uint64_t kFlagRightCommand = 0x10;
inline constexpr std::uint64_t kFlagLeftOption = 0x20;
inline constexpr std::uint64_t kFlagRightOption = 0x40;
inline constexpr std::uint64_t kFlagRightControl = 0x2000;
inline constexpr std::uint64_t kFlagShift = 0x20000;
inline constexpr std::uint64_t kFlagControl = 0x40000;
inline constexpr std::uint64_t kFlagOption = 0x80000;
inline constexpr std::uint64_t kFlagCommand = 0x100000;
inline constexpr std::uint64_t kFlagSecondaryFn = 0x800000;
}  // namespace mac

// The macOS virtual key code of an X key: by its unmodified keysym first; keys whose keysym has no
// counterpart (a non-Latin layout's letters, keypad keys) by their position on the keyboard, read
// from the evdev keycode (X keycode - 8). kNoMacKey when neither knows the key.
std::uint32_t mac_key_code(std::uint32_t keysym, std::uint8_t x_keycode);

// Keys that macOS reports as a change of the modifier flags rather than as key down and up.
bool is_flags_key(std::uint32_t mac_code);

// The flags a held key contributes to every event: its device-dependent and device-independent
// modifier bits, the secondary-function bit for Fn; 0 for other keys.
std::uint64_t held_key_flags(std::uint32_t mac_code);

}  // namespace dk::x11
