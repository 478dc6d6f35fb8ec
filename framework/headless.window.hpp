// The in-memory window backend: windows keep the state a desktop would give them, on a desktop of
// fake monitors, with their own "main thread" (a loop thread of this platform). Used by tests and by
// `dorrinkale --headless`.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/window.hpp"

namespace dk::framework {

// What a headless window looks like right now (read on the loop thread via `snapshot`).
struct HeadlessWindowState {
  std::string url;
  bool visible = false, focused = false, minimized = false, maximized = false, fullscreen = false;
  bool always_on_top = false, resizable = true, decorations = true, shadow = true, skip_taskbar = false;
  bool transparent = false;
  PhysicalPosition position;  // outer, top-left
  PhysicalSize size;          // inner = outer: headless windows have no frame
  std::optional<LogicalSize> min_size;
  std::vector<std::string> scripts;  // evaluated in the page, in order
  int shows = 0;                     // how often it was shown
  int drags = 0;                     // how often the user was let move it with the pointer
  bool devtools_open = false;        // the inspector, which every headless web view has
  std::shared_ptr<const Menu> menu;  // the menu bar; null: none
  // Every context menu shown, where it was asked for (none: at the pointer).
  std::vector<std::optional<LogicalPosition>> popups;
};

class HeadlessPlatform : public Platform {
 public:
  // One 2880 x 1800 monitor at scale 2 when none are given.
  explicit HeadlessPlatform(std::vector<Monitor> monitors = {});
  ~HeadlessPlatform() override;

  bool on_main_thread() const override;
  bool post(std::function<void()> fn) override;
  std::unique_ptr<WindowBackend> create(const WindowConfig& config, WindowManager& manager,
                                        Window& window) override;
  std::vector<Monitor> monitors() override;
  PhysicalPosition cursor_position() override { return cursor_; }
  void set_activation_policy(ActivationPolicy policy) override;
  // An in-memory clipboard: empty until something is written.
  void write_clipboard_text(const std::string& text) override;
  void read_clipboard_text(std::function<void(std::optional<std::string>)> done) override;

  // Test controls (main thread, or through WindowManager::invoke).
  void set_monitors(std::vector<Monitor> monitors);
  // Where the pointer is (the top-left corner of the desktop at first).
  void set_cursor_position(PhysicalPosition position) { cursor_ = position; }
  ActivationPolicy activation_policy() const { return policy_; }
  // Waits until everything queued so far has run.
  void flush();
  // The monitor the rectangle's centre is on, else the one it overlaps most, else none.
  std::optional<Monitor> monitor_for(PhysicalPosition position, PhysicalSize size) const;

  static HeadlessWindowState snapshot(Window& window);
  // Simulates the user resizing the window to `size`, as a window manager would report it.
  static void user_resize(Window& window, PhysicalSize size);
  // Simulates the user dragging files over the window's web view to (x, y) and dropping them there,
  // or, with `drop` false, taking them away again.
  static void user_drag_files(Window& window, std::vector<std::string> paths, double x, double y, bool drop);
  // Simulates the user choosing the item `id` in the context menu shown last, else in the menu bar.
  static void user_choose_menu_item(Window& window, const std::string& id);

 private:
  void loop();
  std::vector<Monitor> monitors_;
  ActivationPolicy policy_ = ActivationPolicy::Regular;
  PhysicalPosition cursor_;
  std::optional<std::string> clipboard_;  // the main thread only
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
  std::thread::id thread_id_;
};

}  // namespace dk::framework
