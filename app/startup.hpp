// Start-up: the application is built with every plugin in its registration order, the setup hook and
// the window-event hook; the main window is shown; the run loop takes over. Also the callbacks of a
// running program: a second launch and the run loop's events.
//
// Thread safety: `on_second_instance` runs on the single-instance listener's thread, the others on
// the main thread; the window operations they call are safe from any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/main_window.hpp"
#include "framework/app.hpp"

namespace dk::app {

struct StartOptions {
  // Off for driver runs (`--ipc-stdio`), which never hand over to or take from another launch.
  bool single_instance = true;
  MainWindow main_window;
};

// The builder with every plugin registered in order, the setup hook installed and `options` kept.
void prepare(framework::AppBuilder& builder, const StartOptions& options);

// Shows the main window at start-up; a failure is logged at error level and start-up goes on.
void show_main_at_start(framework::App& app, const MainWindow& main);

// A later launch of the program was handed over: its arguments are not used; the main window is
// shown and focused. A failure is logged and the program goes on.
void on_second_instance(framework::App& app, const std::vector<std::string>& args, const std::string& cwd,
                        const MainWindow& main);

enum class RunEvent { Ready, Reopen, ExitRequested, Exit, Other };
// The run loop's events: only a reopen (the desktop asking the running program to show itself) does
// something here, showing the main window; a failure is logged.
void on_run_event(framework::App& app, RunEvent event, const MainWindow& main);

}  // namespace dk::app
