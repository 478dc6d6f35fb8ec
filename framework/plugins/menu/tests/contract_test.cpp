// The real @tauri-apps/api image, menu and tray modules, bundled into a test page
// (ui/contract/menu.js), against the image, menu, tray and resources plugins in the program's
// WebKitGTK host with its GTK tray, with the program's own permission lists. The host answers what
// its GTK widgets show and chooses items in them as a user would. Needs a display and a session bus:
// run through with_xvfb.sh and dbus-run-session.
#include <gtest/gtest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "framework/gtk.tray.hpp"
#include "framework/plugins/image/image.hpp"
#include "framework/plugins/menu/menu.hpp"
#include "framework/plugins/resources/resources.hpp"
#include "framework/plugins/tray/tray.hpp"
#include "framework/tests/contract_page.hpp"
#include "framework/window_host.hpp"

namespace dk::contract {
const assets::AssetTable& menu_assets();
}

namespace dk::framework::menu {
namespace {

namespace stdfs = std::filesystem;

std::vector<std::uint8_t> encoded(const char* format) {
  static const guchar pixels[] = {0, 255, 0, 255};
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, TRUE, 8, 1, 1, 4, nullptr, nullptr);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, nullptr, nullptr);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

std::string label_of(GtkWidget* item) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
  if (child && GTK_IS_BOX(child)) {  // an icon before the label
    GList* parts = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* p = parts; p; p = p->next)
      if (GTK_IS_LABEL(p->data)) child = GTK_WIDGET(p->data);
    g_list_free(parts);
  }
  return child && GTK_IS_LABEL(child) ? gtk_label_get_text(GTK_LABEL(child)) : "";
}

// The items of a menu shell, separators left out.
std::vector<GtkWidget*> items_of(GtkWidget* shell) {
  std::vector<GtkWidget*> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* c = children; c; c = c->next)
    if (!GTK_IS_SEPARATOR_MENU_ITEM(c->data)) out.push_back(GTK_WIDGET(c->data));
  g_list_free(children);
  return out;
}

Json labels(GtkWidget* shell) {
  Json out = Json::array();
  if (shell)
    for (GtkWidget* item : items_of(shell)) out.push_back(label_of(item));
  return out;
}

GtkWidget* find(GtkWidget* widget, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c && !found; c = c->next) found = find(GTK_WIDGET(c->data), type);
  g_list_free(children);
  return found;
}

// The menu bar of the window "main", or the context menu shown now.
GtkWidget* shell(const std::string& where) {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w && !found; w = w->next) {
    GtkWidget* window = GTK_WIDGET(w->data);
    if (where == "bar" && g_strcmp0(gtk_window_get_role(GTK_WINDOW(window)), "main") == 0)
      found = find(window, GTK_TYPE_MENU_BAR);
    if (where == "popup" && gtk_window_get_window_type(GTK_WINDOW(window)) == GTK_WINDOW_POPUP &&
        gtk_widget_get_mapped(window))
      found = find(window, GTK_TYPE_MENU);
  }
  g_list_free(windows);
  return found;
}

