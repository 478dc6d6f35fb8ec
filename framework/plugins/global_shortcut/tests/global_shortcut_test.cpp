// Shortcut texts, and the global-shortcut commands with the program's permission lists on an Xvfb
// of the test's own, its keys pressed through XTest; handler messages are read where the page would
// get them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "framework/app.hpp"
#include "framework/plugins/global_shortcut/global_shortcut.hpp"
#include "framework/plugins/global_shortcut/shortcut.hpp"
#include "platform/linux/x11/hotkeys.hpp"
#include "platform/linux/x11/testing/x11_testing.hpp"

namespace dk::framework::global_shortcut {
namespace {

using x11::testing::wait_until;

TEST(ShortcutText, ModifiersThenOneKey) {
  const struct {
    const char* text;
    const char* parsed;  // the one form, or the error
  } cases[] = {
      {"CommandOrControl+Shift+K", "shift+control+KeyK"},
      {"shift + ctrl + k", "shift+control+KeyK"},
      {"Alt+Super+F12", "alt+super+F12"},
      {"option+cmd+=", "alt+super+Equal"},
      {"CmdOrCtrl+Num7", "control+Numpad7"},
      {"Up", "ArrowUp"},
      {"MediaPlayPause", "MediaPlayPause"},
      {"Ctrl+Shift", "Invalid hotkey format: \"Ctrl+Shift\", an hotkey should have the modifiers first and only "
                     "one main key, for example: \"Shift + Alt + K\""},
      {"Ctrl+K+Shift", "Invalid hotkey format: \"Ctrl+K+Shift\", an hotkey should have the modifiers first and "
                       "only one main key, for example: \"Shift + Alt + K\""},
      {"Ctrl+", "Found empty token while parsing hotkey: Ctrl+"},
      {"Ctrl+Hyper", "Couldn't recognize \"Hyper\" as a valid key for hotkey"},
      {"Ctrl", "Couldn't recognize \"Ctrl\" as a valid key for hotkey"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_shortcut(c.text);
    EXPECT_EQ(parsed ? parsed->text : parsed.error(), c.parsed) << c.text;
  }
  EXPECT_EQ(parse_shortcut("ctrl+shift+k")->id, parse_shortcut("Shift+Control+KeyK")->id);
  EXPECT_NE(parse_shortcut("ctrl+shift+k")->id, parse_shortcut("ctrl+k")->id);
}

// Keeps the messages the pages' channels receive (not their ends).
class Pages : public WindowHost {
 public:
  void run_callback(const std::string& label, std::uint32_t id, const OJson& payload, CallbackKind) override {
    std::lock_guard lock(mutex_);
    if (payload.contains("message")) messages_.push_back(label + " " + std::to_string(id) + " " + payload.dump());
  }
  bool has_window(const std::string&) const override { return true; }
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

class Shortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xvfb_) GTEST_SKIP() << "Xvfb could not be started";
    ::setenv("DISPLAY", xvfb_.display().c_str(), 1);
    auto pages = std::make_unique<Pages>();
    pages_ = pages.get();
    app_ = AppBuilder().plugin(init()).host(std::move(pages)).build();
    keys_ = std::make_unique<x11::testing::KeyInjector>(xvfb_.display());
  }
  void TearDown() override { app_.reset(); }

  std::string call(const std::string& cmd, Json args, const std::string& window = "main") {
    const Reply r = app_->invoke_sync(InvokeRequest::of("plugin:global-shortcut|" + cmd, std::move(args), window));
    return r.is_ok() ? r.json().dump() : "<" + r.error_text() + ">";
  }
  void press(std::initializer_list<xcb_keysym_t> keys) {
    for (auto k : keys) keys_->press(k);
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) keys_->release(*it);
    keys_->connection().sync();
  }

  x11::testing::Xvfb xvfb_;
  Pages* pages_ = nullptr;
  std::shared_ptr<App> app_;
  std::unique_ptr<x11::testing::KeyInjector> keys_;
};

