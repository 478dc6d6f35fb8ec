// The real @tauri-apps/api window, webview, dpi and app modules, @tauri-apps/plugin-os and
// @tauri-apps/plugin-clipboard-manager, bundled into a test page (ui/contract/window.js), against
// the program's window, web-view, app, os and clipboard plugins in its WebKitGTK host with its own
// permission lists. Files reach the page by a real drag: xdotool moves the X pointer from a GTK
// drag source of this test onto the web view. Needs a display: run through with_xvfb.sh.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "framework/plugins/app/app.hpp"
#include "framework/plugins/clipboard_manager/clipboard_manager.hpp"
#include "framework/plugins/os/os.hpp"
#include "framework/plugins/webview/webview.hpp"
#include "framework/plugins/window/window.hpp"
#include "framework/tests/contract_page.hpp"

namespace dk::contract {
const assets::AssetTable& window_assets();
}

namespace dk::framework::window {
namespace {

namespace stdfs = std::filesystem;

// A small window at (700, 100) whose whole area drags `uris` as text/uri-list.
void show_drag_source(const std::vector<std::string>& uris) {
  GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(source), 700, 100);
  gtk_window_set_default_size(GTK_WINDOW(source), 120, 120);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(source), area);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(area, "drag-data-get",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user) {
                     const auto& list = *static_cast<const std::vector<std::string>*>(user);
                     std::vector<gchar*> array;
                     for (const auto& uri : list) array.push_back(const_cast<gchar*>(uri.c_str()));
                     array.push_back(nullptr);
                     gtk_selection_data_set_uris(data, array.data());
                   }),
                   const_cast<std::vector<std::string>*>(&uris));
  gtk_widget_show_all(source);
}

// Press on the source, move onto the page's window at (0, 0) in small steps, release at (320, 240).
bool drag_with_pointer() {
  const char* argv[] = {"xdotool", "mousemove", "--sync", "760", "160", "sleep", "0.3", "mousedown", "1",
                        "sleep",   "0.2",       "mousemove", "745", "165", "sleep", "0.2", "mousemove", "600",
                        "200",     "sleep",     "0.2",       "mousemove", "330", "250", "sleep", "0.3",
                        "mousemove", "320",     "240",       "sleep", "0.5", "mouseup", "1", nullptr};
  return g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                       nullptr);
}

// Press on the page's title bar at (100, 20), move by (50, 40), release.
bool move_with_pointer() {
  const char* argv[] = {"xdotool", "mousemove", "--sync", "100", "20",  "sleep", "0.2", "mousedown", "1",
                        "sleep",   "0.8",       "mousemove", "120", "30", "sleep", "0.3", "mousemove", "150",
                        "60",      "sleep",     "0.5",       "mouseup", "1", nullptr};
  return g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                       nullptr);
}

