#include "framework/window.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/headless.window.hpp"

namespace dk::framework {
namespace {

struct Desktop {
  explicit Desktop(std::vector<Monitor> monitors = {}) {
    auto owned = std::make_unique<HeadlessPlatform>(std::move(monitors));
    platform = owned.get();
    windows = std::make_unique<WindowManager>(std::move(owned));
  }
  HeadlessPlatform* platform;
  std::unique_ptr<WindowManager> windows;
};

WindowConfig config(std::string label, LogicalSize size = {400, 300}) {
  WindowConfig c;
  c.label = std::move(label);
  c.url = "/app/new";
  c.inner_size = size;
  return c;
}

TEST(Windows, ConcurrentCreationsOfOneLabelMakeOneWindow) {
  Desktop desktop;
  std::atomic<int> setups{0}, created{0};
  std::vector<std::shared_ptr<Window>> seen(16);
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      auto result = desktop.windows->get_or_create(config("main"), [&](Window&) { ++setups; });
      if (result.created) ++created;
      seen[i] = result.window;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(created.load(), 1);
  EXPECT_EQ(setups.load(), 1);
  for (const auto& w : seen) EXPECT_EQ(w, seen.front());
  EXPECT_EQ(desktop.windows->windows().size(), 1u);
}

TEST(Windows, ChangesFromAnyThreadAreCarriedOutInOrderBeforeLaterQueries) {
  Desktop desktop;
  auto window = desktop.windows->get_or_create(config("main")).window;
  EXPECT_FALSE(window->is_visible());  // created hidden
  for (int i = 1; i <= 50; ++i) window->set_size({100.0 + i, 80});
  window->show();
  EXPECT_EQ(window->inner_size(), (PhysicalSize{300, 160}));  // scale 2
  EXPECT_TRUE(window->is_visible());
  EXPECT_TRUE(window->is_focused());

  // The same from the main thread: inline, and queries inside do not wait on themselves.
  const auto size = desktop.windows->invoke([&] {
    window->set_size({200, 100});
    return window->inner_size();
  });
  EXPECT_EQ(size, (PhysicalSize{400, 200}));
}

// The minimum bounds the user's resizing, not the program's: the indicator shrinks below its own.
TEST(Windows, MinimumSizeBoundsNoProgrammaticSizeAndMaximiseRoundTrip) {
  Desktop desktop;
  auto c = config("indicator", {280, 34});
  c.min_inner_size = LogicalSize{280, 34};
  auto window = desktop.windows->get_or_create(c).window;
  window->set_size({120, 34});
  EXPECT_EQ(window->inner_size(), (PhysicalSize{240, 68}));
  window->set_physical_size({100, 20});
  EXPECT_EQ(window->inner_size(), (PhysicalSize{100, 20}));
  window->set_size({270, 34});
  EXPECT_EQ(window->inner_size(), (PhysicalSize{540, 68}));
  EXPECT_EQ(HeadlessPlatform::snapshot(*window).min_size, (LogicalSize{280, 34}));  // still configured

  window->set_physical_position({100, 50});
  window->maximize();
  EXPECT_TRUE(window->is_maximized());
  EXPECT_EQ(window->inner_size(), (PhysicalSize{2880, 1800}));
  window->unmaximize();
  EXPECT_FALSE(window->is_maximized());
  EXPECT_EQ(window->inner_size(), (PhysicalSize{540, 68}));
  EXPECT_EQ(window->outer_position(), (PhysicalPosition{100, 50}));
}

TEST(Windows, ANewMinimumGrowsASmallerWindowAndShrinksNone) {
  Desktop desktop;
  auto window = desktop.windows->get_or_create(config("main", {400, 300})).window;
  window->set_min_size(LogicalSize{1000, 200});
  EXPECT_EQ(window->inner_size(), (PhysicalSize{2000, 600}));
  window->set_min_size(LogicalSize{100, 100});
  EXPECT_EQ(window->inner_size(), (PhysicalSize{2000, 600}));
  window->set_min_size(std::nullopt);
  EXPECT_EQ(window->inner_size(), (PhysicalSize{2000, 600}));
}

TEST(Windows, CentreUsesTheWindowsOwnMonitorIncludingItsOrigin) {
  Desktop desktop({{"left", {0, 0}, {1920, 1080}, 1.0}, {"right", {1920, 0}, {2880, 1800}, 2.0}});
  auto window = desktop.windows->get_or_create(config("main", {1000, 600})).window;
  window->set_physical_position({2000, 100});
  ASSERT_EQ(window->current_monitor()->name, "right");
  EXPECT_EQ(window->scale_factor(), 2.0);
  window->center();
  // Created on the scale-1 monitor: 1000 x 600 physical, centred on the monitor that starts at x 1920.
  EXPECT_EQ(window->outer_position(), (PhysicalPosition{1920 + 940, 600}));

  window->set_physical_position({-5000, -5000});
  EXPECT_FALSE(window->current_monitor());
}

TEST(Windows, CloseAsksTheHookAndDestructionForgetsTheWindow) {
  Desktop desktop;
  std::vector<std::string> events;
  bool prevent = true;
  desktop.windows->set_event_hook([&](Window& w, const WindowEvent& e) {
    if (e.type == WindowEventType::CloseRequested) {
      events.push_back("close " + w.label());
      return prevent ? EventPolicy::Prevent : EventPolicy::Allow;
    }
    if (e.type == WindowEventType::Destroyed)
      events.push_back("destroyed " + w.label() + (desktop.windows->has(w.label()) ? " (still listed)" : ""));
    return EventPolicy::Allow;
  });
  auto window = desktop.windows->get_or_create(config("indicator")).window;
  window->close();
  desktop.platform->flush();
  EXPECT_TRUE(desktop.windows->has("indicator"));
  prevent = false;
  window->close();
  desktop.platform->flush();
  EXPECT_FALSE(desktop.windows->has("indicator"));
  EXPECT_EQ(events, (std::vector<std::string>{"close indicator", "close indicator", "destroyed indicator"}));

  // A stale handle: changes do nothing, queries fail with the framework's text.
  EXPECT_TRUE(window->is_destroyed());
  EXPECT_NO_THROW(window->show());
  EXPECT_THROW(window->is_visible(), WindowError);
  // The label can be used again.
  EXPECT_TRUE(desktop.windows->get_or_create(config("indicator")).created);
}

TEST(Windows, ResizesAreReportedOncePerChange) {
  Desktop desktop;
  std::vector<PhysicalSize> sizes;
  desktop.windows->set_event_hook([&](Window&, const WindowEvent& e) {
    if (e.type == WindowEventType::Resized) sizes.push_back(e.size);
    return EventPolicy::Allow;
  });
  auto window = desktop.windows->get_or_create(config("main", {100, 100})).window;
  window->set_size({100, 100});  // unchanged
  window->set_size({150, 100});
  HeadlessPlatform::user_resize(*window, {640, 480});
  desktop.platform->flush();
  EXPECT_EQ(sizes, (std::vector<PhysicalSize>{{300, 200}, {640, 480}}));
}

TEST(Windows, ActivationPolicyAndNavigationAreRecorded) {
  Desktop desktop;
  desktop.windows->set_activation_policy(ActivationPolicy::Accessory);
  auto window = desktop.windows->get_or_create(config("main")).window;
  window->navigate("/app/settings?tab=1");
  EXPECT_EQ(window->url(), "dorrinkale://localhost/app/settings?tab=1");
  desktop.platform->flush();
  EXPECT_EQ(desktop.platform->activation_policy(), ActivationPolicy::Accessory);
}

}  // namespace
}  // namespace dk::framework
