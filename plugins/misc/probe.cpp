#include "plugins/misc/probe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <vector>

#include "libs/tracing-config/log.hpp"

extern char** environ;

DK_LOG_TARGET("dorrinkale::misc");

namespace dk::misc {
namespace {

// The tool's output must not be translated: LANG and LC_ALL are "C", the rest is inherited.
std::vector<std::string> probe_environment() {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view item(*entry);
    if (item.rfind("LANG=", 0) == 0 || item.rfind("LC_ALL=", 0) == 0) continue;
    env.emplace_back(item);
  }
  env.emplace_back("LANG=C");
  env.emplace_back("LC_ALL=C");
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& item : items) out.push_back(item.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

PingLine classify_ping_line(std::string_view line) {
  static const std::regex kReply(R"(time[=<][0-9]+(\.[0-9]+)?\s*ms)");
  if (line.rfind("PING ", 0) == 0) return PingLine::Skip;
  if (line.rfind("Request timeout", 0) == 0 || line.rfind("no answer yet", 0) == 0) return PingLine::Timeout;
  if (std::regex_search(line.begin(), line.end(), kReply)) return PingLine::Reply;
  return PingLine::Skip;
}

bool is_online(const ProbeOptions& options) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;

  // -O reports each lost echo ("no answer yet") before the next one goes out.
  std::vector<std::string> args = {options.program, "-O", "-i", "1", options.target};
  std::vector<std::string> env = probe_environment();
  auto argv = pointers(args);
  auto envp = pointers(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own, so that stopping the probe stops everything it started.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, options.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    DK_DEBUG("online probe could not start {}: {}", options.program, std::strerror(spawned));
    return false;
  }

  bool online = false;
  std::string pending;
  const auto deadline = std::chrono::steady_clock::now() + options.deadline;
  for (bool done = false; !done;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[1024];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the tool ended
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; !done && (end = pending.find('\n')) != std::string::npos;) {
      const PingLine kind = classify_ping_line(std::string_view(pending).substr(0, end));
      pending.erase(0, end + 1);
      if (kind != PingLine::Skip) {
        online = kind == PingLine::Reply;
        done = true;
      }
    }
  }
  ::close(out[0]);
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return online;
}

}  // namespace dk::misc
