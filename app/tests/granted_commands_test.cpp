// Every command the permission lists grant is served: the resolved lists as `dk_acl_dump` prints
// them, each command invoked from the main window of the program's headless host with no arguments.
// Whatever it answers, a refusal of its arguments or an error of its own, it must not be "not
// found". The commands that end or restart the process are only looked up in their plugin.
//
// The host runs in folders of the test's own, with no display, no sound server, no session bus
// and no programs to start, so that what the commands try reaches nothing outside.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>
#include <sstream>

#include "app/main_window.hpp"
#include "app/plugins.hpp"
#include "app/startup.hpp"
#include "framework/headless.hpp"
#include "framework/headless.window.hpp"
#include "framework/window_host.hpp"
#include "libs/tracing-config/log.hpp"
#include "plugins/windows/windows.hpp"

namespace fs = std::filesystem;
using namespace dk;

namespace {

const std::set<std::string> kEndTheProcess = {"plugin:process|exit", "plugin:process|restart"};

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

std::pair<std::string, std::string> split(const std::string& invoke_name) {
  const auto bar = invoke_name.find('|');
  return {invoke_name.substr(7, bar - 7), invoke_name.substr(bar + 1)};  // after "plugin:"
}

TEST(GrantedCommands, EveryOneIsServed) {
  const fs::path root = fs::temp_directory_path() / ("dk-granted-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "bin");
  ::setenv("HOME", (root / "home").c_str(), 1);
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
    ::setenv(name, (root / name).c_str(), 1);
  ::setenv("PATH", (root / "bin").c_str(), 1);
  ::setenv("PULSE_SERVER", ("unix:" + (root / "no-pulse").string()).c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
  ::setenv("RUST_LOG", "off", 1);
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DK_DIALOG_ANSWERS"}) ::unsetenv(name);

  const auto lists = framework::Json::parse(run(DK_ACL_DUMP), nullptr, false);
  ASSERT_TRUE(lists.is_object() && lists.contains("allowedCommands")) << "dk_acl_dump printed no lists";
  std::vector<std::string> granted;
  for (const auto& [name, grants] : lists["allowedCommands"].items()) granted.push_back(name);
  ASSERT_GT(granted.size(), 200u);

  const app::StartOptions options{.single_instance = false, .main_window = app::windows_plugin_main_window()};
  std::set<std::string> registered;
  for (const auto& plugin : app::make_plugins(options))
    for (const auto& [command, entry] : plugin.commands()) registered.insert("plugin:" + plugin.name() + "|" + command);

  std::ostringstream protocol;
  framework::HeadlessHost stdio(protocol);
  auto host = std::make_unique<framework::AppWindowHost>(std::make_unique<framework::HeadlessPlatform>(), &stdio);
  framework::AppWindowHost& windows = *host;
  framework::AppBuilder builder;
  app::prepare(builder, options);
  auto application = builder.host(std::move(host)).build();
  windows.attach(*application);
  windows::install_window_event_hook(*application);
  application->run_setup_hook();

  std::vector<std::string> unserved, unanswered;
  for (const auto& name : granted) {
    if (kEndTheProcess.count(name)) {
      if (!registered.count(name)) unserved.push_back(name);
      continue;
    }
    auto answer = std::make_shared<std::promise<framework::Reply>>();
    auto future = answer->get_future();
    application->invoke(framework::InvokeRequest::of(name),
                        [answer](framework::Reply r) { answer->set_value(std::move(r)); });
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      unanswered.push_back(name);
      continue;
    }
    const framework::Reply reply = future.get();
    const auto [plugin, command] = split(name);
    const bool missing = !reply.is_ok() && (reply.error_text() == "Command " + command + " not found" ||
                                            reply.error_text() == "plugin " + plugin + " not found");
    if (missing) unserved.push_back(name);
  }
  EXPECT_EQ(unserved, std::vector<std::string>{}) << "granted but not served";
  EXPECT_EQ(unanswered, std::vector<std::string>{}) << "no answer within a minute";

  application->run_exit_hooks();
  log::uninstall_for_testing();
  fs::remove_all(root);
}

}  // namespace
