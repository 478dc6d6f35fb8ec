#include "plugins/keyhook/key_event.hpp"

#include "libs/tracing-config/debug.hpp"

#include <gtest/gtest.h>

namespace dk::keyhook {
namespace {

TEST(KeyNames, NamedCodesAndEverythingElseOther) {
  // One of each kind: left and right modifiers, Fn, function keys out of numeric order.
  const std::pair<std::uint32_t, const char*> named[] = {
      {0x36, "Right Cmd"}, {0x3B, "Left Ctrl"}, {0x3D, "Right Option"}, {0x3F, "Fn"},
      {0x7A, "F1"},        {0x63, "F3"},        {0x6D, "F10"},          {0x6F, "F12"},
  };
  for (auto [code, name] : named) EXPECT_EQ(key_name(code), name) << std::hex << code;
  for (std::uint32_t code : {0x00u, 0x39u, 0x35u, 0x69u, 0xFFFFu}) EXPECT_EQ(key_name(code), "Other");
}

TEST(EventTypes, DecidedByEventTypeKeyAndFlags) {
  struct Case {
    std::uint32_t type, code;
    std::uint64_t flags;
    const char* expected;
  } cases[] = {
      {10, 0x00, 0, "down"},          // a letter
      {11, 0x00, 0, "up"},
      {10, 0x36, 0, "down"},          // key down of a modifier code: the type decides
      {12, 0x39, 0x10000, "flags_changed"},  // Caps Lock
      {12, 0x36, 0x10, "down"},
      {12, 0x36, 0x8, "up"},          // Right Cmd released while Left Cmd is held
      {12, 0x3B, 0x1, "down"},        {12, 0x3B, 0x2000, "up"},
      {12, 0x3E, 0x2000, "down"},     {12, 0x3E, 0x1, "up"},
      {12, 0x38, 0x2, "down"},        {12, 0x3C, 0x4, "down"},
      {12, 0x3C, 0x2, "up"},          {12, 0x3A, 0x20, "down"},
      {12, 0x3D, 0x40, "down"},       {12, 0x3D, 0x20, "up"},
      {12, 0x37, 0x8, "down"},
      {13, 0x00, 0, "unknown"},       {0xFFFFFFFE, 0x3B, 0x1, "unknown"},
  };
  std::atomic<bool> fn_down = false;
  for (const auto& c : cases) {
    EXPECT_EQ(event_type_for(c.type, c.code, c.flags, fn_down), c.expected)
        << c.type << " " << std::hex << c.code << " " << c.flags;
  }
  EXPECT_FALSE(fn_down);
}

TEST(EventTypes, FnAlternatesWhateverTheFlagsSay) {
  std::atomic<bool> fn_down = false;
  // Flags with and without the secondary-function bit, and a key event of Fn, which does not count.
  EXPECT_EQ(event_type_for(12, 0x3F, 0x800000, fn_down), "down");
  EXPECT_EQ(event_type_for(12, 0x3F, 0x800000, fn_down), "up");
  EXPECT_EQ(event_type_for(10, 0x3F, 0, fn_down), "down");
  EXPECT_EQ(event_type_for(12, 0x3F, 0, fn_down), "down");
  EXPECT_TRUE(fn_down);
  EXPECT_EQ(event_type_for(12, 0x3F, 0x800000, fn_down), "up");
  EXPECT_FALSE(fn_down);
}

TEST(Payload, JsonFormAndDebugForm) {
  std::atomic<bool> fn_down = false;
  const KeyEventPayload p = payload_for(12, 0x3B, 0x1, fn_down);
  EXPECT_EQ(framework::OJson(p).dump(), R"({"keycode":"Left Ctrl","rawCode":59,"eventType":"down"})");
  EXPECT_EQ(debug::repr(p), R"(KeyEventPayload { keycode: "Left Ctrl", rawCode: 59, eventType: "down" })");
}

}  // namespace
}  // namespace dk::keyhook
