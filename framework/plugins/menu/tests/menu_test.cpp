// The menu, tray and image commands on the headless backend, with the program's own permission
// lists: menus built and edited as pages do, drawn on a window's menu bar and as context menus, an
// item chosen reaching its page's channel; trays made, changed and taken away by pages beside a
// tray of the program's own; images from RGBA, PNG and ICO bytes and files.
#include <gtest/gtest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "framework/acl.hpp"
#include "framework/app.hpp"
#include "framework/headless.window.hpp"
#include "framework/plugins/image/image.hpp"
#include "framework/plugins/menu/menu.hpp"
#include "framework/plugins/resources/resources.hpp"
#include "framework/plugins/tray/tray.hpp"
#include "framework/window_host.hpp"

namespace dk::framework::menu {
namespace {

namespace stdfs = std::filesystem;

// What the pages receive through their channels.
class Pages : public WindowHost {
 public:
  void run_callback(const std::string&, std::uint32_t id, const OJson& payload, CallbackKind kind) override {
    if (kind != CallbackKind::Channel || !payload.contains("message")) return;
    std::lock_guard lock(mutex_);
    messages_.push_back(std::to_string(id) + ":" + payload["message"].dump());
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

template <class Pred>
bool eventually(Pred done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A 2 x 1 image (red, half-transparent blue) in a file format GdkPixbuf writes.
std::vector<std::uint8_t> encoded(const char* format) {
  static const guchar pixels[] = {255, 0, 0, 255, 0, 0, 255, 128};
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, TRUE, 8, 2, 1, 8, nullptr, nullptr);
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, nullptr, nullptr));
  std::vector<std::uint8_t> out(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

class MenuCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    authority_ = CommandAuthority::builtin();
    auto platform = std::make_unique<HeadlessPlatform>();  // one monitor at scale 2
    auto host = std::make_unique<AppWindowHost>(std::move(platform), &pages_);
    host_ = host.get();
    app_ = AppBuilder()
               .authority(authority_)
               .plugin(image::init())
               .plugin(resources::init())
               .plugin(init())
               .plugin(tray::init())
               .host(std::move(host))
               .build();
    host_->attach(*app_);
    for (const char* label : {"main", "indicator"}) {
      WindowConfig config;
      config.label = label;
      windows_.push_back(host_->get_or_create(config).window);
    }
  }
  void TearDown() override {
    app_->run_exit_hooks();
    windows_.clear();
  }

  // The answer as JSON text, or the error between angle brackets.
  std::string call(const std::string& cmd, Json args = Json::object(), const std::string& window = "main") {
    const Reply r = app_->invoke_sync(InvokeRequest::of("plugin:" + cmd, std::move(args), window));
    if (!r.is_ok()) return "<" + r.error_text() + ">";
    return r.is_bytes() ? Json(r.data()).dump() : r.json().dump();
  }
  Json value(const std::string& cmd, Json args = Json::object(), const std::string& window = "main") {
    const std::string answer = call(cmd, std::move(args), window);
    EXPECT_FALSE(answer.starts_with("<")) << cmd << ": " << answer;
    return answer.starts_with("<") ? Json() : Json::parse(answer);
  }
  // A new menu or item: its resource id.
  std::uint32_t make(const char* kind, Json options, std::uint32_t channel = 0) {
    Json args{{"kind", kind}, {"options", std::move(options)}};
    if (channel) args["handler"] = "__CHANNEL__:" + std::to_string(channel);
    const Json made = value("menu|new", std::move(args));
    return made.is_array() ? made[0].get<std::uint32_t>() : 0;
  }
  // The texts of a drawn menu, submenus' entries in brackets, check items with their mark.
  static std::string texts(const Menu& menu) {
    std::string out;
    for (const MenuEntry& e : menu.items()) {
      if (!out.empty()) out += ",";
      switch (e.kind) {
        case MenuEntry::Kind::Separator: out += "-"; break;
        case MenuEntry::Kind::Check: out += (e.checked ? "[x]" : "[ ]") + e.text; break;
        case MenuEntry::Kind::Submenu: out += e.text + "(" + (e.submenu ? texts(*e.submenu) : "") + ")"; break;
        default: out += e.text + (e.enabled ? "" : "!") + (e.icon ? "*" : "");
      }
    }
    return out;
  }
  std::string drawn(std::size_t window) {
    auto state = HeadlessPlatform::snapshot(*windows_[window]);
    return state.menu ? texts(*state.menu) : "none";
  }

