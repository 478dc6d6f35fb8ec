#include "plugins/permissions/permissions.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "framework/app.hpp"
#include "plugins/permissions/permission_helpers.hpp"

extern char** environ;

namespace dk::permissions {
namespace {

using namespace std::chrono_literals;
using framework::OJson;
namespace fs = std::filesystem;

std::string make_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/dk-permissions-XXXXXX";
  return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A private X server; empty display when Xvfb cannot be had.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-nolisten", "tcp", "-noreset", "-screen", "0", "640x480x24"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

class PermissionsPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = make_dir();
    ASSERT_FALSE(dir.empty());
    // No sound server and no display: nothing is granted.
    ::setenv("PULSE_SERVER", ("unix:" + dir + "/no-server").c_str(), 1);
    ::unsetenv("DISPLAY");
    app = framework::AppBuilder().plugin(init()).build();
  }
  void TearDown() override { fs::remove_all(dir); }
  framework::Reply call(const std::string& command) {
    return app->invoke_sync(framework::InvokeRequest::of("plugin:permissions|" + command));
  }
  // An opener on PATH that notes each address it is given.
  void stub_opener() {
    const std::string path = dir + "/xdg-open";
    std::ofstream(path) << "#!/bin/sh\necho \"$@\" >> " << dir << "/opened\n";
    ::chmod(path.c_str(), 0755);
    ::setenv("PATH", dir.c_str(), 1);
  }
  std::string opened(std::size_t lines) {
    for (int i = 0; i < 200; ++i) {
      const std::string text = read_file(dir + "/opened");
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return text;
      std::this_thread::sleep_for(10ms);
    }
    return read_file(dir + "/opened");
  }
  std::string dir;
  std::shared_ptr<framework::App> app;
};

TEST_F(PermissionsPlugin, NothingIsGrantedWithoutSoundServerOrDisplay) {
  for (const char* c : {"check_microphone_permission", "check_system_audio_permission", "check_accessibility_permission",
                        "request_accessibility_permission"}) {
    const auto r = call(c);
    ASSERT_TRUE(r.is_ok()) << c;
    EXPECT_EQ(r.json(), false) << c;
  }
  EXPECT_EQ(call("get_all_permissions_status").json().dump(),
            R"({"microphone":false,"systemAudio":false,"accessibility":false})");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(call("request_microphone_permission").json(), false);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
  EXPECT_EQ(call("is_macos").json(), true);
  EXPECT_TRUE(init().commands().at("is_macos").inline_);
  EXPECT_FALSE(init().commands().at("get_all_permissions_status").inline_);
}

TEST_F(PermissionsPlugin, StatusRecordKeepsItsKeyOrder) {
  EXPECT_EQ(OJson(PermissionsStatus{true, false, true}).dump(),
            R"({"microphone":true,"systemAudio":false,"accessibility":true})");
}

TEST_F(PermissionsPlugin, SettingsPagesOpenWithTheDesktopOpener) {
  stub_opener();
  EXPECT_TRUE(call("open_microphone_settings").json().is_null());
  EXPECT_TRUE(call("open_system_audio_settings").json().is_null());
  EXPECT_TRUE(call("open_accessibility_settings").json().is_null());
  EXPECT_EQ(call("request_system_audio_permission").json(), false);
  const std::string text = opened(4);
  for (const char* pane : {kMicrophonePane, kAudioCapturePane, kAccessibilityPane}) {
    EXPECT_NE(text.find(std::string(pane) + "\n"), std::string::npos) << pane;
  }
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);

  ::setenv("PATH", (dir + "/nothing-here").c_str(), 1);
  EXPECT_TRUE(call("open_microphone_settings").json().is_null());
}

TEST_F(PermissionsPlugin, AccessibilityFollowsTheXServer) {
  Xvfb x;
  if (x.display().empty()) GTEST_SKIP() << "Xvfb is not available";
  ::setenv("DISPLAY", x.display().c_str(), 1);
  EXPECT_EQ(call("check_accessibility_permission").json(), true);
  EXPECT_EQ(call("request_accessibility_permission").json(), true);
  EXPECT_EQ(call("get_all_permissions_status").json().dump(),
            R"({"microphone":false,"systemAudio":false,"accessibility":true})");
}

TEST(PermissionsBindings, CommandListWithDocLines) {
  const OJson b = make_bindings_builder();
  std::vector<std::string> names;
  for (const auto& c : b["commands"]) {
    names.push_back(c["name"]);
    for (const auto& line : c["doc"]) EXPECT_EQ(line.get<std::string>().rfind(' ', 0), 0u);
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "check_microphone_permission", "check_system_audio_permission", "check_accessibility_permission",
                       "request_microphone_permission", "request_system_audio_permission",
                       "request_accessibility_permission", "open_microphone_settings", "open_system_audio_settings",
                       "open_accessibility_settings", "get_all_permissions_status", "is_macos"}));
  EXPECT_EQ(b["commands"][4]["doc"].dump(),
            R"([" 请求系统声音录制权限"," 注意: macOS 不支持直接请求此权限，需要用户在系统偏好设置中手动授权"])");
  EXPECT_EQ(b["types"][0]["name"], "PermissionsStatus");
  EXPECT_EQ(b["types"][0]["fields"][1]["name"], "systemAudio");
}

}  // namespace
}  // namespace dk::permissions
