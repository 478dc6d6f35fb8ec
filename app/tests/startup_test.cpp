#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/plugins.hpp"
#include "app/setup.hpp"
#include "app/startup.hpp"
#include "framework/autostart.hpp"
#include "framework/menu.hpp"
#include "libs/tracing-config/log.hpp"

namespace fs = std::filesystem;
using namespace dk;

namespace {

// The order in which plugins are registered; the framework initialises them in this order.
// The program's credential store, a plugin of its own, follows the program's other plugins.
const std::vector<std::string> kRegistrationOrder = {
    "single-instance", "path", "window", "webview", "app", "image", "resources", "menu", "tray", "floating-panel", "listener", "misc", "keyhook", "permissions",
    "textinject", "transcriber", "credentials", "helloworld", "trayv2", "dialog", "store", "os", "fs", "opener",
    "updater", "window-state", "deep-link", "clipboard-manager", "shell", "http", "windows", "process",
    "global-shortcut", "autostart", "prevent-default",
};

struct Recorder {
  std::mutex mutex;
  std::vector<std::string> calls;
  bool show_fails = false;
  void add(std::string c) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(c));
  }
  app::MainWindow window() {
    return {[this](framework::App&) {
              add("show");
              if (show_fails) throw std::runtime_error("no window");
            },
            [this](framework::App&, const std::string& route) { add("navigate " + route); }};
  }
};

TEST(Registration, FollowsTheOrderEachPluginOnce) {
  Recorder rec;
  auto plugins = app::make_plugins({.single_instance = false, .main_window = rec.window()});
  std::vector<std::string> names;
  for (const auto& p : plugins) names.push_back(p.name());
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "single-instance");
  std::size_t at = 0;
  for (const auto& name : names) {
    auto it = std::find(kRegistrationOrder.begin() + static_cast<std::ptrdiff_t>(at), kRegistrationOrder.end(), name);
    ASSERT_NE(it, kRegistrationOrder.end()) << name << " is out of order or registered twice";
    at = static_cast<std::size_t>(it - kRegistrationOrder.begin()) + 1;
  }
  for (const char* must : {"listener", "misc", "keyhook", "permissions", "textinject", "transcriber", "credentials",
                           "helloworld", "trayv2", "dialog", "os", "fs", "opener", "updater", "window-state",
                           "deep-link", "clipboard-manager", "shell", "http", "windows", "process", "autostart",
                           "prevent-default", "window", "webview", "app", "store", "global-shortcut"})
    EXPECT_NE(std::find(names.begin(), names.end(), must), names.end()) << must;
}

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("dk-startup-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    dirs_ = framework::BaseDirs::under(root_, "zid.avedozidiri");
    ::unsetenv("RUST_LOG");
    ::setenv("NO_COLOR", "1", 1);
  }
  void TearDown() override {
    log::uninstall_for_testing();
    fs::remove_all(root_);
  }

  std::shared_ptr<framework::App> build() {
    framework::AppBuilder builder;
    app::prepare(builder, {.single_instance = false, .main_window = rec_.window()});
    return builder.paths(dirs_).build();
  }
  fs::path autostart_entry() const { return dirs_.get(framework::BaseDirectory::Config) / "autostart" / "Dorrinkale.desktop"; }

  fs::path root_;
  framework::BaseDirs dirs_;
  Recorder rec_;
};

TEST_F(Startup, SetupHookStepsAndLogOrder) {
  // Launch at login was switched on during an earlier run: it stays on.
  fs::create_directories(autostart_entry().parent_path());
  std::ofstream(autostart_entry()) << "[Desktop Entry]\n";

  ::testing::internal::CaptureStdout();
  auto app = build();
  rec_.show_fails = true;
  app::show_main_at_start(*app, rec_.window());  // fails before logging exists: no record
  rec_.show_fails = false;
  app->run_setup_hook();
  app->emit("deep-link://new-url", framework::OJson::array({"zoverurevar://open/notification?event_id=42"}));
  const std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(out.find("Dorrinkale starting..."), std::string::npos);
  EXPECT_EQ(out.find("显示主窗口失败"), std::string::npos);
  const auto banner = out.find("\n\n********** Dorrinkale application started **********\n\n");
  ASSERT_NE(banner, std::string::npos) << out;
  EXPECT_EQ(out.find('\n'), out.find("\n\n*"));  // nothing written before the banner's record
  const auto deeplink = out.find("deeplink: ");
  ASSERT_NE(deeplink, std::string::npos) << out;
  EXPECT_GT(deeplink, banner);

  EXPECT_TRUE(fs::is_directory(dirs_.app_data() / "logs"));
  EXPECT_TRUE(fs::is_empty(dirs_.app_data() / "logs"));
  EXPECT_TRUE(framework::autostart::launch_at_login(*app).is_enabled());
  EXPECT_NE(framework::menus(*app).tray_by_id("zoverurevar-tray"), nullptr);
  EXPECT_EQ(rec_.calls, (std::vector<std::string>{"show", "show", "navigate /app/note/event/42"}));
}

TEST_F(Startup, ExistingLogsFolderIsKept) {
  fs::create_directories(dirs_.app_data() / "logs");
  std::ofstream(dirs_.app_data() / "logs" / "keep.txt") << "x";
  ::testing::internal::CaptureStdout();
  auto app = build();
  app->run_setup_hook();
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(fs::exists(dirs_.app_data() / "logs" / "keep.txt"));
}

TEST_F(Startup, UnusableLogsFolderStopsTheProcess) {
  fs::create_directories(dirs_.app_data());
  std::ofstream(dirs_.app_data() / "logs") << "a file in the way";
  auto app = build();
  EXPECT_EXIT(app->run_setup_hook(), ::testing::ExitedWithCode(1), "File exists|Not a directory");
}

TEST_F(Startup, LaterLaunchesAndReopenShowTheMainWindowAndSurviveFailures) {
  std::mutex mutex;
  std::vector<std::string> lines;
  log::install_for_testing(log::build_filter(nullptr), false, [&](std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  });
  auto app = framework::AppBuilder().paths(dirs_).build();
  app::on_second_instance(*app, {"dorrinkale"}, "/", rec_.window());
  app::on_run_event(*app, app::RunEvent::Reopen, rec_.window());
  app::on_run_event(*app, app::RunEvent::Ready, rec_.window());
  app::on_run_event(*app, app::RunEvent::ExitRequested, rec_.window());
  EXPECT_EQ(rec_.calls, (std::vector<std::string>{"show", "show"}));

  rec_.show_fails = true;
  app::on_second_instance(*app, {"dorrinkale"}, "/", rec_.window());
  app::on_run_event(*app, app::RunEvent::Reopen, rec_.window());
  std::lock_guard lock(mutex);
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) EXPECT_NE(l.find("显示主窗口失败: no window"), std::string::npos) << l;
}

}  // namespace
