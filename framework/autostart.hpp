// Launch at login: an XDG autostart entry, "<app name>.desktop" in $XDG_CONFIG_HOME/autostart
// (~/.config/autostart), which desktops start at login. It is on while the file exists.
//
// The plugin "autostart" answers `is_enabled`, `enable` and `disable`; failures answer the I/O error.
//
// Thread safety: any thread; each operation is one file-system step (the file is written to a
// temporary name and renamed into place).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/plugin.hpp"

namespace dk::framework {

class App;

namespace autostart {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LaunchAtLogin {
 public:
  // `config_dir` is the user's configuration directory (empty when unknown: every operation fails).
  LaunchAtLogin(std::filesystem::path config_dir, std::string app_name, std::filesystem::path executable,
                std::vector<std::string> args = {});

  std::filesystem::path entry_path() const;
  bool is_enabled() const;
  void enable() const;   // throws Error
  void disable() const;  // throws Error; an absent entry is success

  // The entry's text.
  std::string entry_text() const;

 private:
  std::filesystem::path config_dir_;
  std::string app_name_;
  std::filesystem::path executable_;
  std::vector<std::string> args_;
};

// One argument of a desktop entry's Exec line, quoted and escaped as the desktop-entry rules ask.
std::string exec_argument(const std::string& arg);

// The application's launch-at-login setting (made by the plugin's setup).
const LaunchAtLogin& launch_at_login(App& app);

// The plugin "autostart"; the program starts at login with `args` after the executable.
Plugin init(std::vector<std::string> args = {});

}  // namespace autostart
}  // namespace dk::framework
