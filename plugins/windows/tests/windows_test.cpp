#include <fstream>
#include <thread>

#include "plugins/windows/tests/fixture.hpp"

namespace dk::windows {
namespace {

using framework::LogicalPosition;
using framework::Monitor;
using framework::PhysicalPosition;
using framework::PhysicalSize;
using testing::WindowsApp;
namespace fs = std::filesystem;

TEST(Placement, IndicatorSitsAtTheBottomCentreOfItsOwnMonitor) {
  // The 1440 x 900 display at scale 2, and a second monitor right of it.
  EXPECT_EQ(indicator_position({"a", {0, 0}, {2880, 1800}, 2.0}, 2.0), (LogicalPosition{580, 796}));
  EXPECT_EQ(indicator_position({"b", {2880, 0}, {1920, 1080}, 1.0}, 1.0), (LogicalPosition{2880 + 820, 976}));
  EXPECT_EQ(indicator_position({"c", {-1920, -200}, {1920, 1080}, 1.0}, 1.0), (LogicalPosition{-1920 + 820, 776}));
}

TEST(Placement, KnownPositionsStayOnTheMonitorFromTheLeftFirst) {
  const Monitor monitor{"m", {0, 0}, {1440, 900}, 1.0};
  const std::tuple<PhysicalSize, KnownPosition, LogicalPosition> cases[] = {
      {{1000, 700}, KnownPosition::LeftHalf, {0, 100}},
      {{1000, 700}, KnownPosition::RightHalf, {440, 100}},
      {{1000, 700}, KnownPosition::Center, {220, 100}},
      {{1600, 700}, KnownPosition::LeftHalf, {-160, 100}},
      {{1600, 700}, KnownPosition::RightHalf, {-160, 100}},
      {{1600, 700}, KnownPosition::Center, {-160, 100}},
      {{400, 1000}, KnownPosition::Center, {520, -100}},
  };
  for (const auto& [size, pos, expected] : cases)
    EXPECT_EQ(known_position(monitor, 1.0, size, pos), expected) << size.width << " " << static_cast<int>(pos);
  // Scale 2: the same arithmetic in logical pixels; a second monitor adds its origin.
  EXPECT_EQ(known_position({"m", {0, 0}, {2880, 1800}, 2.0}, 2.0, {2000, 1400}, KnownPosition::Center),
            (LogicalPosition{220, 100}));
  EXPECT_EQ(known_position({"m", {2880, 0}, {1440, 900}, 1.0}, 1.0, {1000, 700}, KnownPosition::RightHalf),
            (LogicalPosition{2880 + 440, 100}));
}

TEST(Placement, NavigationKeepsOriginAndFragment) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"dorrinkale://localhost/app/new?record=false#top", "/app/new?record=true",
       "dorrinkale://localhost/app/new?record=true#top"},
      {"dorrinkale://localhost/app/new?record=false", "/app/new", "dorrinkale://localhost/app/new"},
      {"dorrinkale://localhost/app/new", "/app/settings?a=1?b=2", "dorrinkale://localhost/app/settings?a=1?b=2"},
      {"dorrinkale://localhost/x", "/app/new?", "dorrinkale://localhost/app/new?"},
      {"dorrinkale://localhost", "app/note", "dorrinkale://localhost/app/note"},
  };
  for (const auto& [current, path, expected] : cases) EXPECT_EQ(navigated_url(current, path), expected) << path;
}

TEST_F(WindowsApp, MainWindowIsCreatedOnceWithItsQueryAndCentred) {
  ASSERT_TRUE(show(*app_, TolmaraWindow::Main, "record=true"));
  auto first = snapshot("main");
  EXPECT_EQ(first.url, "dorrinkale://localhost/app/new?record=true");
  EXPECT_TRUE(first.visible);
  EXPECT_TRUE(first.focused);
  EXPECT_EQ(first.size, (PhysicalSize{2200, 1400}));
  EXPECT_EQ(first.position, (PhysicalPosition{340, 200}));
  ASSERT_TRUE(first.min_size);
  EXPECT_EQ(first.min_size->width, 1000);

  window("main")->hide();
  ASSERT_TRUE(show(*app_, TolmaraWindow::Main, "other"));
  auto second = snapshot("main");
  EXPECT_EQ(second.url, first.url);  // an existing window keeps its page
  EXPECT_TRUE(second.visible);

  ASSERT_TRUE(show(*app_, TolmaraWindow::Indicator, ""));
  EXPECT_EQ(snapshot("indicator").url, "dorrinkale://localhost/indicator?");
}

