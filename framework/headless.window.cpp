#include "framework/headless.window.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace dk::framework {
namespace {

constexpr std::string_view kOrigin = "dorrinkale://localhost";

std::string full_url(const std::string& url) {
  if (url.find("://") != std::string::npos) return url;
  return std::string(kOrigin) + (url.empty() || url.front() != '/' ? "/" : "") + url;
}

std::int64_t overlap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
  return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}

class HeadlessWindow : public WindowBackend {
 public:
  HeadlessWindow(HeadlessPlatform& platform, WindowManager& manager, Window& window, const WindowConfig& config)
      : platform_(platform), manager_(manager), window_(window) {
    state_.url = full_url(config.url);
    state_.resizable = config.resizable;
    state_.decorations = config.decorations;
    state_.transparent = config.transparent;
    state_.always_on_top = config.always_on_top;
    state_.skip_taskbar = config.skip_taskbar;
    state_.shadow = config.shadow;
    state_.min_size = config.min_inner_size;
    const double scale = scale_factor();
    const LogicalSize size = config.inner_size.value_or(LogicalSize{800, 600});
    state_.size = to_physical(size, scale);
    if (config.visible) show(config.focused);
  }

  HeadlessWindowState& state() { return state_; }

  void show(bool focus) override {
    state_.visible = true;
    state_.minimized = false;
    ++state_.shows;
    if (focus) state_.focused = true;
  }
  void hide() override {
    state_.visible = false;
    state_.focused = false;
  }
  void destroy() override { manager_.window_destroyed(window_); }
  void set_focus() override {
    if (state_.visible) state_.focused = true;
  }
  void minimize() override { state_.minimized = true; }
  void maximize() override {
    if (state_.maximized) return;
    const auto monitor = current_monitor();
    if (!monitor) return;
    restore_position_ = state_.position;
    restore_size_ = state_.size;
    state_.maximized = true;
    state_.position = monitor->position;
    resize_to(monitor->size);
  }
  void unmaximize() override {
    if (!state_.maximized) return;
    state_.maximized = false;
    state_.position = restore_position_;
    resize_to(restore_size_);
  }
  void set_always_on_top(bool on) override { state_.always_on_top = on; }
  void set_resizable(bool on) override { state_.resizable = on; }
  void set_decorations(bool on) override { state_.decorations = on; }
  void set_shadow(bool on) override { state_.shadow = on; }
  void set_skip_taskbar(bool on) override { state_.skip_taskbar = on; }
  void set_size(LogicalSize size) override { set_physical_size(to_physical(size, scale_factor())); }
  void set_min_size(std::optional<LogicalSize> size) override {
    state_.min_size = size;
    if (!size) return;
    // A new minimum grows a window that is now too small; it never shrinks one.
    const PhysicalSize min = to_physical(*size, scale_factor());
    resize_to({std::max(state_.size.width, min.width), std::max(state_.size.height, min.height)});
  }
  void set_position(LogicalPosition position) override {
    const double scale = scale_factor();
    set_physical_position({static_cast<std::int32_t>(std::lround(position.x * scale)),
                           static_cast<std::int32_t>(std::lround(position.y * scale))});
  }
  // The minimum size bounds the user's resizing only: the program's own sizes take effect as asked.
  void set_physical_size(PhysicalSize size) override { resize_to(size); }
  void set_physical_position(PhysicalPosition position) override {
    if (state_.position == position) return;
    state_.position = position;
    manager_.dispatch(window_, WindowEvent::moved(position));
  }
  void start_dragging() override { ++state_.drags; }
  void set_fullscreen(bool on) override {
    if (on == state_.fullscreen) return;
    if (on) {
      const auto monitor = current_monitor();
      if (!monitor) return;
      before_fullscreen_ = {state_.position, state_.size};
      state_.fullscreen = true;
      set_physical_position(monitor->position);
      resize_to(monitor->size);
    } else {
      state_.fullscreen = false;
      set_physical_position(before_fullscreen_.position);
      resize_to(before_fullscreen_.size);
    }
  }
  void toggle_devtools() override { state_.devtools_open = !state_.devtools_open; }
  void load_url(const std::string& url) override {
    state_.url = full_url(url);
    state_.scripts.clear();
    manager_.page_reset(window_.label());
  }
  void eval(const std::string& script) override { state_.scripts.push_back(script); }
  void set_menu(std::shared_ptr<const Menu> menu, MenuChoice choose) override {
    state_.menu = std::move(menu);
    menu_choice_ = state_.menu ? std::move(choose) : nullptr;
  }
  void popup_menu(std::shared_ptr<const Menu>, std::optional<LogicalPosition> at, MenuChoice choose) override {
    state_.popups.push_back(at);
    popup_choice_ = std::move(choose);
  }
  void choose(const std::string& id) {
    // A context menu closes once chosen from.
    if (auto popup = std::exchange(popup_choice_, nullptr)) return popup(id);
    if (menu_choice_) menu_choice_(id);
  }

  bool is_visible() override { return state_.visible; }
  bool is_maximized() override { return state_.maximized; }
  bool is_minimized() override { return state_.minimized; }
  bool is_fullscreen() override { return state_.fullscreen; }
  bool is_focused() override { return state_.focused; }
  bool is_decorated() override { return state_.decorations; }
  bool is_always_on_top() override { return state_.always_on_top; }
  bool is_resizable() override { return state_.resizable; }
  bool is_closable() override { return true; }
  bool is_enabled() override { return true; }
  Theme theme() override { return Theme::Light; }
  std::optional<Monitor> current_monitor() override { return platform_.monitor_for(state_.position, state_.size); }
  double scale_factor() override {
    if (auto monitor = current_monitor()) return monitor->scale_factor;
    const auto all = platform_.monitors();
    return all.empty() ? 1.0 : all.front().scale_factor;
  }
  PhysicalSize inner_size() override { return state_.size; }
  PhysicalSize outer_size() override { return state_.size; }
  PhysicalPosition outer_position() override { return state_.position; }
  PhysicalPosition inner_position() override { return state_.position; }
  std::string url() override { return state_.url; }

