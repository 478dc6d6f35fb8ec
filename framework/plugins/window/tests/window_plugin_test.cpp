// The window, web-view and application commands on the headless backend, with the program's own
// permission lists (plus a grant for the commands the pages are not given, to reach their code),
// and files dragged over a web view as its page hears of them.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "framework/acl.hpp"
#include "framework/app.hpp"
#include "framework/asset_protocol.hpp"
#include "framework/headless.window.hpp"
#include "framework/plugins/app/app.hpp"
#include "framework/plugins/webview/webview.hpp"
#include "framework/plugins/window/window.hpp"
#include "framework/window_host.hpp"
#include "libs/testing/temp_dir.hpp"

namespace dk::framework::window {
namespace {

class WindowCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    authority_ = CommandAuthority::builtin();
    for (const char* ungranted : {"plugin:window|hide", "plugin:window|unmaximize"})
      authority_.allowed_commands[ungranted] = {CommandGrant{std::nullopt, {"*"}, {}, ""}};
    // One 1920 x 1080 monitor at scale 2, beside the default one.
    auto platform = std::make_unique<HeadlessPlatform>(
        std::vector<Monitor>{{"HEADLESS-1", {0, 0}, {3840, 2160}, 2.0}, {"SIDE", {3840, 0}, {1280, 1024}, 1.0}});
    platform_ = platform.get();
    auto host = std::make_unique<AppWindowHost>(std::move(platform));
    host_ = host.get();
    app_ = AppBuilder()
               .authority(authority_)
               .plugin(init())
               .plugin(webview::init())
               .plugin(app::init())
               .host(std::move(host))
               .build();
    host_->attach(*app_);
    WindowConfig config;
    config.label = "indicator";
    config.title = "Indicator";
    config.inner_size = LogicalSize{280, 34};
    window_ = host_->get_or_create(config).window;
  }

  std::string call(const std::string& cmd, Json args = Json::object()) {
    const Reply r = app_->invoke_sync(InvokeRequest::of(cmd, std::move(args), "indicator"));
    return r.is_ok() ? r.json().dump() : "<" + r.error_text() + ">";
  }
  std::string on(const std::string& cmd, Json args = Json::object()) {
    args["label"] = "indicator";
    return call("plugin:window|" + cmd, std::move(args));
  }
  HeadlessWindowState state() { return HeadlessPlatform::snapshot(*window_); }

  CommandAuthority authority_;
  HeadlessPlatform* platform_ = nullptr;
  AppWindowHost* host_ = nullptr;
  std::shared_ptr<App> app_;
  std::shared_ptr<Window> window_;
};

TEST_F(WindowCommands, SizesAreLogicalInAndPhysicalOut) {
  EXPECT_EQ(on("scale_factor"), "2.0");
  EXPECT_EQ(on("inner_size"), R"({"width":560,"height":68})");
  EXPECT_EQ(on("set_size", {{"value", {{"Logical", {{"width", 420}, {"height", 34}}}}}}), "null");
  EXPECT_EQ(on("inner_size"), R"({"width":840,"height":68})");
  EXPECT_EQ(on("outer_size"), R"({"width":840,"height":68})");
  EXPECT_EQ(on("set_size", {{"value", {{"Physical", {{"width", 300}, {"height", 101}}}}}}), "null");
  EXPECT_EQ(on("inner_size"), R"({"width":300,"height":101})");
  EXPECT_EQ(on("set_position", {{"value", {{"Logical", {{"x", 10.5}, {"y", 20}}}}}}), "null");
  EXPECT_EQ(on("outer_position"), R"({"x":21,"y":40})");
  EXPECT_EQ(on("current_monitor"),
            R"({"name":"HEADLESS-1","size":{"width":3840,"height":2160},"position":{"x":0,"y":0},)"
            R"("workArea":{"position":{"x":0,"y":0},"size":{"width":3840,"height":2160}},"scaleFactor":2.0})");
  EXPECT_EQ(Json::parse(call("plugin:window|available_monitors")).size(), 2u);
  EXPECT_EQ(Json::parse(call("plugin:window|primary_monitor"))["name"], "HEADLESS-1");
  EXPECT_EQ(call("plugin:webview|webview_size", {{"label", "indicator"}}), R"({"width":300,"height":101})");
  EXPECT_EQ(call("plugin:webview|get_all_webviews"), R"([{"label":"indicator","windowLabel":"indicator"}])");
}