  CommandAuthority authority_;
  Pages pages_;
  AppWindowHost* host_ = nullptr;
  std::shared_ptr<App> app_;
  std::vector<std::shared_ptr<Window>> windows_;
};

TEST_F(MenuCommands, PagesBuildEditAndReadMenus) {
  const Json options = Json::parse(R"({"id": "top", "items": [
      {"id": "open", "text": "Open", "accelerator": "CmdOrCtrl+O"},
      {"id": "wrap", "text": "Wrap", "checked": true},
      {"text": "More", "items": [{"item": "Separator"}, {"item": "Copy", "text": "Copy it"}]},
      {"id": "pic", "text": "Picture", "icon": {"rgba": [1, 2, 3, 4], "width": 1, "height": 1}},
      {"id": "native", "text": "Native", "icon": "Folder"}]})");
  const auto menu = make("Menu", options);
  const Json items = value("menu|items", {{"rid", menu}, {"kind", "Menu"}});
  ASSERT_EQ(items.size(), 5u);
  std::vector<std::string> kinds;
  for (const auto& item : items) kinds.push_back(item[1].get<std::string>() + "/" + item[2].get<std::string>());
  EXPECT_EQ(kinds[0], "open/MenuItem");
  EXPECT_EQ(kinds[1], "wrap/Check");
  EXPECT_TRUE(kinds[2].ends_with("/Submenu"));
  EXPECT_EQ(kinds[3], "pic/Icon");
  EXPECT_EQ(kinds[4], "native/Icon");

  const auto open = value("menu|get", {{"rid", menu}, {"kind", "Menu"}, {"id", "open"}});
  const Json on_open{{"rid", open[0]}, {"kind", "MenuItem"}};
  EXPECT_EQ(call("menu|text", on_open), R"("Open")");
  Json edit = on_open;
  edit["text"] = "Open…";
  EXPECT_EQ(call("menu|set_text", edit), "null");
  edit = on_open;
  edit["enabled"] = false;
  EXPECT_EQ(call("menu|set_enabled", edit), "null");
  EXPECT_EQ(call("menu|is_enabled", on_open), "false");
  edit = on_open;
  edit["accelerator"] = "Ctrl+Hyper";
  EXPECT_EQ(call("menu|set_accelerator", edit), "<invalid accelerator `Ctrl+Hyper`>");
  EXPECT_EQ(call("menu|get", {{"rid", menu}, {"kind", "Menu"}, {"id", "nothing"}}), "null");

  const Json wrap{{"rid", items[1][0]}};
  EXPECT_EQ(call("menu|is_checked", wrap), "true");
  EXPECT_EQ(call("menu|set_checked", {{"rid", items[1][0]}, {"checked", false}}), "null");
  EXPECT_EQ(call("menu|is_checked", wrap), "false");

  // The same item under another kind, a command its kind lacks, and a number that names nothing.
  const std::string rid = std::to_string(open[0].get<int>());
  EXPECT_EQ(call("menu|text", {{"rid", open[0]}, {"kind", "Check"}}), "<bad resource id " + rid + ">");
  EXPECT_EQ(call("menu|is_checked", {{"rid", open[0]}}), "<bad resource id " + rid + ">");
  EXPECT_EQ(call("menu|text", {{"rid", menu}, {"kind", "Menu"}}), "<a Menu has no `text`>");
  EXPECT_EQ(call("menu|text", {{"rid", 999}, {"kind", "MenuItem"}}), "<bad resource id 999>");
  EXPECT_TRUE(call("menu|text", {{"rid", open[0]}, {"kind", "Thing"}}).starts_with("<invalid args `kind` for command `text`"));

