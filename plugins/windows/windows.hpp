// The windows plugin: the program's two windows ("main" and "indicator"), their placement, floating
// state, visibility records and saved geometry, the window-event hook, and eighteen commands.
//
// Every operation may be called from any thread. Window changes are queued to the main thread and
// not waited for; only queries (visibility, size, scale factor, monitor, address) wait.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "framework/app.hpp"
#include "framework/window.hpp"
#include "plugins/windows/types.hpp"

namespace dk::windows {

// The plugin's error: FrameworkError carries the framework's own text; MonitorNotFound displays
// "monitor not found".
class Error : public std::runtime_error {
 public:
  enum class Kind { FrameworkError, MonitorNotFound };
  Error(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  static Error framework(const std::string& text) { return Error(Kind::FrameworkError, text); }
  static Error monitor_not_found() { return Error(Kind::MonitorNotFound, "monitor not found"); }
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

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
std::shared_ptr<framework::Window> show(framework::App& app, TolmaraWindow window,
                                        std::optional<std::string> query = std::nullopt);
void hide(framework::App& app, TolmaraWindow window);
void destroy(framework::App& app, TolmaraWindow window);
bool is_visible(framework::App& app, TolmaraWindow window);
void position(framework::App& app, TolmaraWindow window, KnownPosition pos);
void navigate(framework::App& app, TolmaraWindow window, const std::string& path);
void emit_navigate(framework::App& app, TolmaraWindow window, const std::string& path);

// The extension operations.
void window_set_floating(framework::App& app, TolmaraWindow window, bool v);
bool window_get_floating(framework::App& app, TolmaraWindow window);
void window_resize_default(framework::App& app, TolmaraWindow window);
void window_save_state(framework::App& app, TolmaraWindow window);
void window_restore_state(framework::App& app, TolmaraWindow window);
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
// The eighteen commands and four events as the typed-binding generator receives them.
framework::OJson command_list();
framework::OJson event_list();

}  // namespace dk::windows
