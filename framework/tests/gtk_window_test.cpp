// GTK windows on a real X server with a window manager (run through with_xvfb.sh --wm): sizes are
// read back from the X server, where hints and the window manager have had their say.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "framework/gtk.window.hpp"

namespace dk::framework {
namespace {

struct XSize {
  int width = 0, height = 0;
  bool operator==(const XSize&) const = default;
};

void PrintTo(const XSize& s, std::ostream* out) { *out << s.width << " x " << s.height; }

class GtkWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    int argc = 0;
    char** argv = nullptr;
    if (!gtk_init_check(&argc, &argv)) GTEST_SKIP() << "no display";
    auto platform = std::make_unique<GtkPlatform>(GtkPlatform::Options{});
    platform_ = platform.get();
    windows_ = std::make_unique<WindowManager>(std::move(platform));
  }
  void TearDown() override {
    windows_.reset();
    pump();
  }

  static void pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // The window's size as the X server has it (logical pixels: the tests run at scale 1).
  XSize x_size(const std::string& label) const {
    WebKitWebView* view = platform_->view_of(label);
    GdkWindow* window = view ? gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(view))) : nullptr;
    if (!window) return {};
    XSize size;
    gdk_window_get_geometry(window, nullptr, nullptr, &size.width, &size.height);
    return size;
  }

  // Runs the main loop until the window has `expected` size on the X server or 10 s have passed;
  // answers the size it has then.
  XSize settle(const std::string& label, XSize expected) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      pump();
      const XSize now = x_size(label);
      if (now == expected || std::chrono::steady_clock::now() > end) return now;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  GtkPlatform* platform_ = nullptr;
  std::unique_ptr<WindowManager> windows_;
};

// The minimum bounds the user's resizing only: the program's own sizes below it take effect, and a
// new, larger minimum grows the window to it.
TEST_F(GtkWindows, ProgrammaticSizesBelowTheMinimumTakeEffect) {
  struct Case {
    const char* label;
    bool resizable;
    LogicalSize size, min, below, above, larger_min;
  };
  const Case cases[] = {
      {"indicator", false, {280, 34}, {280, 34}, {120, 34}, {270, 34}, {300, 40}},
      {"main", true, {1100, 700}, {1000, 700}, {500, 400}, {900, 600}, {1050, 720}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WindowConfig config;
    config.label = c.label;
    config.inner_size = c.size;
    auto window = windows_->get_or_create(config).window;
    // As the windows plugin sets its windows up.
    window->set_resizable(c.resizable);
    window->set_size(c.size);
    window->set_min_size(c.min);
    window->show();
    const auto has_size = [&](LogicalSize size) {
      const XSize expected{int(size.width), int(size.height)};
      EXPECT_EQ(settle(c.label, expected), expected);
    };
    has_size(c.size);
    window->set_size(c.below);
    has_size(c.below);
    window->set_size(c.above);
    has_size(c.above);
    window->set_min_size(c.larger_min);
    has_size(c.larger_min);
  }
}

// A page may ask for fullscreen as its window appears, before the window manager has mapped it.
TEST_F(GtkWindows, FullscreenAskedAsTheWindowAppearsTakesEffect) {
  WindowConfig config;
  config.label = "main";
  config.inner_size = LogicalSize{640, 480};
  auto window = windows_->get_or_create(config).window;
  window->show();
  window->set_fullscreen(true);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(x_size("main") == XSize{1920, 1080} && window->is_fullscreen()) && std::chrono::steady_clock::now() < end) {
    pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(x_size("main"), (XSize{1920, 1080}));
  EXPECT_TRUE(window->is_fullscreen());
}

// Fullscreen goes through the window manager and comes back; the window's abilities and theme read
// as GTK has them.
TEST_F(GtkWindows, FullscreenAndWhatAWindowCanDo) {
  WindowConfig config;
  config.label = "main";
  config.inner_size = LogicalSize{640, 480};
  auto window = windows_->get_or_create(config).window;
  window->show();
  const auto until = [](const std::function<bool()>& check) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!check() && std::chrono::steady_clock::now() < end) {
      pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return check();
  };
  // Managed by the window manager, whose frame is around the content; fullscreen is its to grant.
  ASSERT_TRUE(until([&] { return window->inner_position().y > window->outer_position().y; }));
  ASSERT_TRUE(until([&] { return x_size("main") == XSize{640, 480}; }));
  window->set_fullscreen(true);
  EXPECT_TRUE(until([&] { return window->is_fullscreen() && x_size("main") == XSize{1920, 1080}; }));
  window->set_fullscreen(false);
  EXPECT_TRUE(until([&] { return !window->is_fullscreen() && x_size("main") == XSize{640, 480}; }));

  EXPECT_TRUE(window->is_resizable());
  EXPECT_TRUE(window->is_closable());
  EXPECT_TRUE(window->is_enabled());
  EXPECT_EQ(window->theme(), Theme::Light);
  window->toggle_devtools();  // the inspector is off: nothing happens
  pump();
  EXPECT_TRUE(window->is_visible());
}

}  // namespace
}  // namespace dk::framework
