// The window-event hook: the main window's close button hides it, resizes of the main window are
// reported to the interface, and a destroyed window's record is dropped.
#include "framework/window_host.hpp"
#include "libs/tracing-config/log.hpp"
#include "plugins/windows/windows.hpp"

DK_LOG_TARGET("dorrinkale::windows");

namespace dk::windows {

using framework::EventPolicy;
using framework::WindowEventType;

namespace {

bool ask(const std::function<bool()>& query) {
  try {
    return query();
  } catch (const std::exception&) {
    return false;  // a failed query counts as false
  }
}

void on_resized(framework::App& app, framework::Window& window) {
  if (window.label() != label_of(TolmaraWindow::Main)) return;
  const WindowStateChanged payload{TolmaraWindow::Main, ask([&] { return window.is_maximized(); }),
                                   ask([&] { return window.is_fullscreen(); }),
                                   ask([&] { return window.is_minimized(); })};
  try {
    app.emit_plugin_event("windows", "window-state-changed", framework::OJson(payload));
  } catch (const std::exception& e) {
    DK_WARN("发送窗口状态变化事件失败: {}", e.what());
  }
}

EventPolicy on_close_requested(framework::App& app, framework::Window& window) {
  const auto kind = window_from_label(window.label());
  if (!kind) {
    DK_WARN("window_parse_error: VariantNotFound");
    return EventPolicy::Allow;
  }
  if (*kind != TolmaraWindow::Main) return EventPolicy::Allow;
  DK_INFO("window_close_requested");
  window_save_state(app, TolmaraWindow::Main);
  try {
    window.hide();
  } catch (const std::exception&) {
    return EventPolicy::Allow;  // hiding failed: the close goes ahead
  }
  handle_main_window_visibility(app, false);
  return EventPolicy::Prevent;
}

void on_destroyed(framework::App& app, framework::Window& window) {
  const auto kind = window_from_label(window.label());
  if (!kind) {
    DK_WARN("window_parse_error: VariantNotFound");
    return;
  }
  {
    State& state = app.state<State>();
    std::lock_guard lock(state.mutex);
    state.windows.erase(*kind);
  }
  try {
    app.emit_plugin_event("windows", "window-destroyed", framework::OJson(WindowDestroyed{*kind}));
  } catch (const std::exception&) {
  }
  handle_main_window_visibility(app, false);
}

}  // namespace

EventPolicy on_window_event(framework::App& app, framework::Window& window, const framework::WindowEvent& event) {
  switch (event.type) {
    case WindowEventType::Resized:
      on_resized(app, window);
      return EventPolicy::Allow;
    case WindowEventType::CloseRequested:
      return on_close_requested(app, window);
    case WindowEventType::Destroyed:
      on_destroyed(app, window);
      return EventPolicy::Allow;
    default:
      return EventPolicy::Allow;
  }
}

void install_window_event_hook(framework::App& app) {
  framework::window_manager(app).set_event_hook(
      [&app](framework::Window& window, const framework::WindowEvent& event) {
        return on_window_event(app, window, event);
      });
}

}  // namespace dk::windows
