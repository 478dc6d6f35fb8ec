#include "libs/audio/testing/private_pulse.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace dk::audio::testing {

namespace fs = std::filesystem;

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// The daemon configuration from the shared template.
std::string config_for(const std::string& dir, const PulseOptions& o) {
  std::string text = read_file(DK_PULSE_CONFIG_TEMPLATE);
  replace_all(text, "@DIR@", dir);
  replace_all(text, "@SINK_RATE@", std::to_string(o.sink_rate));
  replace_all(text, "@MIC_RATE@", std::to_string(o.mic_rate));
  std::istringstream lines(text);
  std::string line, out;
  while (std::getline(lines, line)) {
    if (line.rfind("@MIC@", 0) == 0) {
      if (!o.microphone) continue;
      line.erase(0, 5);
    }
    out += line + "\n";
  }
  return out;
}

std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string d;
  while (std::getline(dirs, d, ':')) {
    std::string full = (d.empty() ? "." : d) + "/" + name;
    if (::access(full.c_str(), X_OK) == 0) return full;
  }
  return {};
}

// The environment of everything that talks to the daemon.
std::vector<std::pair<std::string, std::string>> pulse_env(const std::string& dir) {
  return {{"PULSE_SERVER", "unix:" + dir + "/run/native"},
          {"PULSE_RUNTIME_PATH", dir + "/run"},
          {"XDG_RUNTIME_DIR", dir + "/run"},
          {"HOME", dir + "/home"},
          {"PULSE_STATE_PATH", dir + "/state"}};
}

bool socket_answers(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

bool wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

std::string make_test_dir(const std::string& prefix) {
  // Socket paths must fit in sun_path (108 bytes) with "/run/native" appended.
  std::string base = std::string(DK_PULSE_BINARY_DIR) + "/test-runtime";
  if (base.size() + prefix.size() + 24 > 100) base = "/tmp";
  fs::create_directories(base);
  std::string pattern = base + "/" + prefix + "-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return {};
  return std::string(buf.data());
}

void point_at_no_server(const std::string& dir) {
  fs::create_directories(dir + "/run");
  for (const auto& [k, v] : pulse_env(dir)) ::setenv(k.c_str(), v.c_str(), 1);
}

ToolRun run_tool(const std::vector<std::string>& argv) {
  ToolRun result;
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) < 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipefd[1]);
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof(buf))) > 0) result.out.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ::close(pipefd[0]);
  return result;
}

std::unique_ptr<PrivatePulse> PrivatePulse::start(const PulseOptions& options, std::string* why) {
  auto fail = [why](std::string text) {
    if (why) *why = std::move(text);
    return nullptr;
  };
  const std::string binary = find_on_path("pulseaudio");
  if (binary.empty()) return fail("pulseaudio is not installed");
  std::unique_ptr<PrivatePulse> pulse(new PrivatePulse);
  pulse->options_ = options;
  pulse->dir_ = make_test_dir("pulse");
  if (pulse->dir_.empty()) return fail("cannot create a runtime directory");
  const std::string& dir = pulse->dir_;
  for (const char* sub : {"/run", "/home", "/state"}) fs::create_directories(dir + sub);
  ::chmod((dir + "/run").c_str(), 0700);
  {
    std::ofstream cfg(dir + "/default.pa");
    cfg << config_for(dir, options);
  }

  // Everything the child needs is prepared before fork: only async-signal-safe calls after it.
  std::vector<std::string> env_store;
  const auto overrides = pulse_env(dir);
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    bool overridden = false;
    for (const auto& [k, v] : overrides) overridden = overridden || entry.rfind(k + "=", 0) == 0;
    if (!overridden) env_store.push_back(entry);
  }
  for (const auto& [k, v] : overrides) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_store = {binary, "-n", "--daemonize=no", "--exit-idle-time=-1",
                                        "--system=false", "--use-pid-file=no", "--realtime=no",
                                        "--high-priority=no", "-F", dir + "/default.pa",
                                        "--log-target=file:" + dir + "/daemon.log"};
  std::vector<char*> argv;
  for (auto& a : arg_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out_path = dir + "/daemon.out";
  const pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) return fail("fork failed");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, STDOUT_FILENO);
      ::dup2(fd, STDERR_FILENO);
    }
    int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in >= 0) ::dup2(null_in, STDIN_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  pulse->pid_ = pid;

  const std::string socket = dir + "/run/native";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!socket_answers(socket)) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      pulse->pid_ = -1;
      return fail("pulseaudio exited at start: " + read_file(out_path) + read_file(dir + "/daemon.log"));
    }
    if (std::chrono::steady_clock::now() > deadline) return fail("pulseaudio did not come up in time");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const auto& [k, v] : overrides) ::setenv(k.c_str(), v.c_str(), 1);
  return pulse;
}

PrivatePulse::~PrivatePulse() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    if (!wait_exit(pid_, std::chrono::seconds(5))) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  if (!dir_.empty() && !std::getenv("DK_KEEP_PULSE_DIR")) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

bool PrivatePulse::feed_mic(const std::vector<std::int16_t>& samples) const {
  // The daemon keeps the pipe open for reading, so this open does not wait for a reader.
  int fd = ::open(mic_fifo().c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const char* p = reinterpret_cast<const char*>(samples.data());
  std::size_t left = samples.size() * sizeof(std::int16_t);
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
  return true;
}

std::vector<std::string> PrivatePulse::list_short(const std::string& what) const {
  std::vector<std::string> lines;
  std::istringstream out(run_tool({"pactl", "list", "short", what}).out);
  std::string line;
  while (std::getline(out, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::optional<std::vector<std::int16_t>> make_speech(const std::string& text, std::uint32_t rate,
                                                     const std::string& work_dir) {
  const std::string wav = work_dir + "/speech.wav";
  const std::string raw = work_dir + "/speech.raw";
  if (run_tool({"espeak-ng", "-w", wav, text}).status != 0) return std::nullopt;
  if (run_tool({"sox", wav, "-r", std::to_string(rate), "-c", "1", "-b", "16", "-e", "signed-integer",
                "-t", "raw", raw})
          .status != 0)
    return std::nullopt;
  const std::string bytes = read_file(raw);
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

}  // namespace dk::audio::testing
