// Windows and their web views: one interface over two backends, GTK 3 + WebKitGTK 4.1 for real use
// (gtk.window.*) and an in-memory one with fake monitors for tests and headless runs
// (headless.window.*).
//
// The main thread owns every window. `Window` and `WindowManager` may be used from any thread:
//   - a change (show, hide, move, ...) is queued to the main thread and the caller goes on at once;
//     changes queued by one thread are carried out in the order they were queued. It throws
//     `WindowError` only when it cannot be queued (the event loop is gone).
//   - a query (is_visible, current_monitor, ...) waits for the main thread's answer and throws
//     `WindowError` when the window cannot answer (it was destroyed meanwhile).
//   - on the main thread both run inline.
// Never wait on the main thread for a worker that is itself waiting for a query.
//
// Sizes and positions: "physical" values are device pixels, "logical" ones are physical divided by
// the window's scale factor. Positions are in the desktop's coordinate space, whose origin is the
// top-left corner of the whole desktop, not of a monitor.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <atomic>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace dk::framework {

// A failed window operation; what() is the framework's text.
class WindowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};
struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;  // top-left corner in the desktop's coordinate space
  PhysicalSize size;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

// macOS title-bar styles; the Linux backends keep a normal title bar for all of them.
enum class TitleBarStyle { Visible, Transparent, Overlay };

struct WindowConfig {
  std::string label;
  std::string title;
  // Path (and query) of a page of the program's own scheme ("/app/new?x=1"), or a full URL of it.
  std::string url = "/";
  std::optional<LogicalSize> inner_size;
  std::optional<LogicalSize> min_inner_size;
  bool visible = false;  // created hidden; shown by the caller once set up
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;  // window and page background
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool focused = true;  // whether showing it takes the keyboard focus
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  bool hidden_title = false;
  std::optional<LogicalPosition> traffic_light_position;
};

enum class WindowEventType { Resized, Moved, CloseRequested, Destroyed, Focused, ScaleFactorChanged };

struct WindowEvent {
  WindowEventType type = WindowEventType::Resized;
  PhysicalSize size;          // Resized
  PhysicalPosition position;  // Moved
  bool focused = false;       // Focused
  double scale_factor = 1.0;  // ScaleFactorChanged

  static WindowEvent of(WindowEventType type) {
    WindowEvent e;
    e.type = type;
    return e;
  }
  static WindowEvent resized(PhysicalSize size) {
    WindowEvent e = of(WindowEventType::Resized);
    e.size = size;
    return e;
  }
  static WindowEvent moved(PhysicalPosition position) {
    WindowEvent e = of(WindowEventType::Moved);
    e.position = position;
    return e;
  }
};

// Files dragged over a window's web view, as its pages hear of them. Positions are physical, relative
// to the web view's top-left corner. A drag that ends in a drop has no Leave.
struct DragEvent {
  enum class Kind { Enter, Over, Drop, Leave } kind = Kind::Enter;
  std::vector<std::string> paths;  // Enter and Drop: the local paths of the dragged files
  double x = 0, y = 0;             // all but Leave
};

// The answer of the window-event hook. Only a close request can be prevented.
enum class EventPolicy { Allow, Prevent };

// The colour scheme a window is drawn in, as the desktop's theme says.
enum class Theme { Light, Dark };

// Regular: the application shows in the task bar (the Dock); Accessory: none of its windows does.
enum class ActivationPolicy { Regular, Accessory };

class Window;
class WindowManager;
class Menu;  // menu.hpp

// Receives the id of the menu item the user chose.
using MenuChoice = std::function<void(const std::string& id)>;

