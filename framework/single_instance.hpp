// Single instance: the first launch of the program becomes the running instance; a later launch
// hands its argument list and working directory to it and ends with code 0.
//
// The running instance holds an exclusive lock on "<name>.lock" for its whole life and listens on the
// Unix socket "<name>.sock", both in the per-user runtime directory ($XDG_RUNTIME_DIR when it is a
// directory of ours that nobody else may enter, else one of ours in /tmp, utils::private_dir_under:
// when another user has taken its usual name, launches no longer meet there, but each runs). Both ends
// check the other's user id on the socket, so only the same user can hand a launch over. The running
// instance serves its connections side by side and drops one that has sent no whole launch within a
// short wait, so connections left open cannot make a later launch fail.
//
// The plugin "single-instance" does this when the application is built. It is registered first, so a
// later launch ends before any other plugin is initialised. In the running instance, each handed-over
// launch first reaches the deep-link facility (its URLs become "deep-link://new-url", deep_link.hpp),
// then the callback, on the listener's own thread.
//
// Thread safety: a Listener may be stopped from any thread; its callback runs on its own thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/plugin.hpp"

namespace dk::framework {

class App;

namespace single_instance {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Launch {
  std::vector<std::string> args;  // the whole argument list, program first
  std::string cwd;
};

// This process's launch: /proc/self/cmdline and the working directory.
Launch this_launch();

// A launch as it crosses the socket: {"args": [...], "cwd": "..."}. Decoding refuses anything else
// (answers none).
std::string encode_launch(const Launch& launch);
std::optional<Launch> decode_launch(std::string_view text);

// The directory of the lock and the socket; throws Error when no private directory can be had.
std::filesystem::path runtime_dir();

// The running instance's end: accepts hand-overs until it is destroyed.
class Listener {
 public:
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  // Starts the listening thread; `on_launch` runs there for each launch handed over.
  void start(std::function<void(Launch)> on_launch);
  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  friend std::unique_ptr<Listener> claim(const std::filesystem::path&, const std::string&, const Launch&, int);
  Listener(int lock_fd, int socket_fd, std::filesystem::path socket_path);
  void loop(std::function<void(Launch)> on_launch);
  int lock_fd_;
  int socket_fd_;
  int wake_fd_;
  std::filesystem::path socket_path_;
  std::thread thread_;
};

// Makes this process the running instance of `name` in `dir` (answers its Listener, not yet
// started) or hands `launch` to the running instance (answers null). Throws Error when neither works
// within `wait_ms` (the running instance does not answer).
std::unique_ptr<Listener> claim(const std::filesystem::path& dir, const std::string& name, const Launch& launch,
                                int wait_ms = 5000);

using Callback = std::function<void(App& app, const std::vector<std::string>& args, const std::string& cwd)>;

struct Options {
  // Off: the plugin is registered but takes no part (driver runs such as `--ipc-stdio`).
  bool enabled = true;
  // Empty: runtime_dir().
  std::filesystem::path dir;
};

// The plugin "single-instance". A launch that is handed over ends the process with code 0.
Plugin init(Callback callback, Options options = {});

}  // namespace single_instance
}  // namespace dk::framework
