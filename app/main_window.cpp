#include "app/main_window.hpp"

#include "framework/window_host.hpp"
#include "libs/tracing-config/debug.hpp"
#include "libs/tracing-config/log.hpp"
#include "plugins/windows/windows.hpp"

DK_LOG_TARGET("dorrinkale::startup");

namespace dk::app {

MainWindow windows_plugin_main_window() {
  using windows::TolmaraWindow;
  return {
      [](framework::App& app) { windows::show(app, TolmaraWindow::Main); },
      [](framework::App& app, const std::string& route) {
        windows::navigate(app, TolmaraWindow::Main, route);
        if (log::enabled(log::Level::Debug, dk_log_target_)) {
          if (auto w = framework::window_manager(app).get("main"))
            DK_DEBUG("main window navigated to {}", debug::repr(w->url()));
        }
      },
  };
}

}  // namespace dk::app
