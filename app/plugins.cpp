#include "app/plugins.hpp"

#include "framework/autostart.hpp"
#include "framework/deep_link.hpp"
#include "framework/plugins/app/app.hpp"
#include "framework/plugins/clipboard_manager/clipboard_manager.hpp"
#include "framework/plugins/dialog/dialog.hpp"
#include "framework/plugins/fs/fs.hpp"
#include "framework/plugins/global_shortcut/global_shortcut.hpp"
#include "framework/plugins/http/http.hpp"
#include "framework/plugins/image/image.hpp"
#include "framework/plugins/menu/menu.hpp"
#include "framework/plugins/opener/opener.hpp"
#include "framework/plugins/os/os.hpp"
#include "framework/plugins/path/path.hpp"
#include "framework/plugins/process/process.hpp"
#include "framework/plugins/resources/resources.hpp"
#include "framework/plugins/shell/shell.hpp"
#include "framework/plugins/store/store.hpp"
#include "framework/plugins/tray/tray.hpp"
#include "framework/plugins/updater/updater.hpp"
#include "framework/plugins/webview/webview.hpp"
#include "framework/plugins/window/window.hpp"
#include "framework/prevent_default.hpp"
#include "framework/single_instance.hpp"
#include "framework/window_state_plugin.hpp"
#include "plugins/credentials/credentials.hpp"
#include "plugins/helloworld/helloworld.hpp"
#include "plugins/keyhook/keyhook.hpp"
#include "plugins/listener/listener.hpp"
#include "plugins/misc/misc.hpp"
#include "plugins/permissions/permissions.hpp"
#include "plugins/textinject/textinject.hpp"
#include "plugins/transcriber/transcriber.hpp"
#include "plugins/trayv2/trayv2.hpp"
#include "plugins/windows/windows.hpp"

namespace dk::app {

std::vector<framework::Plugin> make_plugins(const StartOptions& options) {
  namespace fw = framework;
  const MainWindow main = options.main_window;
  const auto launch = fw::single_instance::this_launch();
  std::vector<fw::Plugin> plugins;
  plugins.push_back(fw::single_instance::init(
      [main](fw::App& app, const std::vector<std::string>& args, const std::string& cwd) {
        on_second_instance(app, args, cwd, main);
      },
      {.enabled = options.single_instance, .dir = {}}));
  // The framework's core plugins, set up before the program's own as the framework does.
  plugins.push_back(fw::path::init());
  plugins.push_back(fw::window::init());
  plugins.push_back(fw::webview::init());
  plugins.push_back(fw::app::init());
  plugins.push_back(fw::image::init());
  plugins.push_back(fw::resources::init());
  plugins.push_back(fw::menu::init());
  plugins.push_back(fw::tray::init());
  plugins.push_back(listener::init());
  plugins.push_back(misc::init());
  plugins.push_back(keyhook::init());
  plugins.push_back(permissions::init());
  plugins.push_back(textinject::init());
  plugins.push_back(transcriber::init());
  plugins.push_back(credentials::init());
  plugins.push_back(helloworld::init());
  plugins.push_back(trayv2::init({.show_main = main.show, .open_url = trayv2::open_with_system}));
  plugins.push_back(fw::dialog::init());
  plugins.push_back(fw::store::init());
  plugins.push_back(fw::os::init());
  plugins.push_back(fw::fs::init());
  plugins.push_back(fw::opener::init());
  plugins.push_back(fw::updater::init());
  plugins.push_back(fw::window_state::init());
  plugins.push_back(fw::deep_link::init(launch.args));
  plugins.push_back(fw::clipboard_manager::init());
  plugins.push_back(fw::shell::init());
  plugins.push_back(fw::http::init());
  plugins.push_back(windows::init());
  plugins.push_back(fw::process::init());
  // No shortcut and no handler of the program's own: pages register theirs.
  plugins.push_back(fw::global_shortcut::init());
  plugins.push_back(fw::autostart::init());
  plugins.push_back(fw::prevent_default::init());
  return plugins;
}

void register_plugins(framework::AppBuilder& builder, const StartOptions& options) {
  for (auto& plugin : make_plugins(options)) builder.plugin(std::move(plugin));
}

}  // namespace dk::app
