// The real @tauri-apps/plugin-global-shortcut package, bundled into a test page
// (ui/contract/global-shortcut.js), against the global-shortcut plugin in the program's WebKitGTK
// host with the program's own permission lists; keys are pressed through XTest on the private
// display, and another X client of the test holds one combination. Run through with_xvfb.sh.
#include <gtest/gtest.h>

#include "framework/plugins/global_shortcut/global_shortcut.hpp"
#include "framework/plugins/global_shortcut/shortcut.hpp"
#include "framework/tests/contract_page.hpp"
#include "platform/linux/x11/hotkeys.hpp"
#include "platform/linux/x11/testing/x11_testing.hpp"

namespace dk::contract {
const assets::AssetTable& global_shortcut_assets();
}

namespace dk::framework::global_shortcut {
namespace {

TEST(GlobalShortcutContract, PackageRegistersAndHearsPresses) {
  if (!contract::ContractPage::have_display()) GTEST_SKIP() << "no display";
  const char* display = std::getenv("DISPLAY");
  auto elsewhere = x11::HotkeyGrabber::create(display, [](std::uint32_t, bool) {});
  ASSERT_TRUE(elsewhere) << elsewhere.error();
  ASSERT_TRUE((*elsewhere)->grab(1, x11::kControl | x11::kAlt, 0x64));  // Ctrl+Alt+D
  x11::testing::KeyInjector keys(display);
  ASSERT_TRUE(keys);

  GtkPlatform::Options options;
  options.assets = &contract::global_shortcut_assets();
  contract::ContractPage page(options);
  page.contract().cmd("press_ctrl_shift_k", [&keys](Invocation&) -> Reply {
    for (xcb_keysym_t k : {0xffe3u, 0xffe1u, 0x6bu}) keys.press(k);
    for (xcb_keysym_t k : {0x6bu, 0xffe1u, 0xffe3u}) keys.release(k);
    keys.connection().sync();
    return nullptr;
  });
  AppBuilder builder;
  const Json results = page.run(builder.plugin(init()));

  ASSERT_FALSE(results.is_null()) << "the page never reported";
  ASSERT_FALSE(results.contains("crashed")) << results.dump();
  const auto id = parse_shortcut("ctrl+shift+k")->id;
  EXPECT_EQ(results["press"], (Json{{"registered", true},
                                    {"events", {{{"shortcut", "shift+control+KeyK"}, {"id", id}, {"state", "Pressed"}},
                                                {{"shortcut", "shift+control+KeyK"}, {"id", id}, {"state", "Released"}}}}}));
  EXPECT_EQ(results["twice"], (Json{{"thrown", "HotKey already registered: shift+control+KeyK"}}));
  EXPECT_EQ(results["heldElsewhere"],
            (Json{{"thrown", "HotKey already registered by another application: control+alt+KeyD"}}));
  EXPECT_EQ(results["nothingKept"], false);
  EXPECT_EQ(results["noKey"], (Json{{"thrown", "Couldn't recognize \"Hyper\" as a valid key for hotkey"}}));
  EXPECT_EQ(results["unregister"], false);
  EXPECT_EQ(results["unregisterAll"], Json::parse("[false, false]"));
}

}  // namespace
}  // namespace dk::framework::global_shortcut
