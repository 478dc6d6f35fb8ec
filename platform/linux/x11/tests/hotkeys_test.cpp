#include "platform/linux/x11/hotkeys.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/linux/x11/testing/x11_testing.hpp"

namespace dk::x11 {
namespace {

using testing::KeyInjector;
using testing::Xvfb;
using testing::wait_until;

constexpr xcb_keysym_t kK = 0x6b, kControlL = 0xffe3, kShiftL = 0xffe1, kAltL = 0xffe9;

class Hotkeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xvfb_) GTEST_SKIP() << "Xvfb could not be started";
    auto grabber = HotkeyGrabber::create(xvfb_.display().c_str(), [this](std::uint32_t id, bool pressed) {
      std::lock_guard lock(mutex_);
      heard_.push_back(std::to_string(id) + (pressed ? " pressed" : " released"));
    });
    ASSERT_TRUE(grabber) << grabber.error();
    grabber_ = std::move(*grabber);
    keys_ = std::make_unique<KeyInjector>(xvfb_.display());
    ASSERT_TRUE(*keys_);
  }
  std::vector<std::string> heard() {
    std::lock_guard lock(mutex_);
    return heard_;
  }
  bool heard_count(std::size_t n) {
    return wait_until([&] { return heard().size() >= n; });
  }
  // Presses `modifiers`, then the key (held for a while, so it repeats), then lets go of all.
  void combination(std::initializer_list<xcb_keysym_t> modifiers, xcb_keysym_t key, int repeats = 1) {
    for (auto m : modifiers) keys_->press(m);
    for (int i = 0; i < repeats; ++i) keys_->press(key);
    keys_->release(key);
    for (auto m : modifiers) keys_->release(m);
    keys_->connection().sync();
  }

  Xvfb xvfb_;
  std::unique_ptr<HotkeyGrabber> grabber_;
  std::unique_ptr<KeyInjector> keys_;
  std::mutex mutex_;
  std::vector<std::string> heard_;
};

TEST_F(Hotkeys, FireOncePerPressWhateverTheLocks) {
  ASSERT_TRUE(grabber_->grab(7, kControl | kShift, kK));
  combination({kControlL}, kK);  // another combination of the same key
  combination({kControlL, kShiftL}, kK, 3);
  ASSERT_TRUE(heard_count(2));
  keys_->set_caps_lock(true);
  combination({kShiftL, kControlL}, kK);
  ASSERT_TRUE(heard_count(4));
  keys_->set_caps_lock(false);
  EXPECT_EQ(heard(), (std::vector<std::string>{"7 pressed", "7 released", "7 pressed", "7 released"}));

  grabber_->ungrab(7);
  combination({kControlL, kShiftL}, kK);
  EXPECT_FALSE(wait_until([&] { return heard().size() > 4; }, std::chrono::milliseconds(300)));
}

TEST_F(Hotkeys, ACombinationAnotherClientHoldsIsRefused) {
  auto other = HotkeyGrabber::create(xvfb_.display().c_str(), [](std::uint32_t, bool) {});
  ASSERT_TRUE(other);
  ASSERT_TRUE((*other)->grab(1, kAlt, kK));
  const auto taken = grabber_->grab(2, kAlt, kK);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), GrabError::Taken);
  // The refused grab took nothing from the holder, and other combinations of the key stay free.
  EXPECT_TRUE(grabber_->grab(3, kAlt | kShift, kK));
  other->reset();
  EXPECT_TRUE(grabber_->grab(2, kAlt, kK));
  combination({kAltL}, kK);
  ASSERT_TRUE(heard_count(2));
  EXPECT_EQ(heard(), (std::vector<std::string>{"2 pressed", "2 released"}));

  const auto none = grabber_->grab(4, 0, 0x0100263a);  // a keysym no key gives
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), GrabError::NoKey);
}

}  // namespace
}  // namespace dk::x11
