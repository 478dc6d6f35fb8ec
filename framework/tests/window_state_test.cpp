#include "framework/window_state.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "framework/headless.window.hpp"

namespace dk::framework {
namespace {

namespace fs = std::filesystem;

class WindowStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("dk-window-state-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    auto platform = std::make_unique<HeadlessPlatform>(
        std::vector<Monitor>{{"one", {0, 0}, {2880, 1800}, 2.0}, {"two", {2880, 0}, {1920, 1080}, 1.0}});
    windows_ = std::make_unique<WindowManager>(std::move(platform));
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::shared_ptr<Window> open(const std::string& label, LogicalSize size) {
    WindowConfig c;
    c.label = label;
    c.inner_size = size;
    return windows_->get_or_create(c).window;
  }
  std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
  std::unique_ptr<WindowManager> windows_;
};

TEST_F(WindowStateTest, SaveWritesEveryOpenWindowInFileOrder) {
  WindowStateStore store([&] { return dir_ / "config"; });
  open("main", {1100, 700})->set_physical_position({300, 200});
  open("indicator", {280, 34})->set_physical_position({1160, 1592});
  ASSERT_FALSE(store.save(*windows_, kStateSize | kStatePosition));
  EXPECT_EQ(read(dir_ / "config" / ".window-state.json"), R"({
  "indicator": {
    "width": 560,
    "height": 68,
    "x": 1160,
    "y": 1592,
    "prev_x": 0,
    "prev_y": 0,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  },
  "main": {
    "width": 2200,
    "height": 1400,
    "x": 300,
    "y": 200,
    "prev_x": 0,
    "prev_y": 0,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  }
})");
}

TEST_F(WindowStateTest, MaximisedWindowKeepsItsEarlierGeometryAndPositionsShiftIntoPrev) {
  WindowStateStore store([&] { return dir_; });
  auto main = open("main", {1100, 700});
  main->set_physical_position({10, 20});
  ASSERT_FALSE(store.save(*windows_, kStateAll));
  main->set_physical_position({30, 40});
  ASSERT_FALSE(store.save(*windows_, kStateAll));
  main->maximize();
  ASSERT_FALSE(store.save(*windows_, kStateAll));
  const SavedWindowState s = store.table().at("main");
  EXPECT_EQ(s.width, 2200u);
  EXPECT_EQ(s.height, 1400u);
  EXPECT_EQ(s.x, 30);
  EXPECT_EQ(s.y, 40);
  EXPECT_EQ(s.prev_x, 10);
  EXPECT_EQ(s.prev_y, 20);
  EXPECT_TRUE(s.maximized);
}

TEST_F(WindowStateTest, RestoreAppliesSizeAndAnOnScreenPosition) {
  {
    fs::create_directories(dir_);
    std::ofstream(dir_ / ".window-state.json") << R"({"main": {"width": 1600, "height": 1000, "x": 2900, "y": 10},
      "gone": {"width": 1600, "height": 1000, "x": 90000, "y": 10}})";
  }
  WindowStateStore store([&] { return dir_; });
  auto main = open("main", {1100, 700});
  ASSERT_FALSE(store.restore(*main, kStateSize | kStatePosition));
  EXPECT_EQ(main->inner_size(), (PhysicalSize{1600, 1000}));
  EXPECT_EQ(main->outer_position(), (PhysicalPosition{2900, 10}));

  // A saved position on no monitor is left alone; a window without an entry is untouched.
  auto gone = open("gone", {100, 100});
  gone->set_physical_position({5, 5});
  ASSERT_FALSE(store.restore(*gone, kStateSize | kStatePosition));
  EXPECT_EQ(gone->outer_position(), (PhysicalPosition{5, 5}));
  EXPECT_EQ(gone->inner_size(), (PhysicalSize{1600, 1000}));
  auto other = open("other", {100, 100});
  ASSERT_FALSE(store.restore(*other, kStateAll));
  EXPECT_EQ(other->inner_size(), (PhysicalSize{200, 200}));
}

TEST_F(WindowStateTest, FailuresAreReportedAndWriteNothing) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "not-a-dir") << "x";
  open("main", {1100, 700});
  WindowStateStore blocked([&] { return dir_ / "not-a-dir"; });
  EXPECT_TRUE(blocked.save(*windows_, kStateAll));
  WindowStateStore unknown([] { return fs::path(); });
  EXPECT_TRUE(unknown.save(*windows_, kStateAll));
  EXPECT_THROW(unknown.path(), WindowError);
  EXPECT_EQ(fs::directory_iterator(dir_) == fs::directory_iterator(), false);
  for (const auto& entry : fs::directory_iterator(dir_)) EXPECT_EQ(entry.path().filename(), "not-a-dir");
}

TEST_F(WindowStateTest, UnreadableFileCountsAsEmpty) {
  EXPECT_TRUE(WindowStateStore::from_json("not json").empty());
  EXPECT_TRUE(WindowStateStore::from_json("[1, 2]").empty());
  const auto table = WindowStateStore::from_json(R"({"main": {"width": "wide", "x": -4, "maximized": 1}, "x": 3})");
  ASSERT_EQ(table.size(), 1u);
  SavedWindowState expected;
  expected.x = -4;
  EXPECT_EQ(table.at("main"), expected);
}

}  // namespace
}  // namespace dk::framework