// What each backend does for one window. Every member runs on the main thread only.
class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual void show(bool focus) = 0;
  virtual void hide() = 0;
  virtual void destroy() = 0;  // ends in WindowManager::window_destroyed
  virtual void set_focus() = 0;
  virtual void minimize() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual void set_always_on_top(bool on) = 0;
  virtual void set_resizable(bool on) = 0;
  virtual void set_decorations(bool on) = 0;
  virtual void set_shadow(bool on) = 0;
  virtual void set_skip_taskbar(bool on) = 0;
  virtual void set_size(LogicalSize size) = 0;
  virtual void set_min_size(std::optional<LogicalSize> size) = 0;
  virtual void set_position(LogicalPosition position) = 0;
  virtual void set_physical_size(PhysicalSize size) = 0;
  virtual void set_physical_position(PhysicalPosition position) = 0;
  // Lets the user move the window with the pointer button that is down (the title bar's drag).
  virtual void start_dragging() = 0;
  // Fills the window's monitor without a frame, or gives the window its earlier place back.
  virtual void set_fullscreen(bool on) = 0;
  // Opens the web view's inspector, or closes it when open; nothing where the inspector is off.
  virtual void toggle_devtools() = 0;
  virtual void load_url(const std::string& url) = 0;
  virtual void eval(const std::string& script) = 0;
  // The window's menu bar, above its web view: `menu`'s entries, or none when null.
  virtual void set_menu(std::shared_ptr<const Menu> menu, MenuChoice choose) = 0;
  // Shows `menu` as a context menu at `at` (logical pixels from the top-left corner of the window's
  // content), or at the pointer; it stays until the user chooses or dismisses it.
  virtual void popup_menu(std::shared_ptr<const Menu> menu, std::optional<LogicalPosition> at, MenuChoice choose) = 0;

  virtual bool is_visible() = 0;
  virtual bool is_maximized() = 0;
  virtual bool is_minimized() = 0;
  virtual bool is_fullscreen() = 0;
  virtual bool is_focused() = 0;
  virtual bool is_decorated() = 0;
  virtual bool is_always_on_top() = 0;
  virtual bool is_resizable() = 0;
  virtual bool is_closable() = 0;
  virtual bool is_enabled() = 0;  // takes input
  virtual Theme theme() = 0;
  virtual std::optional<Monitor> current_monitor() = 0;
  virtual double scale_factor() = 0;
  virtual PhysicalSize inner_size() = 0;
  virtual PhysicalSize outer_size() = 0;
  virtual PhysicalPosition outer_position() = 0;
  // The top-left corner of the window's content, inside its frame.
  virtual PhysicalPosition inner_position() = 0;
  virtual std::string url() = 0;
};

// The event loop and window factory of one backend.
class Platform {
 public:
  virtual ~Platform() = default;
  virtual bool on_main_thread() const = 0;
  // Queues `fn` to run on the main thread; false when the loop no longer runs.
  virtual bool post(std::function<void()> fn) = 0;
  // Main thread only. Creates the window hidden; events go to `manager` for `window`.
  virtual std::unique_ptr<WindowBackend> create(const WindowConfig& config, WindowManager& manager,
                                                Window& window) = 0;
  virtual std::vector<Monitor> monitors() = 0;  // main thread only
  // Where the pointer is on the desktop, main thread only.
  virtual PhysicalPosition cursor_position() = 0;
  virtual void set_activation_policy(ActivationPolicy policy) = 0;  // main thread only
  // The desktop's clipboard, main thread only. `done` gets the text, or nothing when the clipboard
  // holds none; it may run later, on the main thread.
  virtual void write_clipboard_text(const std::string& text) = 0;
  virtual void read_clipboard_text(std::function<void(std::optional<std::string>)> done) = 0;
};

class Window : public std::enable_shared_from_this<Window> {
 public:
  Window(WindowManager& manager, WindowConfig config);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return config_.label; }
  const WindowConfig& config() const { return config_; }
  const std::string& title() const { return config_.title; }

  // Changes: queued, in order; no-ops once the window is destroyed.
  void show();              // shows it and gives it the focus when its config says so
  void show_inactive();     // shows it without taking the focus
  void hide();
  void close();             // a close request: the event hook may prevent it
  void destroy();
  void set_focus();
  void minimize();
  void maximize();
  void unmaximize();
  void set_always_on_top(bool on);
  void set_resizable(bool on);
  void set_decorations(bool on);
  void set_shadow(bool on);
  void set_skip_taskbar(bool on);
  void set_size(LogicalSize size);
  void set_min_size(std::optional<LogicalSize> size);
  void set_position(LogicalPosition position);
  void set_physical_size(PhysicalSize size);
  void set_physical_position(PhysicalPosition position);
  void start_dragging();
  void set_fullscreen(bool on);
  void toggle_devtools();
  void center();            // on its current monitor
  void navigate(std::string url);  // a full URL of the program's scheme, or a path of it
  void eval(std::string script);   // runs in the page once it is ready
  void set_menu(std::shared_ptr<const Menu> menu, MenuChoice choose);
  void popup_menu(std::shared_ptr<const Menu> menu, std::optional<LogicalPosition> at, MenuChoice choose);

  // Queries.
  bool is_visible();
  bool is_maximized();
  bool is_minimized();
  bool is_fullscreen();
  bool is_focused();
  bool is_decorated();
  bool is_always_on_top();
  bool is_resizable();
  bool is_closable();
  bool is_enabled();
  Theme theme();
  std::optional<Monitor> current_monitor();
  double scale_factor();
  PhysicalSize inner_size();
  PhysicalSize outer_size();
  PhysicalPosition outer_position();
  PhysicalPosition inner_position();
  std::string url();  // the page's full current URL
  bool is_destroyed() const;

  // Runs `fn` with the backend on the main thread (queued); for backend-specific test hooks.
  void with_backend(std::function<void(WindowBackend&)> fn);
  WindowManager& manager() { return manager_; }

 private:
  friend class WindowManager;
  void change(std::function<void(WindowBackend&)> fn);
  template <class F>
  auto query(F fn) -> std::invoke_result_t<F, WindowBackend&>;

  WindowManager& manager_;
  const WindowConfig config_;
  std::unique_ptr<WindowBackend> backend_;  // main thread only; null once destroyed
  std::atomic<bool> destroyed_{false};
};