TEST(WindowContract, PackagesTalkToTheWindowPlugins) {
  if (!contract::ContractPage::have_display()) GTEST_SKIP() << "no display";
  gchar* xdotool = g_find_program_in_path("xdotool");
  const bool have_xdotool = xdotool != nullptr;
  g_free(xdotool);
  const auto root = stdfs::temp_directory_path() / ("dk-window-contract-" + std::to_string(::getpid()));
  stdfs::remove_all(root);
  stdfs::create_directories(root);
  const std::vector<std::string> files = {(root / "talk 1.wav").string(), (root / "会议 #2.mp3").string()};
  std::vector<std::string> uris;
  for (const auto& file : files) {
    std::ofstream(file) << "x";
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    uris.emplace_back(uri);
    g_free(uri);
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(name);
  ::setenv("LANGUAGE", "de_AT:en", 1);

  GtkPlatform::Options options;
  options.assets = &contract::window_assets();
  contract::ContractPage page(options);
  page.contract().cmd("drag_files", [&uris, have_xdotool](Invocation&) -> Reply {
    if (!have_xdotool) return Reply::error("xdotool is not installed");
    gtk_post([&uris] {
      show_drag_source(uris);
      g_timeout_add(
          300,
          [](gpointer) {
            if (!drag_with_pointer()) ADD_FAILURE() << "xdotool did not start";
            return G_SOURCE_REMOVE;
          },
          nullptr);
    });
    return nullptr;
  });
  page.contract().cmd("pointer_to", [have_xdotool](Invocation& inv) -> Reply {
    if (!have_xdotool) return Reply::error("xdotool is not installed");
    const auto x = std::to_string(inv.args().get<int>("x")), y = std::to_string(inv.args().get<int>("y"));
    const char* argv[] = {"xdotool", "mousemove", "--sync", x.c_str(), y.c_str(), nullptr};
    gint status = 1;
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                      nullptr, &status, nullptr) || status != 0)
      return Reply::error("xdotool failed");
    return nullptr;
  });
  page.contract().cmd("drag_window", [have_xdotool](Invocation&) -> Reply {
    if (!have_xdotool) return Reply::error("xdotool is not installed");
    if (!move_with_pointer()) return Reply::error("xdotool did not start");
    return nullptr;
  });
  AppBuilder builder;
  const Json results = page.run(builder.plugin(init()).plugin(webview::init()).plugin(app::init()).plugin(os::init()).plugin(
      clipboard_manager::init()));

  ASSERT_FALSE(results.is_null()) << "the page never reported";
  ASSERT_FALSE(results.contains("crashed")) << results.dump();
  EXPECT_EQ(results["os"], Json::parse(R"({"platform":"macos","type":"macos","family":"unix","arch":"x86_64",
      "eol":"\n","exeExtension":"","version":"14.2","sameVersion":true,"locale":"de-AT"})"));
  EXPECT_EQ(results["hostname"], (Json{{"thrown", "Command plugin:os|hostname not allowed by ACL"}}));
  EXPECT_EQ(results["app"], Json::parse(std::string(R"({"version":"1.4.4","name":"Dorrinkale",
      "identifier":"zid.avedozidiri","bundle":null,"tauri":")") + app::kFrameworkVersion + "\"}"));
  EXPECT_EQ(results["window"], Json::parse(R"({"label":"main","webview":"main","title":"","visible":true,"scale":1,
      "inner":{"width":640,"height":480},"webviewSize":{"width":640,"height":480},
      "monitor":{"width":1920,"height":1080}})"));
  EXPECT_EQ(results["resize"], Json::parse(R"({"width":420,"height":300})"));
  EXPECT_EQ(results["focusAndShow"], Json::parse("[null,null]"));
  EXPECT_EQ(results["hide"], (Json{{"thrown", "Command plugin:window|hide not allowed by ACL"}}));
  if (have_xdotool) {
    EXPECT_EQ(results["abilities"], Json::parse(R"({"resizable":true,"closable":true,"enabled":true,"maximizable":true,
        "minimizable":true,"theme":"light","innerBelowOuter":true,"monitor":{"width":1920,"height":1080},
        "nowhere":null,"cursor":{"x":123,"y":45}})"));
  }
  EXPECT_EQ(results["internal"], Json::parse("[null,null,null]"));
  EXPECT_EQ(results["clipboardWrite"], "written");
  EXPECT_EQ(results["clipboardRead"], (Json{{"thrown", "Command plugin:clipboard-manager|read_text not allowed by ACL"}}));
  gchar* clipboard = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  EXPECT_STREQ(clipboard, "from the page ✓ \"quoted\"\nsecond line");
  g_free(clipboard);
  if (have_xdotool) {
    EXPECT_EQ(results["drop"], (Json{{"types", {"enter", "over", "drop"}},
                                     {"enterPaths", files},
                                     {"paths", files},
                                     {"position", {{"x", 320}, {"y", 240}}}}));
    EXPECT_EQ(results["titleBarDrag"], Json::parse(R"({"answer":null,"moved":{"x":50,"y":40}})"));
  } else {
    ADD_FAILURE() << "xdotool is not installed: no drop or title-bar drag was tried";
  }
  EXPECT_EQ(results["startDragging"], "stayed");
  stdfs::remove_all(root);
}

}  // namespace
}  // namespace dk::framework::window