  void resize_to(PhysicalSize size) {
    if (state_.size == size) return;
    state_.size = size;
    manager_.dispatch(window_, WindowEvent::resized(size));
  }

 private:
  static PhysicalSize to_physical(LogicalSize size, double scale) {
    return {static_cast<std::uint32_t>(std::lround(size.width * scale)),
            static_cast<std::uint32_t>(std::lround(size.height * scale))};
  }

  HeadlessPlatform& platform_;
  WindowManager& manager_;
  Window& window_;
  MenuChoice menu_choice_, popup_choice_;
  HeadlessWindowState state_;
  PhysicalPosition restore_position_;
  PhysicalSize restore_size_;
  struct Rect {
    PhysicalPosition position;
    PhysicalSize size;
  } before_fullscreen_;
};

HeadlessWindow& headless_backend(WindowBackend& backend) { return dynamic_cast<HeadlessWindow&>(backend); }

}  // namespace

HeadlessPlatform::HeadlessPlatform(std::vector<Monitor> monitors) : monitors_(std::move(monitors)) {
  if (monitors_.empty()) monitors_.push_back({"HEADLESS-1", {0, 0}, {2880, 1800}, 2.0});
  thread_ = std::thread([this] { loop(); });
  thread_id_ = thread_.get_id();
}

HeadlessPlatform::~HeadlessPlatform() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    if (std::this_thread::get_id() == thread_id_) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

void HeadlessPlatform::loop() {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything queued has run
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
}

bool HeadlessPlatform::on_main_thread() const { return std::this_thread::get_id() == thread_id_; }

bool HeadlessPlatform::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(fn));
  }
  wake_.notify_one();
  return true;
}

std::unique_ptr<WindowBackend> HeadlessPlatform::create(const WindowConfig& config, WindowManager& manager,
                                                        Window& window) {
  return std::make_unique<HeadlessWindow>(*this, manager, window, config);
}

std::vector<Monitor> HeadlessPlatform::monitors() { return monitors_; }

void HeadlessPlatform::set_monitors(std::vector<Monitor> monitors) { monitors_ = std::move(monitors); }

void HeadlessPlatform::set_activation_policy(ActivationPolicy policy) { policy_ = policy; }

void HeadlessPlatform::write_clipboard_text(const std::string& text) { clipboard_ = text; }

void HeadlessPlatform::read_clipboard_text(std::function<void(std::optional<std::string>)> done) { done(clipboard_); }

void HeadlessPlatform::flush() {
  if (on_main_thread()) return;
  std::promise<void> done;
  auto future = done.get_future();
  if (!post([&done] { done.set_value(); })) return;
  future.wait();
}

std::optional<Monitor> HeadlessPlatform::monitor_for(PhysicalPosition position, PhysicalSize size) const {
  const std::int64_t cx = position.x + static_cast<std::int64_t>(size.width) / 2;
  const std::int64_t cy = position.y + static_cast<std::int64_t>(size.height) / 2;
  const Monitor* best = nullptr;
  std::int64_t best_area = 0;
  for (const auto& m : monitors_) {
    const std::int64_t x0 = m.position.x, y0 = m.position.y;
    const std::int64_t x1 = x0 + m.size.width, y1 = y0 + m.size.height;
    if (cx >= x0 && cx < x1 && cy >= y0 && cy < y1) return m;
    const std::int64_t area = overlap(position.x, position.x + std::int64_t(size.width), x0, x1) *
                              overlap(position.y, position.y + std::int64_t(size.height), y0, y1);
    if (area > best_area) {
      best = &m;
      best_area = area;
    }
  }
  if (best) return *best;
  return std::nullopt;
}

HeadlessWindowState HeadlessPlatform::snapshot(Window& window) {
  return window.manager().invoke([w = window.shared_from_this()] {
    HeadlessWindowState out;
    bool found = false;
    w->with_backend([&](WindowBackend& b) {
      out = headless_backend(b).state();
      found = true;
    });
    if (!found) throw WindowError("window " + w->label() + " is destroyed");
    return out;
  });
}

void HeadlessPlatform::user_drag_files(Window& window, std::vector<std::string> paths, double x, double y,
                                       bool drop) {
  window.manager().post([w = window.shared_from_this(), paths = std::move(paths), x, y, drop] {
    if (w->is_destroyed()) return;
    WindowManager& manager = w->manager();
    manager.page_drag(w->label(), {DragEvent::Kind::Enter, paths, x, y});
    manager.page_drag(w->label(), {DragEvent::Kind::Over, {}, x, y});
    if (drop) {
      manager.page_drag(w->label(), {DragEvent::Kind::Drop, paths, x, y});
    } else {
      manager.page_drag(w->label(), {DragEvent::Kind::Leave, {}, 0, 0});
    }
  });
}

void HeadlessPlatform::user_choose_menu_item(Window& window, const std::string& id) {
  window.with_backend([id](WindowBackend& b) { headless_backend(b).choose(id); });
}

void HeadlessPlatform::user_resize(Window& window, PhysicalSize size) {
  window.with_backend([size](WindowBackend& b) { headless_backend(b).resize_to(size); });
}

}  // namespace dk::framework