  // Moving items about; a submenu inside itself is refused.
  const auto more = items[2][0];
  EXPECT_EQ(call("menu|remove", {{"rid", menu}, {"kind", "Menu"}, {"item", {more, "Submenu"}}}), "null");
  EXPECT_EQ(call("menu|remove", {{"rid", menu}, {"kind", "Menu"}, {"item", {more, "Submenu"}}}),
            "<the item is not in this menu>");
  EXPECT_EQ(call("menu|prepend", {{"rid", menu}, {"kind", "Menu"}, {"items", {{more, "Submenu"}}}}), "null");
  EXPECT_EQ(call("menu|append", {{"rid", more}, {"kind", "Submenu"}, {"items", {{more, "Submenu"}}}}),
            "<a submenu cannot be put inside itself>");
  EXPECT_EQ(call("menu|insert", {{"rid", menu}, {"kind", "Menu"}, {"items", {{{"text", "Late"}}}}, {"position", 9}}),
            "<position 9 is past the end of the menu (5 items)>");
  EXPECT_EQ(call("menu|insert", {{"rid", menu}, {"kind", "Menu"}, {"items", {{{"text", "Second"}}}}, {"position", 1}}),
            "null");
  EXPECT_EQ(call("menu|append", {{"rid", menu}, {"kind", "Menu"}, {"items", {{menu, "Menu"}}}}),
            "<a menu cannot be an item of another menu>");
  const Json removed = value("menu|remove_at", {{"rid", menu}, {"kind", "Menu"}, {"position", 0}});
  EXPECT_EQ(removed[2], "Submenu");
  EXPECT_EQ(call("menu|remove_at", {{"rid", menu}, {"kind", "Menu"}, {"position", 7}}), "null");
  EXPECT_EQ(call("menu|text", {{"rid", removed[0]}, {"kind", "Submenu"}}), R"("More")");

  EXPECT_EQ(call("menu|set_as_window_menu", {{"rid", menu}}), "null");
  EXPECT_EQ(drawn(0), "Second,Open…!,[ ]Wrap,Picture*,Native");
  EXPECT_EQ(call("menu|set_icon", {{"rid", items[3][0]}, {"kind", "Icon"}, {"icon", nullptr}}), "null");
  EXPECT_EQ(call("menu|prepend", {{"rid", menu}, {"kind", "Menu"}, {"items", Json::array({Json::array({removed[0], "Submenu"})})}}), "null");
  EXPECT_EQ(drawn(0), "More(-,Copy it),Second,Open…!,[ ]Wrap,Picture,Native");
}