TEST_F(WindowsApp, ConcurrentShowsMakeOneMainWindow) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([this] { call("window_show", {{"window", win("main")}}); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(host_->windows().size(), 1u);
  EXPECT_EQ(lines_with("Window visibility changed: show_main_window").size(), 1u);
}

TEST_F(WindowsApp, IndicatorIsPlacedEveryTimeItIsShownWithoutFocus) {
  ASSERT_TRUE(show(*app_, TolmaraWindow::Indicator));
  auto s = snapshot("indicator");
  EXPECT_EQ(s.position, (PhysicalPosition{1160, 1592}));  // (580, 796) logical
  EXPECT_EQ(s.size, (PhysicalSize{560, 68}));
  EXPECT_TRUE(s.visible);
  EXPECT_FALSE(s.focused);
  EXPECT_FALSE(s.resizable);
  EXPECT_FALSE(s.decorations);
  EXPECT_FALSE(s.shadow);
  EXPECT_TRUE(s.always_on_top);
  EXPECT_TRUE(s.skip_taskbar);
  EXPECT_TRUE(s.transparent);

  window("indicator")->set_physical_position({10, 10});
  ASSERT_TRUE(show(*app_, TolmaraWindow::Indicator));  // already visible: placed again
  EXPECT_EQ(snapshot("indicator").position, (PhysicalPosition{1160, 1592}));
  EXPECT_TRUE(lines_with("Window visibility changed").empty());  // the indicator records nothing
}

TEST_F(WindowsApp, IndicatorOnASecondMonitorStaysOnIt) {
  platform_->set_monitors({{"left", {0, 0}, {2880, 1800}, 2.0}, {"right", {2880, 0}, {1920, 1080}, 1.0}});
  ASSERT_TRUE(show(*app_, TolmaraWindow::Indicator));
  window("indicator")->set_physical_position({3000, 100});
  ASSERT_TRUE(show(*app_, TolmaraWindow::Indicator));
  auto s = snapshot("indicator");
  EXPECT_EQ(s.position, (PhysicalPosition{2880 + 820, 976}));
  EXPECT_EQ(window("indicator")->current_monitor()->name, "right");
}

TEST_F(WindowsApp, WindowOnNoMonitorIsMonitorNotFound) {
  ASSERT_TRUE(show(*app_, TolmaraWindow::Main));
  window("main")->set_physical_position({90000, 90000});
  auto reply = call("window_position", {{"window", win("main")}, {"pos", "center"}});
  ASSERT_FALSE(reply.is_ok());
  EXPECT_EQ(reply.error_text(), "monitor not found");
}

TEST_F(WindowsApp, FloatingIsRecordedOnlyForExistingWindows) {
  EXPECT_FALSE(window_get_floating(*app_, TolmaraWindow::Indicator));
  ASSERT_TRUE(window_set_floating(*app_, TolmaraWindow::Indicator, true));  // no window: nothing changes
  EXPECT_FALSE(window_get_floating(*app_, TolmaraWindow::Indicator));
  EXPECT_TRUE(app_->state<State>().windows.empty());
  ASSERT_TRUE(show(*app_, TolmaraWindow::Main));
  ASSERT_TRUE(window_set_floating(*app_, TolmaraWindow::Main, true));
  EXPECT_TRUE(window_get_floating(*app_, TolmaraWindow::Main));
  EXPECT_TRUE(snapshot("main").always_on_top);
  ASSERT_TRUE(window_set_floating(*app_, TolmaraWindow::Main, false));
  EXPECT_FALSE(snapshot("main").always_on_top);
}

TEST_F(WindowsApp, VisibilityRecordsStartANewPeriodOnlyWhenShown) {
  handle_main_window_visibility(*app_, true);
  const std::string first = app_->state<State>().windows.at(TolmaraWindow::Main).id;
  handle_main_window_visibility(*app_, true);
  EXPECT_EQ(app_->state<State>().windows.at(TolmaraWindow::Main).id, first);
  handle_main_window_visibility(*app_, false);
  handle_main_window_visibility(*app_, true);
  const std::string second = app_->state<State>().windows.at(TolmaraWindow::Main).id;
  EXPECT_NE(second, first);
  EXPECT_EQ(second.size(), 36u);
  EXPECT_EQ(second[14], '4');  // version 4
  const auto logged = lines_with("Window visibility changed: ");
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_NE(logged[0].find("show_main_window - " + first), std::string::npos) << logged[0];
  EXPECT_NE(logged[1].find("hide_main_window - " + first), std::string::npos) << logged[1];
  EXPECT_NE(logged[2].find("show_main_window - " + second), std::string::npos) << logged[2];
}

TEST_F(WindowsApp, RestoreWithoutFileLogsTwoLinesAndSaveReportsHonestly) {
  ASSERT_TRUE(show(*app_, TolmaraWindow::Main));
  clear();
  ASSERT_TRUE(window_restore_state(*app_, TolmaraWindow::Main));
  const auto restored = lines();
  ASSERT_EQ(restored.size(), 2u);
  EXPECT_NE(restored[0].find("窗口状态文件路径: \"" + (config_dir() / ".window-state.json").string() + "\""),
            std::string::npos)
      << restored[0];
  EXPECT_NE(restored[1].find("窗口状态文件不存在，不恢复窗口状态"), std::string::npos);

  window_save_state(*app_, TolmaraWindow::Indicator);  // saves every open window, whichever is named
  EXPECT_EQ(lines_with("窗口状态已保存").size(), 1u);
  std::ifstream saved(config_dir() / ".window-state.json");
  std::string text((std::istreambuf_iterator<char>(saved)), {});
  EXPECT_NE(text.find("\"main\": {\n    \"width\": 2200,\n    \"height\": 1400,"), std::string::npos) << text;

  // A save that cannot write warns instead of claiming success.
  clear();
  fs::remove_all(config_dir());
  fs::create_directories(config_dir().parent_path());
  std::ofstream(config_dir()) << "a file where the folder should be";
  window_save_state(*app_, TolmaraWindow::Main);
  EXPECT_TRUE(lines_with("窗口状态已保存").empty());
  EXPECT_EQ(lines_with("WARN").size(), 1u);
}

TEST_F(WindowsApp, SavedSizeSurvivesButPositionIsCentred) {
  fs::create_directories(config_dir());
  std::ofstream(config_dir() / ".window-state.json")
      << R"({"main": {"width": 2400, "height": 1500, "x": 5, "y": 6}})";
  ASSERT_TRUE(show(*app_, TolmaraWindow::Main));
  auto s = snapshot("main");
  EXPECT_EQ(s.size, (PhysicalSize{2400, 1500}));
  EXPECT_EQ(s.position, (PhysicalPosition{240, 150}));
  EXPECT_EQ(lines_with("窗口状态已恢复").size(), 1u);
}

TEST_F(WindowsApp, ClosingMainHidesItAndClosingIndicatorDestroysIt) {
  ASSERT_TRUE(show(*app_, TolmaraWindow::Main));
  ASSERT_TRUE(show(*app_, TolmaraWindow::Indicator));
  ASSERT_TRUE(window_set_floating(*app_, TolmaraWindow::Indicator, true));
  clear();

  window("main")->close();
  settle();
  ASSERT_TRUE(window("main"));
  EXPECT_FALSE(snapshot("main").visible);
  EXPECT_EQ(lines_with("window_close_requested").size(), 1u);
  EXPECT_EQ(lines_with("窗口状态已保存").size(), 1u);
  EXPECT_EQ(lines_with("Window visibility changed: hide_main_window").size(), 1u);
  EXPECT_TRUE(fs::exists(config_dir() / ".window-state.json"));

  ASSERT_TRUE(show(*app_, TolmaraWindow::Main));
  clear();
  call("window_close", {{"window", win("indicator")}});
  settle();
  EXPECT_FALSE(window("indicator"));
  EXPECT_FALSE(window_get_floating(*app_, TolmaraWindow::Indicator));  // its record is gone
  EXPECT_EQ(events(), (std::vector<std::string>{
                          R"(plugin:windows:window-destroyed {"window":{"type":"indicator"}})"}));
  // The main window is recorded hidden though it stays on screen.
  EXPECT_EQ(lines_with("Window visibility changed: hide_main_window").size(), 1u);
  EXPECT_TRUE(snapshot("main").visible);
}

TEST_F(WindowsApp, ResizingMainReportsItsStateAndResizingIndicatorNothing) {
  ASSERT_TRUE(show(*app_, TolmaraWindow::Main));
  ASSERT_TRUE(show(*app_, TolmaraWindow::Indicator));
  clear();
  framework::HeadlessPlatform::user_resize(*window("indicator"), {600, 80});
  window("main")->maximize();
  EXPECT_EQ(events(),
            (std::vector<std::string>{
                R"(plugin:windows:window-state-changed {"window":{"type":"main"},"is_maximized":true,"is_fullscreen":false,"is_minimized":false})"}));
}

TEST_F(WindowsApp, OtherLabelsAreLeftToClose) {
  framework::WindowConfig other;
  other.label = "about";
  auto w = host_->get_or_create(other).window;
  w->close();
  settle();
  EXPECT_FALSE(host_->has("about"));
  EXPECT_EQ(lines_with("window_parse_error: VariantNotFound").size(), 2u);  // close request, destruction
}

TEST_F(WindowsApp, EmitNavigateGoesToThatWindowOnly) {
  ASSERT_TRUE(emit_navigate(*app_, TolmaraWindow::Main, "/app/x"));  // no window: nothing
  ASSERT_TRUE(show(*app_, TolmaraWindow::Main));
  clear();
  ASSERT_TRUE(emit_navigate(*app_, TolmaraWindow::Main, "/app/x"));
  EXPECT_EQ(events(), (std::vector<std::string>{R"(plugin:windows:navigate {"path":"/app/x"} to main)"}));
  ASSERT_TRUE(navigate(*app_, TolmaraWindow::Main, "/app/settings?tab=about"));
  EXPECT_EQ(snapshot("main").url, "dorrinkale://localhost/app/settings?tab=about");
}

}  // namespace
}  // namespace dk::windows
