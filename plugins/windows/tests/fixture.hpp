// A windows-plugin application on the headless window layer, with a private configuration folder
// and captured log lines and events.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>
#include <unistd.h>

#include "framework/app.hpp"
#include "framework/headless.window.hpp"
#include "framework/window_host.hpp"
#include "libs/tracing-config/log.hpp"
#include "plugins/windows/windows.hpp"

namespace dk::windows::testing {

namespace fs = std::filesystem;

inline std::vector<framework::Monitor> retina() { return {{"built-in", {0, 0}, {2880, 1800}, 2.0}}; }

class WindowsApp : public ::testing::Test {
 protected:
  void SetUp() override { start(retina()); }
  void TearDown() override {
    log::uninstall_for_testing();
    fs::remove_all(root_);
  }

  void start(std::vector<framework::Monitor> monitors) {
    root_ = fs::temp_directory_path() /
            ("dk-windows-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    log::Filter filter;
    log::Filter::parse("info", filter);
    log::install_for_testing(filter, false, [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
    auto platform = std::make_unique<framework::HeadlessPlatform>(std::move(monitors));
    platform_ = platform.get();
    auto host = std::make_unique<framework::AppWindowHost>(std::move(platform));
    host_ = host.get();
    app_ = framework::AppBuilder()
               .plugin(init())
               .host(std::move(host))
               .paths(framework::BaseDirs::under(root_, "zid.avedozidiri"))
               .build();
    host_->attach(*app_);
    install_window_event_hook(*app_);
    for (const char* name : {"plugin:windows:window-destroyed", "plugin:windows:window-state-changed",
                             "plugin:windows:navigate"})
      app_->listen(name, [this](const framework::Event& e) {
        std::lock_guard lock(mutex_);
        events_.push_back(e.name + " " + e.payload + (e.target ? " to " + *e.target : ""));
      });
  }

  framework::Reply call(const std::string& cmd, framework::Json args) {
    return app_->invoke_sync(framework::InvokeRequest::of("plugin:windows|" + cmd, std::move(args)));
  }
  static framework::Json win(const char* label) { return {{"type", label}}; }

  std::shared_ptr<framework::Window> window(const char* label) { return host_->get(label); }
  framework::HeadlessWindowState snapshot(const char* label) {
    return framework::HeadlessPlatform::snapshot(*window(label));
  }
  void settle() { platform_->flush(); }

  std::vector<std::string> lines() {
    settle();
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> events() {
    settle();
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    settle();
    std::lock_guard lock(mutex_);
    lines_.clear();
    events_.clear();
  }
  // Log lines that contain `text`.
  std::vector<std::string> lines_with(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& line : lines())
      if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
  }

  fs::path config_dir() const { return root_ / "config" / "zid.avedozidiri"; }

  fs::path root_;
  framework::HeadlessPlatform* platform_ = nullptr;
  framework::AppWindowHost* host_ = nullptr;
  std::shared_ptr<framework::App> app_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::string> events_;
};

}  // namespace dk::windows::testing
