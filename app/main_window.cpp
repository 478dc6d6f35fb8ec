#include "app/main_window.hpp"

#include <stdexcept>

#include "framework/window_host.hpp"
#include "libs/tracing-config/debug.hpp"
#include "libs/tracing-config/log.hpp"
#include "plugins/windows/windows.hpp"

DK_LOG_TARGET("dorrinkale::startup");

namespace dk::app {

namespace {

// The shell's callers catch what the window operations fail with.
template <class T>
void throw_on_error(const windows::Result<T>& result) {
  if (!result) throw std::runtime_error(result.error().to_string());
}

}  // namespace

MainWindow windows_plugin_main_window() {
  using windows::TolmaraWindow;
  return {
      [](framework::App& app) { throw_on_error(windows::show(app, TolmaraWindow::Main)); },
      [](framework::App& app, const std::string& route) {
        throw_on_error(windows::navigate(app, TolmaraWindow::Main, route));
        if (log::enabled(log::Level::Debug, dk_log_target_)) {
          if (auto w = framework::window_manager(app).get("main"))
            DK_DEBUG("main window navigated to {}", debug::repr(w->url()));
        }
      },
  };
}

}  // namespace dk::app
