// The base directories of the application, XDG style, and the variables ("$APPDATA", "$HOME", ...)
// that scope patterns use for them.
//
// application data    $XDG_DATA_HOME/<identifier>    (default ~/.local/share/<identifier>)
// application config  $XDG_CONFIG_HOME/<identifier>  (default ~/.config/<identifier>)
// application cache   $XDG_CACHE_HOME/<identifier>   (default ~/.cache/<identifier>)
// application log     <application data>/logs
// The user folders (desktop, documents, ...) come from $XDG_CONFIG_HOME/user-dirs.dirs, else the
// usual names under the home directory. A directory that cannot be determined is empty.
//
// Thread safety: immutable after construction.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace dk::framework {

enum class BaseDirectory {
  Audio, Cache, Config, Data, LocalData, Desktop, Document, Download, Executable, Font, Home, Picture,
  Public, Runtime, Template, Video, Resource, App, Log, Temp, AppConfig, AppData, AppLocalData, AppCache,
  AppLog,
};

// The running executable as the process was started: /proc/self/exe, read once at the first call
// (start-up makes it, through `BaseDirs::from_environment`) and kept, so that after an update has
// swapped the installed folder it still names the path a restart must start, where the new version
// now is (framework/plugins/updater/install.hpp). Empty when it cannot be read.
const std::filesystem::path& running_executable();

std::optional<BaseDirectory> directory_from_variable(std::string_view name);  // name without "$"

class BaseDirs {
 public:
  // From the process environment (HOME, XDG_*, TMPDIR) and the identifier.
  static BaseDirs from_environment(const std::string& identifier);
  // For tests: every directory under `root` ("<root>/home", "<root>/data", ...).
  static BaseDirs under(const std::filesystem::path& root, const std::string& identifier);

  // Empty when the directory could not be determined.
  std::filesystem::path get(BaseDirectory dir) const;
  void set(BaseDirectory dir, std::filesystem::path path) { dirs_[dir] = std::move(path); }

  std::filesystem::path app_data() const { return get(BaseDirectory::AppData); }
  std::filesystem::path app_config() const { return get(BaseDirectory::AppConfig); }
  std::filesystem::path app_cache() const { return get(BaseDirectory::AppCache); }
  std::filesystem::path app_log() const { return get(BaseDirectory::AppLog); }
  std::filesystem::path home() const { return get(BaseDirectory::Home); }
  std::filesystem::path temp() const { return get(BaseDirectory::Temp); }

 private:
  std::map<BaseDirectory, std::filesystem::path> dirs_;
};

}  // namespace dk::framework