TEST_F(MenuCommands, ChosenItemsReachTheirChannelsAndWindowsShowMenus) {
  const auto menu = make("Menu", Json::parse(R"({"items": [
      {"id": "save", "text": "Save", "handler": "__CHANNEL__:41"},
      {"id": "auto", "text": "Auto", "checked": false, "handler": "__CHANNEL__:42"}]})"));
  const auto quit = make("MenuItem", {{"id", "quit"}, {"text", "Quit"}}, 43);
  EXPECT_EQ(call("menu|append", {{"rid", menu}, {"kind", "Menu"}, {"items", {{quit, "MenuItem"}}}}), "null");

  // The application menu shows on every window without one of its own; a window menu replaces it
  // there and answers what was there before.
  const auto other = make("Menu", {{"items", {{{"text", "Other"}}}}});
  EXPECT_EQ(call("menu|set_as_window_menu", {{"rid", other}, {"window", "indicator"}}), "null");
  EXPECT_EQ(call("menu|set_as_app_menu", {{"rid", menu}}), "null");
  EXPECT_EQ(drawn(0), "Save,[ ]Auto,Quit");
  EXPECT_EQ(drawn(1), "Other");
  const Json before = value("menu|set_as_app_menu", {{"rid", other}});
  EXPECT_EQ(before[0].is_number() && !before[0].is_null(), true);
  EXPECT_EQ(call("menu|items", {{"rid", before[0]}, {"kind", "Menu"}}).find("save") != std::string::npos, true);
  EXPECT_EQ(call("menu|set_as_window_menu", {{"rid", menu}, {"window", "nowhere"}}), "<window not found>");

  // A context menu where the page asked, in logical pixels whichever it gave.
  EXPECT_EQ(call("menu|popup", {{"rid", menu}, {"kind", "Menu"}, {"at", {{"Physical", {{"x", 40}, {"y", 20}}}}}}),
            "null");
  EXPECT_EQ(call("menu|popup", {{"rid", menu}, {"kind", "Menu"}, {"at", nullptr}}), "null");
  auto state = HeadlessPlatform::snapshot(*windows_[0]);
  ASSERT_EQ(state.popups.size(), 2u);
  EXPECT_EQ(state.popups[0], (LogicalPosition{20, 10}));
  EXPECT_EQ(state.popups[1], std::nullopt);

  HeadlessPlatform::user_choose_menu_item(*windows_[0], "auto");  // in the context menu
  HeadlessPlatform::user_choose_menu_item(*windows_[0], "quit");  // in the menu bar
  HeadlessPlatform::user_choose_menu_item(*windows_[0], "save");
  ASSERT_TRUE(eventually([&] { return pages_.messages().size() == 3; })) << pages_.messages().size();
  EXPECT_EQ(pages_.messages(), (std::vector<std::string>{R"(42:"auto")", R"(43:"quit")", R"(41:"save")"}));
  const Json items = value("menu|items", {{"rid", menu}, {"kind", "Menu"}});
  EXPECT_EQ(call("menu|is_checked", {{"rid", items[1][0]}}), "true");

  // Every menu event reaches the application's handlers too.
  std::vector<std::string> seen;
  menus(*app_).on_menu_event([&seen](App&, const std::string& id) { seen.push_back(id); });
  menus(*app_).dispatch("save");
  EXPECT_EQ(seen, std::vector<std::string>{"save"});

  const Json made = value("menu|create_default");
  const Json top = value("menu|items", {{"rid", made[0]}, {"kind", "Menu"}});
  std::vector<std::string> names;
  for (const auto& entry : top) names.push_back(value("menu|text", {{"rid", entry[0]}, {"kind", "Submenu"}}));
  EXPECT_EQ(names, (std::vector<std::string>{"Edit", "Window", "Help"}));
}

TEST_F(MenuCommands, PagesMakeAndRemoveTheirTraysAndLeaveTheProgramsAlone) {
  TrayConfig own;
  own.id = "program-tray";
  own.tooltip = "Program";
  menus(*app_).create_tray(own);

  const auto menu = make("Menu", {{"items", {{{"id", "a"}, {"text", "A"}}}}});
  const Json made = value("tray|new", {{"options", {{"id", "page"},
                                                    {"menu", {menu, "Menu"}},
                                                    {"icon", {{"rgba", {0, 0, 0, 255}}, {"width", 1}, {"height", 1}}},
                                                    {"tooltip", "Hello"}}},
                                       {"handler", "__CHANNEL__:7"}});
  ASSERT_EQ(made[1], "page");
  const auto rid = made[0].get<std::uint32_t>();
  EXPECT_EQ(call("tray|new", {{"options", {{"id", "page"}}}, {"handler", "__CHANNEL__:8"}}),
            "<a tray icon with the id page already exists>");
  auto tray = menus(*app_).tray_by_id("page");
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(tray->config().tooltip, "Hello");
  EXPECT_EQ(tray->config().icon->rgba, (std::vector<std::uint8_t>{0, 0, 0, 255}));
  EXPECT_EQ(texts(*tray->menu()), "A");

  EXPECT_EQ(call("tray|set_title", {{"rid", rid}, {"title", "42"}}), "null");
  EXPECT_EQ(call("tray|set_visible", {{"rid", rid}, {"visible", false}}), "null");
  EXPECT_EQ(call("tray|set_icon", {{"rid", rid}, {"icon", nullptr}}), "null");
  EXPECT_EQ(call("tray|set_icon_as_template", {{"rid", rid}, {"asTemplate", true}}), "null");
  EXPECT_EQ(call("tray|set_menu", {{"rid", rid}, {"menu", nullptr}}), "null");  // keeps its menu
  EXPECT_EQ(call("menu|append", {{"rid", menu}, {"kind", "Menu"}, {"items", {{{"text", "B"}}}}}), "null");
  const TrayConfig now = tray->config();
  EXPECT_EQ(now.title, "42");
  EXPECT_FALSE(now.visible);
  EXPECT_FALSE(now.icon);
  EXPECT_TRUE(now.icon_is_template);
  EXPECT_EQ(texts(*now.menu), "A,B");

  // The program's tray: reachable, never taken away by a page.
  const Json program = value("tray|get_by_id", {{"id", "program-tray"}});
  EXPECT_EQ(call("tray|set_tooltip", {{"rid", program}, {"tooltip", "Changed"}}), "null");
  EXPECT_EQ(call("tray|remove_by_id", {{"id", "program-tray"}}), "null");
  EXPECT_EQ(call("resources|close", {{"rid", program}}), "null");
  ASSERT_NE(menus(*app_).tray_by_id("program-tray"), nullptr);
  EXPECT_EQ(menus(*app_).tray_by_id("program-tray")->config().tooltip, "Changed");
  EXPECT_EQ(call("tray|get_by_id", {{"id", "none"}}), "null");

  // A page's tray goes when the page closes it, removes it, or goes itself.
  EXPECT_EQ(call("resources|close", {{"rid", rid}}), "null");
  EXPECT_EQ(menus(*app_).tray_by_id("page"), nullptr);
  value("tray|new", {{"options", {{"id", "second"}}}, {"handler", "__CHANNEL__:9"}});
  EXPECT_EQ(call("tray|remove_by_id", {{"id", "second"}}), "null");
  EXPECT_EQ(menus(*app_).tray_by_id("second"), nullptr);
  const Json third = value("tray|new", {{"options", Json::object()}, {"handler", "__CHANNEL__:10"}});
  ASSERT_NE(menus(*app_).tray_by_id(third[1].get<std::string>()), nullptr);
  app_->forget_page("main");
  EXPECT_EQ(menus(*app_).tray_by_id(third[1].get<std::string>()), nullptr);
  EXPECT_NE(menus(*app_).tray_by_id("program-tray"), nullptr);
}

