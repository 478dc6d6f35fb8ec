#include "plugins/keyhook/key_event.hpp"

#include "libs/tracing-config/debug.hpp"

#include <utility>

namespace dk::keyhook {

namespace {

constexpr std::uint32_t kKeyDown = 10;
constexpr std::uint32_t kKeyUp = 11;
constexpr std::uint32_t kFlagsChanged = 12;
constexpr std::uint32_t kFn = 0x3F;

constexpr std::pair<std::uint32_t, std::string_view> kNames[] = {
    {0x36, "Right Cmd"},    {0x37, "Left Cmd"},   {0x38, "Left Shift"}, {0x3A, "Left Option"},
    {0x3B, "Left Ctrl"},    {0x3C, "Right Shift"}, {0x3D, "Right Option"}, {0x3E, "Right Ctrl"},
    {0x3F, "Fn"},           {0x7A, "F1"},         {0x78, "F2"},         {0x63, "F3"},
    {0x76, "F4"},           {0x60, "F5"},         {0x61, "F6"},         {0x62, "F7"},
    {0x64, "F8"},           {0x65, "F9"},         {0x6D, "F10"},        {0x67, "F11"},
    {0x6F, "F12"},
};

constexpr std::pair<std::uint32_t, std::uint64_t> kMasks[] = {
    {0x3B, 0x1},  {0x38, 0x2},  {0x3C, 0x4},  {0x37, 0x8},
    {0x36, 0x10}, {0x3A, 0x20}, {0x3D, 0x40}, {0x3E, 0x2000},
};

}  // namespace

void to_json(framework::OJson& out, const KeyEventPayload& payload) {
  out = framework::OJson::object();
  out["keycode"] = payload.keycode;
  out["rawCode"] = payload.rawCode;
  out["eventType"] = payload.eventType;
}

std::string debug_repr(const KeyEventPayload& payload) {
  return debug::Record("KeyEventPayload")
      .field("keycode", payload.keycode)
      .field("rawCode", payload.rawCode)
      .field("eventType", payload.eventType)
      .finish();
}

std::string_view key_name(std::uint32_t code) {
  for (const auto& [c, name] : kNames) {
    if (c == code) return name;
  }
  return "Other";
}

std::optional<std::uint64_t> modifier_mask(std::uint32_t code) {
  for (const auto& [c, mask] : kMasks) {
    if (c == code) return mask;
  }
  return std::nullopt;
}

std::string_view event_type_for(std::uint32_t type, std::uint32_t code, std::uint64_t flags,
                                std::atomic<bool>& fn_down) {
  switch (type) {
    case kKeyDown: return "down";
    case kKeyUp: return "up";
    case kFlagsChanged:
      // Flipped on the hook's thread alone, so the load and the exchange cannot interleave with another flip.
      if (code == kFn) return fn_down.exchange(!fn_down.load()) ? "up" : "down";
      if (auto mask = modifier_mask(code)) return (flags & *mask) ? "down" : "up";
      return "flags_changed";
    default: return "unknown";
  }
}

KeyEventPayload payload_for(std::uint32_t type, std::uint32_t code, std::uint64_t flags,
                            std::atomic<bool>& fn_down) {
  return {std::string(key_name(code)), code, std::string(event_type_for(type, code, flags, fn_down))};
}

}  // namespace dk::keyhook
