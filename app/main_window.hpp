// The two things the shell does to the main window: show it (creating it when needed, then focusing
// it) and send its page to another route. Both throw on failure. The program's own operations come
// from the windows plugin; tests put their own in place.
#pragma once

#include <functional>
#include <string>

#include "framework/app.hpp"

namespace dk::app {

struct MainWindow {
  std::function<void(framework::App&)> show;
  std::function<void(framework::App&, const std::string& route)> navigate;
};

// The windows plugin's operations on the main window.
MainWindow windows_plugin_main_window();

}  // namespace dk::app
