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

framework::WindowManager& manager(App& app) {
  try {
    return framework::window_manager(app);
  } catch (const WindowError& e) {
    throw Error::framework(e.what());
  }
}

std::shared_ptr<Window> find(App& app, TolmaraWindow window) { return manager(app).get(label_of(window)); }

// Runs a window operation, turning the framework's failures into the plugin's error.
template <class F>
auto framework_call(F fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const WindowError& e) {
    throw Error::framework(e.what());
  }
}

framework::Monitor monitor_of(Window& w) {
  auto monitor = framework_call([&] { return w.current_monitor(); });
  if (!monitor) throw Error::monitor_not_found();
  return *monitor;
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
void configure(App& app, TolmaraWindow window, Window& w) {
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
    window_restore_state(app, TolmaraWindow::Main);
    w.center();  // after the restore: a saved position never survives, a saved size does
  }
}

void place_indicator(Window& w) {
  const framework::Monitor monitor = monitor_of(w);
  const double scale = framework_call([&] { return w.scale_factor(); });
  framework_call([&] { w.set_position(indicator_position(monitor, scale)); });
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

std::shared_ptr<Window> show(App& app, TolmaraWindow window, std::optional<std::string> query) {
  framework::WindowManager& windows = manager(app);
  // Lookup and creation are one step on the main thread: two concurrent shows make one window.
  auto created = framework_call([&] {
    return windows.get_or_create(config_for(window, query), [&](Window& w) { configure(app, window, w); });
  });
  Window& w = *created.window;
  if (window == TolmaraWindow::Indicator) {
    place_indicator(w);
    framework_call([&] { w.show_inactive(); });
  } else {
    framework_call([&] {
      w.set_focus();
      w.show();
    });
    handle_main_window_visibility(app, true);
  }
  return created.window;
}

void hide(App& app, TolmaraWindow window) {
  if (auto w = find(app, window)) framework_call([&] { w->hide(); });
}

void destroy(App& app, TolmaraWindow window) {
  if (auto w = find(app, window)) framework_call([&] { w->destroy(); });
}

bool is_visible(App& app, TolmaraWindow window) {
  auto w = find(app, window);
  return w && framework_call([&] { return w->is_visible(); });
}

void position(App& app, TolmaraWindow window, KnownPosition pos) {
  auto w = find(app, window);
  if (!w) return;
  const framework::Monitor monitor = monitor_of(*w);
  const auto outer = framework_call([&] { return w->outer_size(); });
  const double scale = framework_call([&] { return w->scale_factor(); });
  framework_call([&] { w->set_position(known_position(monitor, scale, outer, pos)); });
}

void navigate(App& app, TolmaraWindow window, const std::string& path) {
  auto w = find(app, window);
  if (!w) return;
  const std::string current = framework_call([&] { return w->url(); });
  framework_call([&] { w->navigate(navigated_url(current, path)); });
}

void emit_navigate(App& app, TolmaraWindow window, const std::string& path) {
  if (!find(app, window)) return;
  framework::OJson payload = Navigate{path};
  app.emit_to(label_of(window), "plugin:windows:navigate", payload);
}

void window_set_floating(App& app, TolmaraWindow window, bool v) {
  auto w = find(app, window);
  if (!w) return;
  framework_call([&] { w->set_always_on_top(v); });
  State& state = app.state<State>();
  std::lock_guard lock(state.mutex);
  auto [it, fresh] = state.windows.try_emplace(window, WindowState::make_default());
  it->second.floating = v;
}

bool window_get_floating(App& app, TolmaraWindow window) {
  State& state = app.state<State>();
  std::lock_guard lock(state.mutex);
  auto it = state.windows.find(window);
  return it != state.windows.end() && it->second.floating;
}

void window_resize_default(App& app, TolmaraWindow window) {
  if (auto w = find(app, window)) framework_call([&] { w->set_size(spec_of(window).size); });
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

void window_restore_state(App& app, TolmaraWindow window) {
  framework::WindowStateStore& store = framework::window_state_store(app);
  const std::filesystem::path path = framework_call([&] { return store.path(); });
  DK_INFO("窗口状态文件路径: {}", debug::repr(path.string()));
  // Any failure to read the file's metadata counts as missing.
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::status(path, ec)) || ec) {
    DK_INFO("窗口状态文件不存在，不恢复窗口状态");
    return;
  }
  auto w = find(app, window);
  if (!w) return;
  if (auto error = store.restore(*w, kSavedKinds)) {
    DK_WARN("恢复窗口状态失败: {}", *error);
    return;
  }
  DK_INFO("窗口状态已恢复");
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