using WindowEventHook = std::function<EventPolicy(Window& window, const WindowEvent& event)>;

class WindowManager {
 public:
  explicit WindowManager(std::unique_ptr<Platform> platform);
  virtual ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // The window with this label, or null. Any thread; no round trip to the main thread.
  std::shared_ptr<Window> get(std::string_view label) const;
  std::vector<std::shared_ptr<Window>> windows() const;
  bool has(std::string_view label) const { return get(label) != nullptr; }

  struct Created {
    std::shared_ptr<Window> window;
    bool created = false;  // false: a window of this label existed and is returned as it is
  };
  // Returns the window of `config.label`, creating it when there is none. Lookup and creation are one
  // step on the main thread, so concurrent calls never create two windows of one label; `setup`
  // runs there right after a creation, before any other caller can reach the new window.
  // Throws WindowError when the window cannot be created.
  Created get_or_create(const WindowConfig& config, std::function<void(Window&)> setup = {});

  // Called on the main thread for every event of every window; set it before creating windows.
  void set_event_hook(WindowEventHook hook);
  // Queued: the task-bar policy of the whole application.
  void set_activation_policy(ActivationPolicy policy);
  std::vector<Monitor> monitors();
  PhysicalPosition cursor_position();

  // --- the main thread ---
  bool on_main_thread() const { return platform_->on_main_thread(); }
  // Queued; throws WindowError when the loop is gone.
  void post(std::function<void()> fn);
  // Runs `fn` on the main thread and waits for its result (inline there); exceptions propagate.
  template <class F>
  auto invoke(F fn) -> std::invoke_result_t<F>;

  // --- for backends (main thread) ---
  EventPolicy dispatch(Window& window, const WindowEvent& event);
  void window_destroyed(Window& window);
  Platform& platform() { return *platform_; }

  // A page's invoke: `reply` must be called exactly once, from any thread.
  struct IpcCall {
    std::string window;  // label of the calling window
    std::string origin;  // URL of the calling page
    std::string cmd;
    std::string json_args;  // JSON text of the arguments, unless `bytes` is set
    std::optional<std::vector<std::uint8_t>> bytes;
    std::map<std::string, std::string> headers;  // request headers, names in lower case
  };
  struct IpcAnswer {
    bool ok = true;
    std::string json;  // JSON text of the value, or of the error
    std::optional<std::vector<std::uint8_t>> bytes;  // a bytes answer
  };
  using IpcReply = std::function<void(IpcAnswer)>;
  // Where pages' invokes go; the default refuses every call.
  virtual void handle_ipc(IpcCall call, IpcReply reply);
  // A window's page started a new document (or its window is gone): its page callbacks are gone.
  virtual void page_reset(const std::string& label) {}
  // Files are dragged over, dropped on or dragged away from the web view of window `label`.
  virtual void page_drag(const std::string& label, const DragEvent& event) {}

 private:
  friend class Window;
  std::unique_ptr<Platform> platform_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
  WindowEventHook hook_;
};

template <class F>
auto WindowManager::invoke(F fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (on_main_thread()) return fn();
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  std::future<R> result = task->get_future();
  post([task] { (*task)(); });
  return result.get();
}

template <class F>
auto Window::query(F fn) -> std::invoke_result_t<F, WindowBackend&> {
  return manager_.invoke([self = shared_from_this(), fn = std::move(fn)]() {
    if (!self->backend_) throw WindowError("window " + self->label() + " is destroyed");
    return fn(*self->backend_);
  });
}

}  // namespace dk::framework
