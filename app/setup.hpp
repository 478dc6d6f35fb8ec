// The setup hook: runs once on the main thread when the run loop starts, after every plugin is
// initialised and the main window has been shown. In order: the "logs" folder in the application data
// directory, logging, the start banner, the deep-link listener, the tray icon and the application
// menu. Any failure stops the process.
#pragma once

#include <string>

#include "app/main_window.hpp"
#include "framework/app.hpp"

namespace dk::app {

inline constexpr std::string_view kStartBanner =
    "\n\n********** Dorrinkale application started **********\n\n";

void setup_app(framework::App& app, const MainWindow& main);

// Ends the process after a failure start-up cannot go on from: the text goes to the log (when there
// is one) and to standard error, and the exit code is 1.
[[noreturn]] void stop_process(const std::string& text);

}  // namespace dk::app
