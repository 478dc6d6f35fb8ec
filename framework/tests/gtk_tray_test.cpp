// The tray's GTK backend on a private X display and session bus (run through with_xvfb.sh and
// dbus-run-session): its menu is replaced whenever the interface's language changes, and the tray
// goes at exit. A GTK assertion on the way fails the test through its output.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "framework/gtk.tray.hpp"

namespace dk::framework {
namespace {

void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

std::shared_ptr<Menu> menu_in(const std::string& language) {
  auto more = std::make_shared<Menu>(std::vector{MenuEntry::item("about", "About " + language)});
  return std::make_shared<Menu>(std::vector{MenuEntry::item("open", "Open " + language, true, "CmdOrCtrl+O"),
                                            MenuEntry::separator(), MenuEntry::sub("more", "More", more),
                                            MenuEntry::predefined("Quit", "CmdOrCtrl+Q")});
}

TEST(GtkTray, MenusAreReplacedAndTheTrayGoes) {
  int argc = 0;
  char** argv = nullptr;
  if (!gtk_init_check(&argc, &argv)) GTEST_SKIP() << "no display";
  const auto dir = std::filesystem::temp_directory_path() / ("dk-gtk-tray-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  auto backend = make_gtk_tray_backend(dir);
  TrayConfig config;
  config.id = "dk-test-tray";
  config.icon = Image{1, 1, {0, 0, 0, 255}};
  config.tooltip = "Dorrinkale";
  config.menu = menu_in("en");
  auto tray = backend->create(config, [](const std::string&) {});
  pump();
  for (const char* language : {"zh", "tw", "ja", "en"}) {
    tray->set_menu(*menu_in(language));
    pump();
  }
  tray.reset();
  pump();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dk::framework
