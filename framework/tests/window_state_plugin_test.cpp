#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "framework/app.hpp"
#include "framework/headless.window.hpp"
#include "framework/window_host.hpp"
#include "framework/window_state_plugin.hpp"

namespace fs = std::filesystem;
using namespace dk::framework;

namespace {

class WindowStatePlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("dk-wsp-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    auto host = std::make_unique<AppWindowHost>(std::make_unique<HeadlessPlatform>());
    host_ = host.get();
    app_ = AppBuilder()
               .plugin(window_state::init())
               .host(std::move(host))
               .paths(BaseDirs::under(root_, "zid.avedozidiri"))
               .build();
    host_->attach(*app_);
    WindowConfig config;
    config.label = "main";
    config.inner_size = LogicalSize{400, 300};
    window_ = host_->get_or_create(config).window;
    window_->show();
    window_->set_physical_position({40, 50});
  }
  void TearDown() override { fs::remove_all(root_); }

  Reply call(const std::string& cmd, Json args = Json::object()) {
    return app_->invoke_sync(InvokeRequest::of("plugin:window-state|" + cmd, std::move(args)));
  }
  Json saved() {
    std::ifstream in(app_->paths().app_config() / ".window-state.json");
    return Json::parse(in, nullptr, false);
  }

  fs::path root_;
  AppWindowHost* host_ = nullptr;
  std::shared_ptr<App> app_;
  std::shared_ptr<Window> window_;
};

TEST_F(WindowStatePlugin, EveryWindowIsSavedAtExit) {
  EXPECT_FALSE(fs::exists(app_->paths().app_config() / ".window-state.json"));
  app_->run_exit_hooks();
  Json state = saved();
  ASSERT_TRUE(state.contains("main")) << state.dump();
  EXPECT_EQ(state["main"]["x"], 40);
  EXPECT_EQ(state["main"]["y"], 50);
  EXPECT_EQ(state["main"]["visible"], true);
}

TEST_F(WindowStatePlugin, Commands) {
  EXPECT_EQ(call("filename").json(), ".window-state.json");
  ASSERT_TRUE(call("save_window_state", {{"flags", 1}}).is_ok());
  const PhysicalSize before{saved()["main"]["width"].get<std::uint32_t>(), saved()["main"]["height"].get<std::uint32_t>()};
  EXPECT_GT(before.width, 0u);

  window_->set_physical_size({123, 45});
  EXPECT_TRUE(call("restore_state", {{"label", "main"}, {"flags", 1}}).is_ok());
  EXPECT_EQ(window_->inner_size(), before);  // back to the saved size
  EXPECT_TRUE(call("restore_state", {{"label", "nowhere"}, {"flags", 63}}).json().is_null());
  EXPECT_EQ(call("save_window_state", {{"flags", -1}}).error_text(),
            "invalid args `flags` for command `save_window_state`: invalid value: integer `-1`, expected u32");
}

}  // namespace