TEST_F(WindowCommands, ShowFocusHideDragAndTitle) {
  EXPECT_EQ(on("is_visible"), "false");
  EXPECT_EQ(on("show"), "null");
  EXPECT_EQ(on("set_focus"), "null");
  EXPECT_EQ(on("is_visible"), "true");
  EXPECT_EQ(on("is_focused"), "true");
  EXPECT_EQ(on("start_dragging"), "null");
  EXPECT_EQ(state().drags, 1);
  EXPECT_EQ(on("toggle_maximize"), "null");
  EXPECT_EQ(on("is_maximized"), "true");
  EXPECT_EQ(on("toggle_maximize"), "null");
  EXPECT_EQ(on("is_maximized"), "false");
  EXPECT_EQ(on("hide"), "null");
  EXPECT_EQ(on("is_visible"), "false");
  EXPECT_EQ(on("title"), R"("Indicator")");
  EXPECT_EQ(call("plugin:window|title"), R"("Indicator")");  // the calling window
  EXPECT_EQ(call("plugin:window|get_all_windows"), R"(["indicator"])");
}

TEST_F(WindowCommands, AbilitiesFullscreenMonitorsAndThePointer) {
  for (const char* ability : {"is_resizable", "is_closable", "is_enabled", "is_maximizable", "is_minimizable"})
    EXPECT_EQ(on(ability), "true") << ability;
  EXPECT_EQ(on("theme"), R"("light")");
  EXPECT_EQ(on("set_position", {{"value", {{"Physical", {{"x", 100}, {"y", 50}}}}}}), "null");
  EXPECT_EQ(on("inner_position"), R"({"x":100,"y":50})");

  EXPECT_EQ(on("set_fullscreen", {{"value", true}}), "null");
  EXPECT_EQ(on("is_fullscreen"), "true");
  EXPECT_EQ(on("inner_size"), R"({"width":3840,"height":2160})");
  EXPECT_EQ(on("outer_position"), R"({"x":0,"y":0})");
  EXPECT_EQ(on("set_fullscreen", {{"value", false}}), "null");
  EXPECT_EQ(on("is_fullscreen"), "false");
  EXPECT_EQ(on("inner_size"), R"({"width":560,"height":68})");
  EXPECT_EQ(on("outer_position"), R"({"x":100,"y":50})");

  // The title bar's double click maximises only a window the user may resize.
  EXPECT_EQ(on("internal_toggle_maximize"), "null");
  EXPECT_EQ(on("is_maximized"), "true");
  EXPECT_EQ(on("internal_toggle_maximize"), "null");
  EXPECT_EQ(on("is_maximized"), "false");
  window_->set_resizable(false);
  EXPECT_EQ(on("is_resizable"), "false");
  EXPECT_EQ(on("internal_toggle_maximize"), "null");
  EXPECT_EQ(on("is_maximized"), "false");

  EXPECT_EQ(Json::parse(call("plugin:window|monitor_from_point", {{"x", 3840.0}, {"y", 1023.5}}))["name"], "SIDE");
  EXPECT_EQ(call("plugin:window|monitor_from_point", {{"x", 3840}, {"y", 1024}}), "null");
  host_->invoke([this] { platform_->set_cursor_position({4000, 12}); });
  EXPECT_EQ(call("plugin:window|cursor_position"), R"({"x":4000.0,"y":12.0})");

  EXPECT_EQ(call("plugin:webview|internal_toggle_devtools", {{"label", "indicator"}}), "null");
  EXPECT_TRUE(state().devtools_open);
  EXPECT_EQ(call("plugin:webview|internal_toggle_devtools"), "null");  // the calling web view
  EXPECT_FALSE(state().devtools_open);
}

