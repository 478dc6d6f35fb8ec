#include "platform/linux/x11/text_typer.hpp"

#include "platform/linux/x11/testing/x11_testing.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

namespace dk::x11 {
namespace {

using testing::KeyInjector;
using testing::TextWindow;
using testing::Xvfb;
using namespace std::chrono_literals;

TEST(Utf8, DecodesAndReplacesInvalidSequences) {
  struct Case {
    std::string in;
    std::u32string out;
  } cases[] = {
      {"", U""},
      {"h\xC3\xA9llo", U"héllo"},
      {"\xE2\x9C\x93 \xF0\x9F\x98\x80", U"✓ 😀"},
      {"\xE4\xB8\x96\xE7\x95\x8C", U"世界"},
      {"a\xFFz", U"a\uFFFDz"},              // a byte that starts nothing
      {"a\xE4\xB8z", U"a\uFFFDz"},          // cut short
      {"\xC0\xAF", U"\uFFFD"},              // overlong
      {"\xED\xA0\x80", U"\uFFFD"},          // a surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD"},      // beyond U+10FFFF
      {"\xF0\x9F\x98", U"\uFFFD"},          // truncated at the end
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8(c.in), c.out) << c.in;
}

TEST(Keysyms, LatinOneDirectOthersUnicode) {
  EXPECT_EQ(keysym_for(U'a'), 0x61u);
  EXPECT_EQ(keysym_for(U'é'), 0xE9u);
  EXPECT_EQ(keysym_for(U'\t'), 0xFF09u);
  EXPECT_EQ(keysym_for(U'✓'), 0x01002713u);
  EXPECT_EQ(keysym_for(U'😀'), 0x0101F600u);
}

class Typing : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xvfb_) GTEST_SKIP() << "Xvfb could not be started";
    window_ = std::make_unique<TextWindow>(xvfb_.display());
    ASSERT_TRUE(window_->ready());
    observer_ = Connection::open(xvfb_.display().c_str()).value_or(Connection());
    ASSERT_TRUE(observer_);
    before_ = KeyboardMapping::fetch(observer_.get());
    ASSERT_TRUE(before_);
  }
  TypeResult type(const std::string& text) {
    TypeOptions options;
    options.display = xvfb_.display().c_str();
    // The test window reads the map when it handles a key's map change, on a thread of its own that
    // a loaded machine may hold back well beyond the usual wait: no event tells the typer it has read
    // it, so the wait before a keycode changes again is made far longer than such a delay.
    options.settle = 500ms;
    return type_text(text, options);
  }
  void expect_keyboard_untouched() {
    EXPECT_EQ(KeyboardMapping::fetch(observer_.get()), before_);
    EXPECT_TRUE(testing::held_keycodes(observer_).empty());
  }
  Xvfb xvfb_;
  std::unique_ptr<TextWindow> window_;
  Connection observer_;
  std::optional<KeyboardMapping> before_;
};

TEST_F(Typing, MixedScriptsAndEmojiArriveExactly) {
  const std::string text = "héllo ✓ 😀 世界";
  ASSERT_EQ(type(text), TypeResult::Typed);
  EXPECT_EQ(window_->wait_for(decode_utf8(text).size(), 60s), text);
  expect_keyboard_untouched();
}

TEST_F(Typing, LongTextWithMoreCharactersThanSpareKeys) {
  // Far more distinct characters than the map has unused keycodes, so keycodes are reused.
  const std::string pieces[] = {"Grüße ", "日本語の文章 ", "😀🎉✓ ", "Ωμέγα ", "x=1; ", "Привет ", "\t"};
  std::string text;
  for (int i = 0; decode_utf8(text).size() < 500; ++i) text += pieces[i % std::size(pieces)];
  text = testing::encode_utf8(decode_utf8(text).substr(0, 500));
  ASSERT_EQ(type(text), TypeResult::Typed);
  EXPECT_EQ(window_->wait_for(500, 60s), text);
  expect_keyboard_untouched();
}

TEST_F(Typing, CapsLockAndShiftLeaveTheCaseAlone) {
  KeyInjector keys(xvfb_.display());
  ASSERT_TRUE(keys);
  keys.set_caps_lock(true);
  ASSERT_EQ(type("aé"), TypeResult::Typed);
  EXPECT_TRUE(keys.caps_lock());  // switched on again afterwards
  keys.set_caps_lock(false);
  keys.press(0xFFE1);  // Shift_L, held by the user while the text arrives
  ASSERT_EQ(type("bü"), TypeResult::Typed);
  keys.release(0xFFE1);
  EXPECT_EQ(window_->wait_for(4, 60s), "aébü");
  expect_keyboard_untouched();
}

TEST_F(Typing, NoSpareKeycodeFailsWithoutTouchingTheMap) {
  auto mapping = *before_;
  for (std::uint8_t k : mapping.unused_keycodes()) {
    std::vector<xcb_keysym_t> slots(mapping.per_keycode, 0);
    slots[0] = 0x1008FF1D;  // XF86Calculator
    xcb_change_keyboard_mapping(observer_.get(), 1, k, mapping.per_keycode, slots.data());
  }
  ASSERT_TRUE(observer_.sync());
  const auto full = KeyboardMapping::fetch(observer_.get());
  ASSERT_TRUE(full->unused_keycodes().empty());
  EXPECT_EQ(type("a✓"), TypeResult::Failed);
  EXPECT_EQ(KeyboardMapping::fetch(observer_.get()), full);
  EXPECT_TRUE(testing::held_keycodes(observer_).empty());
}

TEST(TypingWithoutServer, ReportsNoServer) {
  TypeOptions options;
  options.display = ":4093";  // no server answers here: the socket is checked below
  if (access("/tmp/.X11-unix/X4093", F_OK) == 0) GTEST_SKIP() << "display :4093 exists";
  EXPECT_EQ(type_text("abc", options), TypeResult::NoServer);
  options.display = "";
  unsetenv("DISPLAY");
  EXPECT_EQ(type_text("", options), TypeResult::NoServer);
}

}  // namespace
}  // namespace dk::x11
