#include "platform/linux/x11/key_tap.hpp"
#include "platform/linux/x11/mac_keys.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace dk::x11 {
namespace {

TEST(MacKeys, KeysymsAndPositionsGiveMacCodes) {
  struct Case {
    std::uint32_t keysym;
    std::uint8_t x_keycode;
    std::uint32_t mac;
  } cases[] = {
      {0xFFE3, 37, mac::kControl},       {0xFFE4, 105, mac::kRightControl},
      {0xFFE1, 50, mac::kShift},         {0xFFE2, 62, mac::kRightShift},
      {0xFFE9, 64, mac::kOption},        {0xFFEA, 108, mac::kRightOption},
      {0xFE03, 92, mac::kRightOption},   {0xFFEB, 133, mac::kCommand},
      {0xFFEC, 134, mac::kRightCommand}, {0xFFE5, 66, mac::kCapsLock},
      {0x100811D0, 200, mac::kFunction}, {0xFFBE, 67, 0x7A},  // F1
      {0xFFC9, 96, 0x6F},                                      // F12
      {'a', 38, 0x00},                   {'A', 38, 0x00},
      {'z', 52, 0x06},                   {' ', 65, 0x31},
      {0xFF0D, 36, 0x24},                {0xFF51, 113, 0x7B},  // Return, Left
      {0x6C4, 38, 0x00},   // a Cyrillic letter on the A key: by position
      {0xFF9C, 87, 0x53},  // keypad End (KP_1 without Num Lock): by position
      {0x1008FF1D, 148, kNoMacKey},  // a calculator key: macOS has none
      {0, 8, kNoMacKey},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mac_key_code(c.keysym, c.x_keycode), c.mac) << std::hex << c.keysym;
  }
}

// A keyboard map where keycode k carries keysyms[k - 8].
KeyboardMapping mapping(std::initializer_list<std::pair<std::uint8_t, std::uint32_t>> keys) {
  KeyboardMapping m;
  m.min_keycode = 8;
  m.max_keycode = 255;
  m.per_keycode = 2;
  m.keysyms.assign(248 * 2, 0);
  for (auto [k, sym] : keys) m.keysyms[(k - 8) * 2] = sym;
  return m;
}

constexpr std::uint8_t kCtrlL = 37, kSuperL = 133, kSuperR = 134, kCaps = 66, kA = 38, kFn = 200;

class Translator : public ::testing::Test {
 protected:
  Translator() {
    t_.set_mapping(mapping({{kCtrlL, 0xFFE3}, {kSuperL, 0xFFEB}, {kSuperR, 0xFFEC}, {kCaps, 0xFFE5},
                            {kA, 'a'}, {kFn, 0x100811D0}}));
  }
  void key(std::uint8_t k, bool press) {
    t_.on_raw_key(k, press, [&](const TapEvent& e) { events_.push_back(e); });
  }
  KeyTranslator t_;
  std::vector<TapEvent> events_;
};

TEST_F(Translator, ModifierFlagsFollowEachKeysOwnPressAndRelease) {
  key(kSuperL, true);
  key(kSuperR, true);
  key(kSuperR, false);  // Right Cmd released while Left Cmd stays down
  key(kSuperL, false);
  ASSERT_EQ(events_.size(), 4u);
  const std::uint64_t both = mac::kFlagLeftCommand | mac::kFlagRightCommand | mac::kFlagCommand;
  const std::uint64_t left = mac::kFlagLeftCommand | mac::kFlagCommand;
  const std::uint64_t expected[] = {left, both, left, 0};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(events_[i].type, TapEvent::kFlagsChanged);
    EXPECT_EQ(events_[i].flags, expected[i]) << i;
  }
  EXPECT_EQ(events_[2].keycode, mac::kRightCommand);
}

TEST_F(Translator, FnIsAFlagsKeyWithItsRealState) {
  key(kFn, true);
  key(kFn, true);  // a repeated press keeps it down rather than toggling
  key(kFn, false);
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[0].flags, mac::kFlagSecondaryFn);
  EXPECT_EQ(events_[1].flags, mac::kFlagSecondaryFn);
  EXPECT_EQ(events_[2].flags, 0u);
  EXPECT_EQ(events_[2].keycode, mac::kFunction);
}

TEST_F(Translator, OrdinaryKeysAndCapsLock) {
  key(kCtrlL, true);
  key(kA, true);
  key(kA, false);
  key(kCtrlL, false);
  key(kCaps, true);
  key(kCaps, false);  // the lock changed on the press only
  ASSERT_EQ(events_.size(), 5u);
  EXPECT_EQ(events_[1].type, TapEvent::kKeyDown);
  EXPECT_EQ(events_[1].keycode, 0x00u);
  EXPECT_EQ(events_[1].flags, mac::kFlagLeftControl | mac::kFlagControl);
  EXPECT_EQ(events_[2].type, TapEvent::kKeyUp);
  EXPECT_EQ(events_[4].type, TapEvent::kFlagsChanged);
  EXPECT_EQ(events_[4].keycode, mac::kCapsLock);
}

TEST_F(Translator, ReleaseReportsTheKeyItsPressReported) {
  key(kSuperR, true);
  t_.set_mapping(mapping({{kSuperR, 'q'}}));  // the map changed while the key was down
  key(kSuperR, false);
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[1].keycode, mac::kRightCommand);
  EXPECT_EQ(events_[1].flags, 0u);
}

TEST_F(Translator, KeysHeldBeforeListeningCountInTheFlags) {
  t_.seed_held(kCtrlL);
  key(kA, true);
  key(kCtrlL, false);
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].flags, mac::kFlagLeftControl | mac::kFlagControl);
  EXPECT_EQ(events_[1].keycode, mac::kControl);
  EXPECT_EQ(events_[1].flags, 0u);
}

}  // namespace
}  // namespace dk::x11
