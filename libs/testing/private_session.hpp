// A desktop session of the test's own: a fresh home (HOME and the XDG folders point into a temporary
// folder) and a session bus from dbus-run-session that activates nothing. With `Kind::Keyring` the
// session's one program is gnome-keyring-daemon with its login keyring created and unlocked from a
// test password, so the Secret Service is on the bus; with `Kind::NoSecretService` nothing owns that
// name and nothing can start it.
//
// Set up before the process touches the session bus; one session per process (GLib keeps its bus
// connection). The destructor ends the session and removes the folder.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "libs/testing/temp_dir.hpp"

extern char** environ;

namespace dk::testing {

class PrivateSession {
 public:
  enum class Kind { Keyring, NoSecretService };

  explicit PrivateSession(Kind kind) {
    home_ = root_ / "home";
    const auto runtime = root_ / "runtime";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / ".local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home_ / ".cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("DISPLAY");

    const auto config = root_ / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:tmpdir="
                          << root_.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    std::ofstream(root_ / "password") << "test-login-password";
    const auto address = root_ / "address";
    const std::string program =
        kind == Kind::Keyring
            ? "exec gnome-keyring-daemon --foreground --unlock --components=secrets < " + (root_ / "password").string()
            : "exec sleep 600";
    // The session's program tells its process id, so that ending it ends the session in order: the
    // runner sees its program leave, stops the bus and reaps both.
    const std::string script = "echo $$ > " + (root_ / "program.pid").string() +
                               " && printf '%s' \"$DBUS_SESSION_BUS_ADDRESS\" > " + address.string() + ".part && mv " +
                               address.string() + ".part " + address.string() + " && " + program;
    // The bus daemon outlives the runner by a moment; as the subreaper this process reaps it.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    spawn({"dbus-run-session", "--config-file=" + config.string(), "--", "sh", "-c", script});

    const std::string bus = wait_for_file(address);
    if (bus.empty()) throw std::runtime_error("the private session bus did not start");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    if (kind == Kind::Keyring && !wait_for_secret_service(bus)) {
      throw std::runtime_error("gnome-keyring-daemon did not take the Secret Service name");
    }
  }

  ~PrivateSession() {
    // libsecret and GLib keep the session's connection; let it go quietly (GLib would end the process
    // when the bus it was opened with goes away).
    secret_service_disconnect();
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      g_object_unref(bus);
    }
    if (pid_ > 0) {
      const pid_t program = std::atoi(dk::testing::read_file(root_ / "program.pid").c_str());
      ::kill(program > 0 ? program : -pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      // Then every process of the session, so that none still writes into the folder.
      for (int i = 0; i < 100 && ::waitpid(-1, &status, WNOHANG) >= 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }

  PrivateSession(const PrivateSession&) = delete;
  PrivateSession& operator=(const PrivateSession&) = delete;

  const std::filesystem::path& home() const { return home_; }

  // Every regular file below the home, relative to it.
  std::vector<std::string> files_in_home() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_)) {
      if (!entry.is_directory()) out.push_back(std::filesystem::relative(entry.path(), home_).string());
    }
    return out;
  }

 private:
  void spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    const std::string log = (root_ / "session.log").string();
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    const int rc = posix_spawnp(&pid_, argv[0], &files, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("cannot start dbus-run-session");
  }

  static std::string wait_for_file(const std::filesystem::path& path) {
    for (int i = 0; i < 200; ++i) {
      if (std::string text = dk::testing::read_file(path); !text.empty()) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
  }

  // Polls over a connection of its own, so the process's shared one is made only by the code tested.
  static bool wait_for_secret_service(const std::string& address) {
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus) return false;
    bool owned = false;
    for (int i = 0; i < 200 && !owned; ++i) {
      GVariant* reply =
          g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply) {
        gboolean has = FALSE;
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
        owned = has;
      }
      if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return owned;
  }

  dk::testing::TempDir folder_;  // removed last, once the session has ended
  const std::filesystem::path& root_ = folder_.path();
  std::filesystem::path home_;
  pid_t pid_ = -1;
};

}  // namespace dk::testing
