#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "framework/app.hpp"
#include "framework/plugins/process/process.hpp"
#include "libs/tracing-config/log.hpp"

extern char** environ;

DK_LOG_TARGET("dorrinkale::framework::process");

namespace dk::framework::process {

namespace {

std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

}  // namespace

Result<void> check_restartable(const std::filesystem::path& program) {
  if (program.empty()) return std::unexpected(Error{"cannot find the running executable"});
  if (::access(program.c_str(), X_OK) != 0) return std::unexpected(Error{os_error_text(errno)});
  return {};
}

Result<void> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(program.c_str()));
  argv.push_back(nullptr);

  // The new process must not inherit what this one set up for itself: blocked stop signals (the
  // headless run blocks SIGTERM in every thread) would make it impossible to end, and an ignored
  // SIGPIPE would change how it writes.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int err = ::posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return std::unexpected(Error{os_error_text(err)});
  // Nobody waits for it, but it must not stay behind as a zombie.
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

void restart_now(App& app, const std::filesystem::path& program, const std::vector<std::string>& args) {
  DK_INFO("restarting {}", program.string());
  // The hooks release the single-instance lock and socket: started before that, the new process
  // would hand its launch to this one and end.
  app.run_exit_hooks();
  auto started = spawn_detached(program, args);
  if (!started) DK_ERROR("cannot start {} again: {}", program.string(), started.error().to_string());
  app.exit(started ? 0 : 1);
}

}  // namespace dk::framework::process