TEST_F(MenuCommands, ImagesFromRgbaPngAndIco) {
  const Json rgba = value("image|new", {{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 2}, {"height", 1}});
  EXPECT_EQ(call("image|size", {{"rid", rgba}}), R"({"width":2,"height":1})");
  EXPECT_EQ(call("image|rgba", {{"rid", rgba}}), "[1,2,3,4,5,6,7,8]");
  EXPECT_EQ(call("image|new", {{"rgba", {1, 2, 3}}, {"width", 2}, {"height", 1}}),
            "<the RGBA data of a 2x1 image must be 8 bytes, not 3>");

  for (const char* format : {"png", "ico"}) {
    const Json image = value("image|from_bytes", {{"bytes", encoded(format)}});
    EXPECT_EQ(call("image|size", {{"rid", image}}), R"({"width":2,"height":1})") << format;
    EXPECT_EQ(call("image|rgba", {{"rid", image}}), "[255,0,0,255,0,0,255,128]") << format;
  }
  EXPECT_TRUE(call("image|from_bytes", {{"bytes", encoded("bmp")}}).starts_with("<unsupported image format bmp"));
  EXPECT_TRUE(call("image|from_bytes", {{"bytes", {1, 2, 3}}}).starts_with("<"));

  const stdfs::path file = stdfs::temp_directory_path() / ("dk-image-" + std::to_string(::getpid()) + ".png");
  const auto png = encoded("png");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  const Json from_file = value("image|from_path", {{"path", file.string()}});
  EXPECT_EQ(call("image|size", {{"rid", from_file}}), R"({"width":2,"height":1})");
  stdfs::remove(file);
  EXPECT_EQ(call("image|from_path", {{"path", file.string()}}),
            "<failed to read the image " + file.string() + ": No such file or directory>");

  // Another page cannot reach this page's image; a closed one is gone.
  EXPECT_EQ(call("image|size", {{"rid", rgba}}, "indicator"), "<bad resource id " + rgba.dump() + ">");
  EXPECT_EQ(call("resources|close", {{"rid", rgba}}), "null");
  EXPECT_EQ(call("image|size", {{"rid", rgba}}), "<bad resource id " + rgba.dump() + ">");
}

}  // namespace
}  // namespace dk::framework::menu