TEST(MenuContract, PackageTalksToTheImageMenuAndTrayPlugins) {
  if (!contract::ContractPage::have_display()) GTEST_SKIP() << "no display";
  const auto dir = stdfs::temp_directory_path() / ("dk-menu-contract-" + std::to_string(::getpid()));
  stdfs::remove_all(dir);
  stdfs::create_directories(dir / "icons");
  const auto png = encoded("png");
  std::ofstream(dir / "icon.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));

  GtkPlatform::Options options;
  options.assets = &contract::menu_assets();
  contract::ContractPage page(options);
  const auto on_main = [&page](auto fn) { return window_manager(page.app()).invoke(fn); };
  page.contract().cmd("fixture", [&](Invocation&) -> Reply {
    return OJson{{"png", png}, {"ico", encoded("ico")}, {"pngPath", (dir / "icon.png").string()},
                 {"dir", (dir / "icons").string()}};
  });
  page.contract().cmd("menubar", [&](Invocation&) -> Reply { return on_main([] { return labels(shell("bar")); }); });
  page.contract().cmd("popup", [&](Invocation&) -> Reply { return on_main([] { return labels(shell("popup")); }); });
  // Activates the item at the end of `path` (labels, through submenus) in the menu bar or the
  // context menu.
  page.contract().cmd("choose", [&](Invocation& inv) -> Reply {
    const auto where = inv.args().get<std::string>("where");
    const auto path = inv.args().get<std::vector<std::string>>("path");
    return on_main([&]() -> Reply {
      GtkWidget* menu = shell(where);
      GtkWidget* item = nullptr;
      for (const auto& text : path) {
        item = nullptr;
        for (GtkWidget* candidate : menu ? items_of(menu) : std::vector<GtkWidget*>{})
          if (label_of(candidate) == text) item = candidate;
        if (!item) return Reply::error("no item " + text + " in the " + where);
        menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item));
      }
      gtk_menu_item_activate(GTK_MENU_ITEM(item));
      return nullptr;
    });
  });
  page.contract().cmd("trays", [&](Invocation& inv) -> Reply {
    OJson out = OJson::object();
    for (const char* id : {"host-tray", "page-tray"}) {
      auto tray = menus(inv.app()).tray_by_id(id);
      if (!tray) continue;
      const TrayConfig c = tray->config();
      OJson menu = OJson::array();
      if (c.menu)
        for (const auto& e : c.menu->items()) menu.push_back(e.text);
      out[id] = {{"tooltip", c.tooltip}, {"title", c.title ? OJson(*c.title) : OJson(nullptr)},
                 {"visible", c.visible}, {"template", c.icon_is_template}, {"leftClick", c.menu_on_left_click},
                 {"icon", c.icon ? OJson::array({c.icon->width, c.icon->height}) : OJson(nullptr)}, {"menu", menu}};
    }
    OJson files = OJson::array();
    for (const auto& entry : stdfs::directory_iterator(dir / "icons")) files.push_back(entry.path().filename().string());
    out["files"] = files;
    return out;
  });

  AppBuilder builder;
  builder.plugin(image::init()).plugin(resources::init()).plugin(init()).plugin(tray::init());
  const Json results = page.run(builder, [&](App& app) {
    menus(app).set_tray_backend(make_gtk_tray_backend(dir));
    TrayConfig own;
    own.id = "host-tray";
    own.tooltip = "Host";
    menus(app).create_tray(own);
  });

  ASSERT_FALSE(results.is_null()) << "the page never reported";
  ASSERT_FALSE(results.contains("crashed")) << results.dump();
  EXPECT_EQ(results["images"], Json::parse(R"({"size": {"width": 2, "height": 1}, "rgba": [255, 0, 0, 255, 0, 0, 255, 128],
      "png": [0, 255, 0, 255], "ico": [0, 255, 0, 255], "file": {"width": 1, "height": 1},
      "closed": "thrown: bad resource id 2"})"));
  EXPECT_TRUE(results["badImage"].contains("thrown")) << results["badImage"];
  EXPECT_EQ(results["shortRgba"], (Json{{"thrown", "the RGBA data of a 2x1 image must be 8 bytes, not 3"}}));
  EXPECT_EQ(results["build"], Json::parse(R"({"kinds": ["late/MenuItem", "open/MenuItem", "wrap/Check", "more/Submenu",
      "pic/Icon"], "text": "Open…", "enabled": false, "checked": false, "removed": "Predefined", "missing": null})"));
  EXPECT_EQ(results["badAccelerator"], (Json{{"thrown", "invalid accelerator `Ctrl+Hyper`"}}));
  EXPECT_EQ(results["windowMenu"], Json::parse(R"({"first": null, "bar": ["Late", "Open…", "Wrap", "More", "Picture"],
      "chosen": "deep", "previous": 5, "after": ["Other"]})"));
  EXPECT_EQ(results["popup"], Json::parse(R"({"shown": ["Late", "Open…", "Wrap", "More", "Picture"], "chosen": "wrap",
      "checked": true, "open": "open"})"));
  EXPECT_EQ(results["defaultMenu"], Json::parse(R"(["Edit", "Window", "Help"])"));
  const Json& tray = results["tray"];
  EXPECT_EQ(tray["id"], "page-tray");
  EXPECT_EQ(tray["again"], "thrown: a tray icon with the id page-tray already exists");
  EXPECT_EQ(tray["made"]["page-tray"], Json::parse(R"({"tooltip": "Changed", "title": "42", "visible": false,
      "template": true, "leftClick": false, "icon": [1, 1],
      "menu": ["Late", "Open…", "Wrap", "More", "Picture", "Added"]})"));
  EXPECT_EQ(tray["made"]["host-tray"]["tooltip"], "Host");
  EXPECT_EQ(tray["made"]["files"].size(), 1u) << tray["made"];
  EXPECT_EQ(tray["found"], true);
  EXPECT_EQ(tray["none"], nullptr);
  EXPECT_EQ(tray["left"], Json::parse(R"({"host-tray": {"tooltip": "Host", "title": null, "visible": true,
      "template": false, "leftClick": true, "icon": null, "menu": []}, "files": []})"));
  stdfs::remove_all(dir);
}

}  // namespace
}  // namespace dk::framework::menu