TEST_F(WindowCommands, RefusalsAndBadArguments) {
  const struct {
    std::string cmd;
    Json args;
    std::string expected;
  } cases[] = {
      {"plugin:window|inner_size", {{"label", "settings"}}, "<window not found>"},
      {"plugin:webview|webview_size", {{"label", "settings"}}, "<webview not found>"},
      {"plugin:window|set_size", {{"label", "indicator"}, {"value", {{"Logical", {{"width", 1}}}}}},
       "<invalid args `value` for command `set_size`: missing field `height`>"},
      {"plugin:window|set_size", {{"label", "indicator"}, {"value", {{"Scaled", {{"width", 1}, {"height", 1}}}}}},
       "<invalid args `value` for command `set_size`: unknown variant `Scaled`, expected `Physical` or `Logical`>"},
      {"plugin:window|set_size", {{"label", "indicator"}, {"value", {{"Physical", {{"width", -1}, {"height", 1}}}}}},
       "<invalid args `value` for command `set_size`: invalid value: integer `-1`, expected u32>"},
      {"plugin:window|show", {{"label", 7}},
       "<invalid args `label` for command `show`: invalid type: integer `7`, expected a string>"},
      // Not granted to the pages.
      {"plugin:window|set_title", {{"label", "indicator"}}, "<Command plugin:window|set_title not allowed by ACL>"},
      {"plugin:webview|webview_close", {{"label", "indicator"}}, "<Command plugin:webview|webview_close not allowed by ACL>"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.cmd, c.args), c.expected) << c.cmd << " " << c.args.dump();
}

TEST(WindowGrants, ThePagesMayNotHideOrUnmaximize) {
  auto host = std::make_unique<AppWindowHost>(std::make_unique<HeadlessPlatform>());
  AppWindowHost& windows = *host;
  auto app = AppBuilder().plugin(init()).host(std::move(host)).build();
  windows.attach(*app);
  for (const char* cmd : {"hide", "unmaximize"}) {
    const Reply r = app->invoke_sync(InvokeRequest::of(std::string("plugin:window|") + cmd, {{"label", "main"}}));
    EXPECT_EQ(r.is_ok() ? "ok" : r.error_text(), std::string("Command plugin:window|") + cmd + " not allowed by ACL");
  }
}

TEST_F(WindowCommands, ApplicationIdentity) {
  EXPECT_EQ(call("plugin:app|version"), R"("1.4.4")");
  EXPECT_EQ(call("plugin:app|name"), R"("Dorrinkale")");
  EXPECT_EQ(call("plugin:app|identifier"), R"("zid.avedozidiri")");
  EXPECT_EQ(call("plugin:app|tauri_version"), std::string("\"") + app::kFrameworkVersion + "\"");
  EXPECT_EQ(call("plugin:app|bundle_type"), "null");
  // The back button of mobile systems is the one application event; no desktop has one.
  EXPECT_EQ(call("plugin:app|register_listener", {{"event", "back-button"}, {"handler", "__CHANNEL__:5"}}), "null");
  EXPECT_EQ(call("plugin:app|remove_listener", {{"event", "back-button"}, {"channelId", 5}}), "null");
  EXPECT_EQ(call("plugin:app|register_listener", {{"event", "resume"}, {"handler", "__CHANNEL__:6"}}),
            "<unknown event resume>");
  EXPECT_EQ(call("plugin:app|remove_listener", {{"event", "resume"}, {"channelId", 6}}), "<unknown event resume>");
}

