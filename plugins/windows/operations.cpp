#include "plugins/windows/windows.hpp"

#include <uuid/uuid.h>

#include <algorithm>
#include <filesystem>

#include "framework/window_host.hpp"
#include "framework/window_state.hpp"
#include "libs/tracing-config/debug.hpp"
#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::windows");

namespace dk::windows {

using framework::App;
using framework::LogicalPosition;
using framework::LogicalSize;
using framework::Window;
using framework::WindowError;

namespace {

constexpr double kIndicatorWidth = 280;
constexpr double kIndicatorHeight = 34;
constexpr double kIndicatorBottomGap = 70;
constexpr std::uint32_t kSavedKinds = framework::kStateSize | framework::kStatePosition;

std::string new_uuid() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  char text[37];
  uuid_unparse_lower(uuid, text);
  return text;
}

// Runs a window operation, turning the window layer's failures into the plugin's error.
template <class F>
auto framework_call(F fn) -> Result<decltype(fn())> {
  try {
    if constexpr (std::is_void_v<decltype(fn())>) {
      fn();
      return {};
    } else {
      return fn();
    }
  } catch (const WindowError& e) {
    return std::unexpected(Error::framework(e.what()));
  }
}

Result<framework::WindowManager*> manager(App& app) {
  return framework_call([&] { return &framework::window_manager(app); });
}

Result<std::shared_ptr<Window>> find(App& app, TolmaraWindow window) {
  const auto windows = manager(app);
  if (!windows) return std::unexpected(windows.error());
  return (*windows)->get(label_of(window));
}

Result<framework::Monitor> monitor_of(Window& w) {
  const auto monitor = framework_call([&] { return w.current_monitor(); });
  if (!monitor) return std::unexpected(monitor.error());
  if (!*monitor) return std::unexpected(Error::monitor_not_found());
  return **monitor;
}

framework::WindowConfig config_for(TolmaraWindow window, const std::optional<std::string>& query) {
  const WindowSpec& spec = spec_of(window);
  framework::WindowConfig config;
  config.label = spec.label;
  config.title = spec.title;
  config.url = std::string(spec.page);
  if (query) config.url += "?" + *query;  // exactly as passed
  config.inner_size = spec.size;
  if (window == TolmaraWindow::Main) {
    config.title_bar_style = framework::TitleBarStyle::Overlay;
    config.hidden_title = true;
    config.traffic_light_position = LogicalPosition{12, 20};
  } else {
    config.transparent = true;
    config.decorations = false;
    config.always_on_top = true;
    config.focused = false;
  }
  return config;
}

// The settings of a newly created window (main thread, right after its creation).
Result<void> configure(App& app, TolmaraWindow window, Window& w) {
  const WindowSpec& spec = spec_of(window);
  if (window == TolmaraWindow::Indicator) {
    w.set_resizable(false);
    w.set_size(spec.size);
    w.set_min_size(spec.min_size);
    w.set_decorations(false);
    w.set_shadow(false);
    w.set_always_on_top(true);
    w.set_skip_taskbar(true);
  } else {
    w.set_size(spec.size);
    w.set_min_size(spec.min_size);
    if (auto restored = window_restore_state(app, TolmaraWindow::Main); !restored) return restored;
    w.center();  // after the restore: a saved position never survives, a saved size does
  }
  return {};
}

Result<void> place_indicator(Window& w) {
  const auto monitor = monitor_of(w);
  if (!monitor) return std::unexpected(monitor.error());
  const auto scale = framework_call([&] { return w.scale_factor(); });
  if (!scale) return std::unexpected(scale.error());
  return framework_call([&] { w.set_position(indicator_position(*monitor, *scale)); });
}

}  // namespace

WindowState WindowState::make_default() { return WindowState{new_uuid(), false, false}; }

const WindowSpec& spec_of(TolmaraWindow window) {
  static const WindowSpec kMain{"main", "/app/new", "Dorrinkale", {1100, 700}, {1000, 700}};
  static const WindowSpec kIndicator{"indicator", "/indicator", "Dorrinkale",
                                     {kIndicatorWidth, kIndicatorHeight}, {kIndicatorWidth, kIndicatorHeight}};
  return window == TolmaraWindow::Main ? kMain : kIndicator;
}

