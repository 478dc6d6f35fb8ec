#include "framework/plugins/global_shortcut/shortcut.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <map>
#include <optional>
#include <vector>

#include "platform/linux/x11/hotkeys.hpp"

namespace dk::framework::global_shortcut {

namespace {

struct Key {
  std::string code;
  std::uint32_t keysym;
};

std::string upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

// Every key name a shortcut may end in, upper-cased, with its key.
const std::map<std::string, Key>& keys() {
  static const std::map<std::string, Key> table = [] {
    std::map<std::string, Key> t;
    const auto add = [&t](std::string code, std::uint32_t keysym, std::initializer_list<const char*> aliases) {
      t[upper(code)] = {code, keysym};
      for (const char* alias : aliases) t[upper(alias)] = {code, keysym};
    };
    for (char c = 'A'; c <= 'Z'; ++c)
      add(std::string("Key") + c, static_cast<std::uint32_t>(std::tolower(c)), {std::string(1, c).c_str()});
    for (char c = '0'; c <= '9'; ++c) {
      add(std::string("Digit") + c, static_cast<std::uint32_t>(c), {std::string(1, c).c_str()});
      add(std::string("Numpad") + c, 0xffb0u + static_cast<std::uint32_t>(c - '0'),
          {(std::string("Num") + c).c_str()});
    }
    for (int n = 1; n <= 24; ++n) add("F" + std::to_string(n), 0xffbeu + static_cast<std::uint32_t>(n - 1), {});
    add("Backquote", 0x60, {"`"});
    add("Backslash", 0x5c, {"\\"});
    add("BracketLeft", 0x5b, {"["});
    add("BracketRight", 0x5d, {"]"});
    add("Comma", 0x2c, {","});
    add("Equal", 0x3d, {"="});
    add("Minus", 0x2d, {"-"});
    add("Period", 0x2e, {"."});
    add("Quote", 0x27, {"'"});
    add("Semicolon", 0x3b, {";"});
    add("Slash", 0x2f, {"/"});
    add("Backspace", 0xff08, {});
    add("CapsLock", 0xffe5, {});
    add("Enter", 0xff0d, {});
    add("Space", 0x20, {});
    add("Tab", 0xff09, {});
    add("Delete", 0xffff, {});
    add("End", 0xff57, {});
    add("Home", 0xff50, {});
    add("Insert", 0xff63, {});
    add("PageDown", 0xff56, {});
    add("PageUp", 0xff55, {});
    add("PrintScreen", 0xff61, {});
    add("ScrollLock", 0xff14, {});
    add("Pause", 0xff13, {"PauseBreak"});
    add("ArrowDown", 0xff54, {"Down"});
    add("ArrowLeft", 0xff51, {"Left"});
    add("ArrowRight", 0xff53, {"Right"});
    add("ArrowUp", 0xff52, {"Up"});
    add("NumLock", 0xff7f, {});
    add("NumpadAdd", 0xffab, {"NumAdd", "NumpadPlus", "NumPlus"});
    add("NumpadDecimal", 0xffae, {"NumDecimal"});
    add("NumpadDivide", 0xffaf, {"NumDivide"});
    add("NumpadEnter", 0xff8d, {"NumEnter"});
    add("NumpadEqual", 0xffbd, {"NumEqual"});
    add("NumpadMultiply", 0xffaa, {"NumMultiply"});
    add("NumpadSubtract", 0xffad, {"NumSubtract"});
    add("Escape", 0xff1b, {"Esc"});
    add("AudioVolumeDown", 0x1008ff11, {"VolumeDown"});
    add("AudioVolumeUp", 0x1008ff13, {"VolumeUp"});
    add("AudioVolumeMute", 0x1008ff12, {"VolumeMute"});
    add("MediaPlay", 0x1008ff14, {});
    add("MediaPause", 0x1008ff31, {});
    add("MediaPlayPause", 0x1008ff14, {});
    add("MediaStop", 0x1008ff15, {});
    add("MediaTrackNext", 0x1008ff17, {});
    add("MediaTrackPrevious", 0x1008ff16, {"MediaTrackPrev"});
    return t;
  }();
  return table;
}

std::optional<unsigned> modifier(const std::string& upper_name) {
  static const std::map<std::string, unsigned> table = {
      {"OPTION", x11::kAlt},           {"ALT", x11::kAlt},
      {"CONTROL", x11::kControl},      {"CTRL", x11::kControl},
      {"COMMAND", x11::kSuper},        {"CMD", x11::kSuper},
      {"SUPER", x11::kSuper},          {"SHIFT", x11::kShift},
      {"COMMANDORCONTROL", x11::kControl}, {"COMMANDORCTRL", x11::kControl},
      {"CMDORCTRL", x11::kControl},    {"CMDORCONTROL", x11::kControl},
  };
  auto it = table.find(upper_name);
  return it == table.end() ? std::nullopt : std::optional(it->second);
}

// FNV-1a: the same number for the same combination in every run.
std::uint32_t id_of(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
  return hash;
}

std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::expected<Shortcut, std::string> parse_shortcut(std::string_view text) {
  std::vector<std::string_view> tokens;
  for (std::size_t start = 0;;) {
    const auto plus = text.find('+', start);
    tokens.push_back(text.substr(start, plus == text.npos ? text.npos : plus - start));
    if (plus == text.npos) break;
    start = plus + 1;
  }
  const auto unknown_key = [](const std::string& token) {
    return std::unexpected(fmt::format("Couldn't recognize \"{}\" as a valid key for hotkey", token));
  };
  const auto bad_format = [text] {
    return std::unexpected(fmt::format(
        "Invalid hotkey format: \"{}\", an hotkey should have the modifiers first and only one main key, "
        "for example: \"Shift + Alt + K\"",
        text));
  };
  Shortcut out;
  const Key* key = nullptr;
  for (std::string_view raw : tokens) {
    const std::string token = tokens.size() == 1 ? std::string(raw) : trim(raw);
    if (token.empty()) return std::unexpected(fmt::format("Found empty token while parsing hotkey: {}", text));
    if (key) return bad_format();
    const std::string name = upper(token);
    if (auto bit = tokens.size() > 1 ? modifier(name) : std::nullopt) {
      out.modifiers |= *bit;
      continue;
    }
    auto it = keys().find(name);
    if (it == keys().end()) return unknown_key(token);
    key = &it->second;
  }
  if (!key) return bad_format();
  out.code = key->code;
  out.keysym = key->keysym;
  for (const auto& [bit, name] : {std::pair{x11::kShift, "shift+"}, std::pair{x11::kControl, "control+"},
                                  std::pair{x11::kAlt, "alt+"}, std::pair{x11::kSuper, "super+"}})
    if (out.modifiers & bit) out.text += name;
  out.text += out.code;
  out.id = id_of(out.text);
  return out;
}

}  // namespace dk::framework::global_shortcut
