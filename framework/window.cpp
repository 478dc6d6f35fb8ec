#include "framework/window.hpp"

#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::window");

namespace dk::framework {

Window::Window(WindowManager& manager, WindowConfig config) : manager_(manager), config_(std::move(config)) {}

void Window::change(std::function<void(WindowBackend&)> fn) {
  auto run = [self = shared_from_this(), fn = std::move(fn)] {
    if (self->backend_) fn(*self->backend_);
  };
  if (manager_.on_main_thread()) {
    run();
  } else {
    manager_.post(std::move(run));
  }
}

void Window::show() {
  change([focus = config_.focused](WindowBackend& b) { b.show(focus); });
}
void Window::show_inactive() {
  change([](WindowBackend& b) { b.show(false); });
}
void Window::hide() {
  change([](WindowBackend& b) { b.hide(); });
}
void Window::close() {
  change([self = shared_from_this()](WindowBackend& b) {
    if (self->manager_.dispatch(*self, WindowEvent::of(WindowEventType::CloseRequested)) == EventPolicy::Allow) b.destroy();
  });
}
void Window::destroy() {
  change([](WindowBackend& b) { b.destroy(); });
}
void Window::set_focus() {
  change([](WindowBackend& b) { b.set_focus(); });
}
void Window::minimize() {
  change([](WindowBackend& b) { b.minimize(); });
}
void Window::maximize() {
  change([](WindowBackend& b) { b.maximize(); });
}
void Window::unmaximize() {
  change([](WindowBackend& b) { b.unmaximize(); });
}
void Window::set_always_on_top(bool on) {
  change([on](WindowBackend& b) { b.set_always_on_top(on); });
}
void Window::set_resizable(bool on) {
  change([on](WindowBackend& b) { b.set_resizable(on); });
}
void Window::set_decorations(bool on) {
  change([on](WindowBackend& b) { b.set_decorations(on); });
}
void Window::set_shadow(bool on) {
  change([on](WindowBackend& b) { b.set_shadow(on); });
}
void Window::set_skip_taskbar(bool on) {
  change([on](WindowBackend& b) { b.set_skip_taskbar(on); });
}
void Window::set_size(LogicalSize size) {
  change([size](WindowBackend& b) { b.set_size(size); });
}
void Window::set_min_size(std::optional<LogicalSize> size) {
  change([size](WindowBackend& b) { b.set_min_size(size); });
}
void Window::set_position(LogicalPosition position) {
  change([position](WindowBackend& b) { b.set_position(position); });
}
void Window::set_physical_size(PhysicalSize size) {
  change([size](WindowBackend& b) { b.set_physical_size(size); });
}
void Window::set_physical_position(PhysicalPosition position) {
  change([position](WindowBackend& b) { b.set_physical_position(position); });
}
void Window::start_dragging() {
  change([](WindowBackend& b) { b.start_dragging(); });
}
void Window::set_fullscreen(bool on) {
  change([on](WindowBackend& b) { b.set_fullscreen(on); });
}
void Window::toggle_devtools() {
  change([](WindowBackend& b) { b.toggle_devtools(); });
}
void Window::center() {
  change([](WindowBackend& b) {
    const auto monitor = b.current_monitor();
    if (!monitor) return;
    const PhysicalSize outer = b.outer_size();
    const auto offset = [](std::uint32_t screen, std::uint32_t window) {
      return (static_cast<std::int64_t>(screen) - static_cast<std::int64_t>(window)) / 2;
    };
    b.set_physical_position(
        {static_cast<std::int32_t>(monitor->position.x + offset(monitor->size.width, outer.width)),
         static_cast<std::int32_t>(monitor->position.y + offset(monitor->size.height, outer.height))});
  });
}
void Window::navigate(std::string url) {
  change([url = std::move(url)](WindowBackend& b) { b.load_url(url); });
}
void Window::eval(std::string script) {
  change([script = std::move(script)](WindowBackend& b) { b.eval(script); });
}
void Window::set_menu(std::shared_ptr<const Menu> menu, MenuChoice choose) {
  change([menu = std::move(menu), choose = std::move(choose)](WindowBackend& b) { b.set_menu(menu, choose); });
}
void Window::popup_menu(std::shared_ptr<const Menu> menu, std::optional<LogicalPosition> at, MenuChoice choose) {
  change([menu = std::move(menu), at, choose = std::move(choose)](WindowBackend& b) { b.popup_menu(menu, at, choose); });
}
void Window::with_backend(std::function<void(WindowBackend&)> fn) { change(std::move(fn)); }

bool Window::is_visible() {
  return query([](WindowBackend& b) { return b.is_visible(); });
}
bool Window::is_maximized() {
  return query([](WindowBackend& b) { return b.is_maximized(); });
}
bool Window::is_minimized() {
  return query([](WindowBackend& b) { return b.is_minimized(); });
}
bool Window::is_fullscreen() {
  return query([](WindowBackend& b) { return b.is_fullscreen(); });
}
bool Window::is_focused() {
  return query([](WindowBackend& b) { return b.is_focused(); });
}
bool Window::is_decorated() {
  return query([](WindowBackend& b) { return b.is_decorated(); });
}
bool Window::is_always_on_top() {
  return query([](WindowBackend& b) { return b.is_always_on_top(); });
}
bool Window::is_resizable() {
  return query([](WindowBackend& b) { return b.is_resizable(); });
}
bool Window::is_closable() {
  return query([](WindowBackend& b) { return b.is_closable(); });
}
bool Window::is_enabled() {
  return query([](WindowBackend& b) { return b.is_enabled(); });
}
Theme Window::theme() {
  return query([](WindowBackend& b) { return b.theme(); });
}
std::optional<Monitor> Window::current_monitor() {
  return query([](WindowBackend& b) { return b.current_monitor(); });
}
double Window::scale_factor() {
  return query([](WindowBackend& b) { return b.scale_factor(); });
}
PhysicalSize Window::inner_size() {
  return query([](WindowBackend& b) { return b.inner_size(); });
}
PhysicalSize Window::outer_size() {
  return query([](WindowBackend& b) { return b.outer_size(); });
}
PhysicalPosition Window::outer_position() {
  return query([](WindowBackend& b) { return b.outer_position(); });
}
PhysicalPosition Window::inner_position() {
  return query([](WindowBackend& b) { return b.inner_position(); });
}
std::string Window::url() {
  return query([](WindowBackend& b) { return b.url(); });
}
bool Window::is_destroyed() const { return destroyed_.load(); }

WindowManager::WindowManager(std::unique_ptr<Platform> platform) : platform_(std::move(platform)) {}

WindowManager::~WindowManager() = default;

std::shared_ptr<Window> WindowManager::get(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> WindowManager::windows() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Window>> out;
  for (const auto& [label, window] : windows_) out.push_back(window);
  return out;
}

WindowManager::Created WindowManager::get_or_create(const WindowConfig& config,
                                                    std::function<void(Window&)> setup) {
  return invoke([this, &config, &setup]() -> Created {
    if (auto existing = get(config.label)) return {existing, false};
    auto window = std::make_shared<Window>(*this, config);
    {
      std::lock_guard lock(mutex_);
      windows_.emplace(config.label, window);
    }
    try {
      window->backend_ = platform_->create(config, *this, *window);
    } catch (...) {
      std::lock_guard lock(mutex_);
      windows_.erase(config.label);
      throw;
    }
    if (setup) setup(*window);
    return {window, true};
  });
}

void WindowManager::set_event_hook(WindowEventHook hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

void WindowManager::set_activation_policy(ActivationPolicy policy) {
  if (on_main_thread()) {
    platform_->set_activation_policy(policy);
  } else {
    post([this, policy] { platform_->set_activation_policy(policy); });
  }
}

std::vector<Monitor> WindowManager::monitors() {
  return invoke([this] { return platform_->monitors(); });
}

PhysicalPosition WindowManager::cursor_position() {
  return invoke([this] { return platform_->cursor_position(); });
}

void WindowManager::post(std::function<void()> fn) {
  if (!platform_->post(std::move(fn))) throw WindowError("the event loop is not running");
}

EventPolicy WindowManager::dispatch(Window& window, const WindowEvent& event) {
  WindowEventHook hook;
  {
    std::lock_guard lock(mutex_);
    hook = hook_;
  }
  if (!hook) return EventPolicy::Allow;
  try {
    return hook(window, event);
  } catch (const std::exception& e) {
    DK_ERROR("window event hook failed for {}: {}", window.label(), e.what());
    return EventPolicy::Allow;
  }
}

void WindowManager::window_destroyed(Window& window) {
  if (window.destroyed_.exchange(true)) return;
  std::shared_ptr<Window> keep;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window.label());
    if (it != windows_.end() && it->second.get() == &window) {
      keep = it->second;
      windows_.erase(it);
    }
  }
  page_reset(window.label());
  dispatch(window, WindowEvent::of(WindowEventType::Destroyed));
  // The backend may be inside its own signal handler: release it once that has returned.
  if (auto backend = std::shared_ptr<WindowBackend>(std::move(window.backend_))) {
    if (!platform_->post([backend] {})) {
      // The loop is gone; the backend goes with this scope.
    }
  }
}

void WindowManager::handle_ipc(IpcCall call, IpcReply reply) {
  reply({false, "\"no command handler\"", std::nullopt});
}

}  // namespace dk::framework