LogicalPosition indicator_position(const framework::Monitor& monitor, double scale) {
  const double width = monitor.size.width / scale;
  const double height = monitor.size.height / scale;
  // On the monitor the indicator is on: its origin counts, so a second monitor keeps it on screen.
  return {monitor.position.x / scale + (width - kIndicatorWidth) / 2,
          monitor.position.y / scale + height - kIndicatorHeight - kIndicatorBottomGap};
}

LogicalPosition known_position(const framework::Monitor& monitor, double scale, framework::PhysicalSize outer,
                               KnownPosition pos) {
  const double W = monitor.size.width / scale, H = monitor.size.height / scale;
  const double w = outer.width / scale, h = outer.height / scale;
  double x0 = W / 2 - w / 2;
  if (pos == KnownPosition::LeftHalf) x0 = W / 2 - w;
  if (pos == KnownPosition::RightHalf) x0 = W / 2;
  const double y0 = (H - h) / 2;
  // The lower bound first: a window larger than the monitor ends at W - w (negative).
  const double x = std::min(W - w, std::max(x0, 0.0));
  const double y = std::min(H - h, std::max(y0, 0.0));
  return {monitor.position.x / scale + x, monitor.position.y / scale + y};
}

std::string navigated_url(const std::string& current, const std::string& path) {
  std::string origin, fragment;
  const auto scheme_end = current.find("://");
  const auto host_end = scheme_end == std::string::npos ? std::string::npos
                                                         : current.find_first_of("/?#", scheme_end + 3);
  origin = current.substr(0, host_end);
  if (const auto hash = current.find('#', host_end == std::string::npos ? current.size() : host_end);
      hash != std::string::npos)
    fragment = current.substr(hash);
  const auto question = path.find('?');
  std::string new_path = path.substr(0, question);
  if (new_path.empty() || new_path.front() != '/') new_path.insert(0, "/");
  std::string url = origin + new_path;
  if (question != std::string::npos) url += "?" + path.substr(question + 1);
  return url + fragment;
}

Result<std::shared_ptr<Window>> show(App& app, TolmaraWindow window, std::optional<std::string> query) {
  const auto windows = manager(app);
  if (!windows) return std::unexpected(windows.error());
  // Lookup and creation are one step on the main thread: two concurrent shows make one window.
  Result<void> configured;
  const auto created = framework_call([&] {
    return (*windows)->get_or_create(config_for(window, query),
                                     [&](Window& w) { configured = configure(app, window, w); });
  });
  if (!created) return std::unexpected(created.error());
  // A failed setup fails the show; the window stays, set up as far as it got.
  if (!configured) return std::unexpected(configured.error());
  Window& w = *created->window;
  if (window == TolmaraWindow::Indicator) {
    if (auto placed = place_indicator(w); !placed) return std::unexpected(placed.error());
    if (auto shown = framework_call([&] { w.show_inactive(); }); !shown) return std::unexpected(shown.error());
  } else {
    auto shown = framework_call([&] {
      w.set_focus();
      w.show();
    });
    if (!shown) return std::unexpected(shown.error());
    handle_main_window_visibility(app, true);
  }
  return created->window;
}

Result<void> hide(App& app, TolmaraWindow window) {
  const auto w = find(app, window);
  if (!w) return std::unexpected(w.error());
  if (!*w) return {};
  return framework_call([&] { (*w)->hide(); });
}

Result<void> destroy(App& app, TolmaraWindow window) {
  const auto w = find(app, window);
  if (!w) return std::unexpected(w.error());
  if (!*w) return {};
  return framework_call([&] { (*w)->destroy(); });
}

Result<bool> is_visible(App& app, TolmaraWindow window) {
  const auto w = find(app, window);
  if (!w) return std::unexpected(w.error());
  if (!*w) return false;
  return framework_call([&] { return (*w)->is_visible(); });
}

Result<void> position(App& app, TolmaraWindow window, KnownPosition pos) {
  const auto found = find(app, window);
  if (!found) return std::unexpected(found.error());
  const std::shared_ptr<Window>& w = *found;
  if (!w) return {};
  const auto monitor = monitor_of(*w);
  if (!monitor) return std::unexpected(monitor.error());
  const auto outer = framework_call([&] { return w->outer_size(); });
  if (!outer) return std::unexpected(outer.error());
  const auto scale = framework_call([&] { return w->scale_factor(); });
  if (!scale) return std::unexpected(scale.error());
  return framework_call([&] { w->set_position(known_position(*monitor, *scale, *outer, pos)); });
}