TEST_F(WindowCommands, DraggedFilesReachTheWebViewsPage) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> heard;
  for (const char* name : {"tauri://drag-enter", "tauri://drag-over", "tauri://drag-drop", "tauri://drag-leave"})
    app_->listen(name, [&](const Event& e) {
      std::lock_guard lock(mutex);
      heard.push_back(e.name + " " + e.target.value_or("-") + " " + e.payload);
      changed.notify_all();
    });
  // A page listener of the web view, as the web view module listens.
  ASSERT_FALSE(call("plugin:event|listen", {{"event", "tauri://drag-drop"},
                                            {"target", {{"kind", "Webview"}, {"label", "indicator"}}},
                                            {"handler", 77}})
                   .starts_with("<"));
  const auto wait_for = [&](std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return heard.size() >= n; });
  };
  HeadlessPlatform::user_drag_files(*window_, {"/home/u/talk 1.mp3", "/tmp/b.wav"}, 12, 34.5, true);
  ASSERT_TRUE(wait_for(3));
  HeadlessPlatform::user_drag_files(*window_, {"/tmp/c.wav"}, 1, 2, false);
  ASSERT_TRUE(wait_for(6));
  const std::vector<std::string> expected = {
      R"(tauri://drag-enter indicator {"paths":["/home/u/talk 1.mp3","/tmp/b.wav"],"position":{"x":12.0,"y":34.5}})",
      R"(tauri://drag-over indicator {"position":{"x":12.0,"y":34.5}})",
      R"(tauri://drag-drop indicator {"paths":["/home/u/talk 1.mp3","/tmp/b.wav"],"position":{"x":12.0,"y":34.5}})",
      R"(tauri://drag-enter indicator {"paths":["/tmp/c.wav"],"position":{"x":1.0,"y":2.0}})",
      R"(tauri://drag-over indicator {"position":{"x":1.0,"y":2.0}})",
      "tauri://drag-leave indicator null",
  };
  EXPECT_EQ(heard, expected);
  // The page's listener ran once, for the drop.
  int page_calls = 0;
  for (const auto& script : state().scripts)
    if (script.find("runCallback(77,") != std::string::npos && script.find("talk 1.mp3") != std::string::npos) ++page_calls;
  EXPECT_EQ(page_calls, 1);
}

TEST(WindowDrops, DroppedFilesAndFoldersBecomePlayableHoveredOnesDoNot) {
  dk::testing::TempDir root;
  const auto disk = root.path() / "disk";
  std::filesystem::create_directories(disk / "album" / "disc 2");
  for (const char* name : {"talk.mp3", "hovered.wav", "album/disc 2/two.wav"}) std::ofstream(disk / name) << "1234";
  auto host = std::make_unique<AppWindowHost>(std::make_unique<HeadlessPlatform>());
  AppWindowHost& windows = *host;
  auto app = AppBuilder().paths(BaseDirs::under(root.path() / "dirs", "zid.avedozidiri")).host(std::move(host)).build();
  windows.attach(*app);
  WindowConfig config;
  config.label = "main";
  auto window = windows.get_or_create(config).window;
  const auto playable = [&](const char* name) { return app->asset_scope().allowed(disk / name); };
  ASSERT_FALSE(playable("talk.mp3"));

  HeadlessPlatform::user_drag_files(*window, {(disk / "hovered.wav").string()}, 1, 1, false);
  HeadlessPlatform::user_drag_files(*window, {(disk / "talk.mp3").string(), (disk / "album").string()}, 1, 1, true);
  // The drag events are handed on from the main thread: a query behind them waits for them.
  window->is_visible();
  EXPECT_TRUE(playable("talk.mp3"));
  EXPECT_TRUE(playable("album/disc 2/two.wav")) << "a dropped folder, with everything in it";
  EXPECT_FALSE(playable("hovered.wav")) << "taken away again without a drop";
}

}  // namespace
}  // namespace dk::framework::window
