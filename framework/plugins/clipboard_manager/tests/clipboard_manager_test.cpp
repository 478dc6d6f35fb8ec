// Clipboard text through the commands, on the headless backend's clipboard, with the program's own
// permission lists.
#include <gtest/gtest.h>

#include "framework/acl.hpp"
#include "framework/app.hpp"
#include "framework/headless.window.hpp"
#include "framework/plugins/clipboard_manager/clipboard_manager.hpp"
#include "framework/window_host.hpp"

namespace dk::framework::clipboard_manager {
namespace {

TEST(Clipboard, WrittenTextIsReadBackAndReadingIsNotGranted) {
  auto host = std::make_unique<AppWindowHost>(std::make_unique<HeadlessPlatform>());
  AppWindowHost& windows = *host;
  auto app = AppBuilder().plugin(init()).host(std::move(host)).build();
  windows.attach(*app);
  const auto nothing = read_text(windows);
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error().message, kNoText);
  const std::string text = "引号 \" and\nnew line\t";
  const Reply written =
      app->invoke_sync(InvokeRequest::of("plugin:clipboard-manager|write_text", {{"text", text}}));
  ASSERT_TRUE(written.is_ok()) << written.error_text();
  EXPECT_EQ(read_text(windows).value_or("<none>"), text);
  const Reply labelled = app->invoke_sync(
      InvokeRequest::of("plugin:clipboard-manager|write_text", {{"label", "Result"}, {"text", "second"}}));
  ASSERT_TRUE(labelled.is_ok()) << labelled.error_text();
  EXPECT_EQ(read_text(windows).value_or("<none>"), "second");
  const Reply bad = app->invoke_sync(InvokeRequest::of("plugin:clipboard-manager|write_text", {{"text", 5}}));
  EXPECT_EQ(bad.is_ok() ? "ok" : bad.error_text(),
            "invalid args `text` for command `write_text`: invalid type: integer `5`, expected a string");
  const Reply read = app->invoke_sync(InvokeRequest::of("plugin:clipboard-manager|read_text"));
  EXPECT_EQ(read.is_ok() ? "ok" : read.error_text(), "Command plugin:clipboard-manager|read_text not allowed by ACL");
}

TEST(Clipboard, ReadTextCommandWhereGranted) {
  CommandAuthority authority = CommandAuthority::builtin();
  authority.allowed_commands["plugin:clipboard-manager|read_text"] = {CommandGrant{std::nullopt, {"*"}, {}, ""}};
  auto host = std::make_unique<AppWindowHost>(std::make_unique<HeadlessPlatform>());
  AppWindowHost& windows = *host;
  auto app = AppBuilder().authority(authority).plugin(init()).host(std::move(host)).build();
  windows.attach(*app);
  const Reply empty = app->invoke_sync(InvokeRequest::of("plugin:clipboard-manager|read_text"));
  EXPECT_EQ(empty.is_ok() ? "ok" : empty.error_text(), kNoText);
  write_text(windows, "");
  const Reply blank = app->invoke_sync(InvokeRequest::of("plugin:clipboard-manager|read_text"));
  EXPECT_EQ(blank.is_ok() ? blank.json().dump() : blank.error_text(), "\"\"");
}

}  // namespace
}  // namespace dk::framework::clipboard_manager
