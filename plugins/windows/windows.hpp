// The windows plugin: the program's two windows ("main" and "indicator"), their placement, floating
// state, visibility records and saved geometry, the window-event hook, and eighteen commands.
//
// Every operation may be called from any thread. Window changes are queued to the main thread and
// not waited for; only queries (visibility, size, scale factor, monitor, address) wait.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/window.hpp"
#include "plugins/windows/error.hpp"
#include "plugins/windows/types.hpp"

namespace dk::windows {

struct WindowState {
  std::string id;  // UUID v4 of the current visible period
  bool floating = false;
  bool visible = false;
  static WindowState make_default();
};

// The plugin's managed state.
struct State {
  std::mutex mutex;
  std::map<TolmaraWindow, WindowState> windows;
};

struct WindowSpec {
  std::string_view label, page, title;
  framework::LogicalSize size, min_size;
};
const WindowSpec& spec_of(TolmaraWindow window);

// Window operations. A missing window is success for all but `show`, which creates it.
Result<std::shared_ptr<framework::Window>> show(framework::App& app, TolmaraWindow window,
                                                std::optional<std::string> query = std::nullopt);
Result<void> hide(framework::App& app, TolmaraWindow window);
Result<void> destroy(framework::App& app, TolmaraWindow window);
Result<bool> is_visible(framework::App& app, TolmaraWindow window);
Result<void> position(framework::App& app, TolmaraWindow window, KnownPosition pos);
Result<void> navigate(framework::App& app, TolmaraWindow window, const std::string& path);
Result<void> emit_navigate(framework::App& app, TolmaraWindow window, const std::string& path);
// Queues `change` (minimize, maximize, unmaximize, close) for the window.
Result<void> change(framework::App& app, TolmaraWindow window, void (framework::Window::*change)());
Result<bool> is_maximized(framework::App& app, TolmaraWindow window);
// Whether the program's windows show in the taskbar.
Result<void> set_dock_visibility(framework::App& app, bool visible);

// The extension operations. Saving reports its failures in the log only.
Result<void> window_set_floating(framework::App& app, TolmaraWindow window, bool v);
bool window_get_floating(framework::App& app, TolmaraWindow window);
Result<void> window_resize_default(framework::App& app, TolmaraWindow window);
void window_save_state(framework::App& app, TolmaraWindow window);
Result<void> window_restore_state(framework::App& app, TolmaraWindow window);
void handle_main_window_visibility(framework::App& app, bool visible);

// Placement arithmetic, in logical pixels, for a monitor given in physical pixels.
framework::LogicalPosition indicator_position(const framework::Monitor& monitor, double scale);
framework::LogicalPosition known_position(const framework::Monitor& monitor, double scale,
                                          framework::PhysicalSize outer, KnownPosition pos);
// The address `navigate` loads: `path` split at its first "?" into path and query; scheme, host
// and fragment of `current` stay.
std::string navigated_url(const std::string& current, const std::string& path);

// The window-event hook (main thread).
framework::EventPolicy on_window_event(framework::App& app, framework::Window& window,
                                       const framework::WindowEvent& event);
// Installs `on_window_event` on the application's window layer.
void install_window_event_hook(framework::App& app);

// The plugin, ready to be registered.
framework::Plugin init();
// The eighteen commands, the six named types and the four events as the typed-binding generator
// receives them.
framework::OJson make_bindings_builder();

}  // namespace dk::windows
