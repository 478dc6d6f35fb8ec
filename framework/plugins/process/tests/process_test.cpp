#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "framework/app.hpp"
#include "framework/plugins/process/process.hpp"
#include "libs/testing/temp_dir.hpp"

extern char** environ;

namespace dk::framework::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& path) { return dk::testing::read_file(path); }

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

pid_t start(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

// The exit code of our child `pid`, or -1 when it does not end in time.
int exit_code(pid_t pid) {
  int status = 0;
  if (!wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool alive(pid_t pid) {
  // Not our child once its parent has ended: a zombie waiting for its new parent counts as gone.
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

std::vector<std::string> cmdline(pid_t pid) {
  std::vector<std::string> args;
  std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/cmdline"));
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  return args;
}

TEST(Restart, TheNewProcessTakesOverTheInstanceAndKeepsRunning) {
  const std::string probe = DK_RESTART_PROBE;
  dk::testing::TempDir dir;
  const std::vector<std::string> args = {probe, dir.path().string(), "--flag", "two words"};
  const pid_t first = start(args);
  EXPECT_EQ(exit_code(first), 0) << slurp(dir.path() / "restart-failed");

  ASSERT_TRUE(wait_until([&] { return fs::exists(dir.path() / "pid-1"); })) << "the program was not started again";
  const pid_t second = std::stoi(slurp(dir.path() / "pid-1"));
  EXPECT_NE(second, first);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(alive(second)) << "the restarted process did not stay";
  EXPECT_EQ(cmdline(second), args);

  // The restarted process holds the lock and the socket: a further launch hands over to it.
  const pid_t third = start({probe, dir.path().string()});
  EXPECT_EQ(exit_code(third), 0);
  EXPECT_TRUE(wait_until([&] { return slurp(dir.path() / "handovers") == "2\n"; }));
  EXPECT_FALSE(fs::exists(dir.path() / "pid-2")) << "a second running instance started";

  // The first run had SIGTERM blocked; the new process must not inherit that.
  ::kill(second, SIGTERM);
  EXPECT_TRUE(wait_until([&] { return !alive(second); })) << "SIGTERM did not end the restarted process";
  if (alive(second)) ::kill(second, SIGKILL);
}

TEST(Exit, RunsTheExitHooksAndEndsWithTheCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto app = AppBuilder().plugin(init()).build();
        app->on_exit([] { std::fputs("hook ran\n", stderr); });
        app->invoke_sync(InvokeRequest::of("plugin:process|exit", {{"code", 7}}));
      },
      ::testing::ExitedWithCode(7), "hook ran");
}

TEST(Exit, ACodeThatIsNotANumberIsRefused) {
  auto app = AppBuilder().plugin(init()).build();
  const Reply reply = app->invoke_sync(InvokeRequest::of("plugin:process|exit", {{"code", "7"}}));
  ASSERT_FALSE(reply.is_ok());
  EXPECT_TRUE(reply.error_text().starts_with("invalid args `code` for command `exit`")) << reply.error_text();
}

TEST(Restart, AProgramThatCannotRunIsReportedBeforeAnythingHappens) {
  EXPECT_EQ(check_restartable(""), std::unexpected(Error{"cannot find the running executable"}));
  EXPECT_EQ(check_restartable("/nonexistent/dorrinkale"), std::unexpected(Error{"No such file or directory (os error 2)"}));
  EXPECT_EQ(spawn_detached("/nonexistent/dorrinkale", {"dorrinkale"}),
            std::unexpected(Error{"No such file or directory (os error 2)"}));
  EXPECT_TRUE(check_restartable("/bin/true").has_value());
}

}  // namespace
}  // namespace dk::framework::process