Result<void> navigate(App& app, TolmaraWindow window, const std::string& path) {
  const auto found = find(app, window);
  if (!found) return std::unexpected(found.error());
  const std::shared_ptr<Window>& w = *found;
  if (!w) return {};
  const auto current = framework_call([&] { return w->url(); });
  if (!current) return std::unexpected(current.error());
  return framework_call([&] { w->navigate(navigated_url(*current, path)); });
}

Result<void> emit_navigate(App& app, TolmaraWindow window, const std::string& path) {
  const auto w = find(app, window);
  if (!w) return std::unexpected(w.error());
  if (!*w) return {};
  framework::OJson payload = Navigate{path};
  app.emit_to(label_of(window), "plugin:windows:navigate", payload);
  return {};
}

Result<void> change(App& app, TolmaraWindow window, void (Window::*change)()) {
  const auto w = find(app, window);
  if (!w) return std::unexpected(w.error());
  if (!*w) return {};
  return framework_call([&] { ((**w).*change)(); });
}

Result<bool> is_maximized(App& app, TolmaraWindow window) {
  const auto w = find(app, window);
  if (!w) return std::unexpected(w.error());
  if (!*w) return false;
  return framework_call([&] { return (*w)->is_maximized(); });
}

Result<void> set_dock_visibility(App& app, bool visible) {
  const auto windows = manager(app);
  if (!windows) return std::unexpected(windows.error());
  return framework_call([&] {
    (*windows)->set_activation_policy(visible ? framework::ActivationPolicy::Regular
                                              : framework::ActivationPolicy::Accessory);
  });
}

Result<void> window_set_floating(App& app, TolmaraWindow window, bool v) {
  const auto w = find(app, window);
  if (!w) return std::unexpected(w.error());
  if (!*w) return {};
  if (auto set = framework_call([&] { (*w)->set_always_on_top(v); }); !set) return std::unexpected(set.error());
  State& state = app.state<State>();
  std::lock_guard lock(state.mutex);
  auto [it, fresh] = state.windows.try_emplace(window, WindowState::make_default());
  it->second.floating = v;
  return {};
}

bool window_get_floating(App& app, TolmaraWindow window) {
  State& state = app.state<State>();
  std::lock_guard lock(state.mutex);
  auto it = state.windows.find(window);
  return it != state.windows.end() && it->second.floating;
}

Result<void> window_resize_default(App& app, TolmaraWindow window) {
  const auto w = find(app, window);
  if (!w) return std::unexpected(w.error());
  if (!*w) return {};
  return framework_call([&] { (*w)->set_size(spec_of(window).size); });
}

void window_save_state(App& app, TolmaraWindow) {
  framework::WindowManager* windows = nullptr;
  try {
    windows = &framework::window_manager(app);
  } catch (const WindowError& e) {
    DK_WARN("保存窗口状态失败: {}", e.what());
    return;
  }
  // Success is reported only once the file has been written.
  if (auto error = framework::window_state_store(app).save(*windows, kSavedKinds)) {
    DK_WARN("保存窗口状态失败: {}", *error);
    return;
  }
  DK_INFO("窗口状态已保存");
}

Result<void> window_restore_state(App& app, TolmaraWindow window) {
  framework::WindowStateStore& store = framework::window_state_store(app);
  const auto path = framework_call([&] { return store.path(); });
  if (!path) return std::unexpected(path.error());
  DK_INFO("窗口状态文件路径: {}", debug::repr(path->string()));
  // Any failure to read the file's metadata counts as missing.
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::status(*path, ec)) || ec) {
    DK_INFO("窗口状态文件不存在，不恢复窗口状态");
    return {};
  }
  const auto w = find(app, window);
  if (!w) return std::unexpected(w.error());
  if (!*w) return {};
  if (auto error = store.restore(**w, kSavedKinds)) {
    DK_WARN("恢复窗口状态失败: {}", *error);
    return {};
  }
  DK_INFO("窗口状态已恢复");
  return {};
}

void handle_main_window_visibility(App& app, bool visible) {
  State& state = app.state<State>();
  std::lock_guard lock(state.mutex);
  auto [it, fresh] = state.windows.try_emplace(TolmaraWindow::Main, WindowState::make_default());
  WindowState& entry = it->second;
  if (entry.visible == visible) return;
  entry.visible = visible;
  if (visible) entry.id = new_uuid();
  DK_INFO("Window visibility changed: {} - {}", visible ? "show_main_window" : "hide_main_window", entry.id);
}

}  // namespace dk::windows