constexpr xcb_keysym_t kControlL = 0xffe3, kShiftL = 0xffe1, kK = 0x6b, kF1 = 0xffbe;

TEST_F(Shortcuts, APressReachesTheHandlerOfThePageThatRegistered) {
  EXPECT_EQ(call("register", {{"shortcuts", {"CommandOrControl+Shift+K"}}, {"handler", "__CHANNEL__:41"}}), "null");
  EXPECT_EQ(call("is_registered", {{"shortcut", "ctrl+shift+k"}}), "true");
  press({kControlL, kShiftL, kK});
  ASSERT_TRUE(wait_until([&] { return pages_->messages().size() >= 2; }));
  const std::string event = R"({"shortcut":"shift+control+KeyK","id":)" +
                            std::to_string(parse_shortcut("ctrl+shift+k")->id) + R"(,"state":")";
  EXPECT_EQ(pages_->messages(), (std::vector<std::string>{
                                    "main 41 {\"message\":" + event + "Pressed\"},\"index\":0}",
                                    "main 41 {\"message\":" + event + "Released\"},\"index\":1}",
                                }));

  // All or nothing: the second combination is taken, so the first is not kept either.
  EXPECT_EQ(call("register", {{"shortcuts", {"Alt+F1", "Control+Shift+KeyK"}}, {"handler", "__CHANNEL__:42"}}),
            "<HotKey already registered: shift+control+KeyK>");
  EXPECT_EQ(call("is_registered", {{"shortcut", "Alt+F1"}}), "false");

  // Gone with its page: the combination is free again and its key no longer reaches anyone.
  app_->forget_page("main");
  EXPECT_EQ(call("is_registered", {{"shortcut", "ctrl+shift+k"}}), "false");
  EXPECT_EQ(call("register", {{"shortcuts", {"F1"}}, {"handler", "__CHANNEL__:43"}}, "indicator"), "null");
  press({kControlL, kShiftL, kK});
  press({kF1});
  ASSERT_TRUE(wait_until([&] { return pages_->messages().size() >= 4; }));
  EXPECT_TRUE(pages_->messages()[2].starts_with("indicator 43 ")) << pages_->messages()[2];
  EXPECT_TRUE(pages_->messages()[3].starts_with("indicator 43 ")) << pages_->messages()[3];

  EXPECT_EQ(call("unregister", {{"shortcuts", {"F1", "F2"}}}), "null");
  EXPECT_EQ(call("is_registered", {{"shortcut", "F1"}}), "false");
}

TEST_F(Shortcuts, ACombinationHeldElsewhereOrUnreadableIsRefused) {
  auto other = x11::HotkeyGrabber::create(xvfb_.display().c_str(), [](std::uint32_t, bool) {});
  ASSERT_TRUE(other);
  ASSERT_TRUE((*other)->grab(1, x11::kControl | x11::kAlt, 0x64));
  EXPECT_EQ(call("register", {{"shortcuts", {"Ctrl+Alt+D"}}, {"handler", "__CHANNEL__:1"}}),
            "<HotKey already registered by another application: control+alt+KeyD>");
  EXPECT_EQ(call("register", {{"shortcuts", {"Ctrl+Alt+X", "Ctrl+Hyper"}}, {"handler", "__CHANNEL__:1"}}),
            "<Couldn't recognize \"Hyper\" as a valid key for hotkey>");
  EXPECT_EQ(call("is_registered", {{"shortcut", "Ctrl+Alt+X"}}), "false");
  EXPECT_EQ(call("register", {{"shortcuts", "F1"}, {"handler", "__CHANNEL__:1"}}),
            "<invalid args `shortcuts` for command `register`: invalid type: string \"F1\", expected a sequence>");
  EXPECT_EQ(call("register", {{"shortcuts", {"F3", "F4"}}, {"handler", "__CHANNEL__:1"}}), "null");
  EXPECT_EQ(call("unregister_all", Json::object()), "null");
  EXPECT_EQ(call("is_registered", {{"shortcut", "F3"}}), "false");
}

}  // namespace
}  // namespace dk::framework::global_shortcut
