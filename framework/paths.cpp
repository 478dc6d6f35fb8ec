#include "framework/paths.hpp"

#include "libs/utils/private_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <utility>

namespace dk::framework {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::pair<BaseDirectory, std::string_view>, 25> kVariables{{
    {BaseDirectory::Audio, "AUDIO"},
    {BaseDirectory::Cache, "CACHE"},
    {BaseDirectory::Config, "CONFIG"},
    {BaseDirectory::Data, "DATA"},
    {BaseDirectory::LocalData, "LOCALDATA"},
    {BaseDirectory::Desktop, "DESKTOP"},
    {BaseDirectory::Document, "DOCUMENT"},
    {BaseDirectory::Download, "DOWNLOAD"},
    {BaseDirectory::Executable, "EXE"},
    {BaseDirectory::Font, "FONT"},
    {BaseDirectory::Home, "HOME"},
    {BaseDirectory::Picture, "PICTURE"},
    {BaseDirectory::Public, "PUBLIC"},
    {BaseDirectory::Runtime, "RUNTIME"},
    {BaseDirectory::Template, "TEMPLATE"},
    {BaseDirectory::Video, "VIDEO"},
    {BaseDirectory::Resource, "RESOURCE"},
    {BaseDirectory::App, "APP"},
    {BaseDirectory::Log, "LOG"},
    {BaseDirectory::Temp, "TEMP"},
    {BaseDirectory::AppConfig, "APPCONFIG"},
    {BaseDirectory::AppData, "APPDATA"},
    {BaseDirectory::AppLocalData, "APPLOCALDATA"},
    {BaseDirectory::AppCache, "APPCACHE"},
    {BaseDirectory::AppLog, "APPLOG"},
}};

// An absolute path from the variable, else empty (relative XDG values are ignored, as the XDG rules say).
fs::path env_dir(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || v[0] != '/') return {};
  return fs::path(v);
}

// XDG_<NAME>_DIR from user-dirs.dirs ("$HOME/Desktop" style values).
fs::path user_dir(const fs::path& config, const fs::path& home, std::string_view key, std::string_view fallback) {
  if (home.empty()) return {};
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  std::string wanted = "XDG_" + std::string(key) + "_DIR=";
  while (std::getline(in, line)) {
    if (!line.starts_with(wanted)) continue;
    std::string value = line.substr(wanted.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.starts_with("$HOME/")) return home / value.substr(6);
    if (value == "$HOME") return home;  // disabled folder: the home itself
    if (!value.empty() && value[0] == '/') return fs::path(value);
    return {};
  }
  return home / fallback;
}

fs::path executable_dir() { return running_executable().parent_path(); }

// A private temporary directory: $TMPDIR, else $XDG_RUNTIME_DIR, else one of the user's own in /tmp
// (utils::private_dir_under).
fs::path private_temp() {
  if (auto t = env_dir("TMPDIR"); !t.empty()) return t;
  if (auto r = env_dir("XDG_RUNTIME_DIR"); !r.empty()) return r;
  return utils::private_dir_under("/tmp").value_or(fs::path());
}

}  // namespace

const std::filesystem::path& running_executable() {
  static const fs::path exe = [] {
    std::error_code ec;
    auto path = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : path;
  }();
  return exe;
}

std::optional<BaseDirectory> directory_from_variable(std::string_view name) {
  for (const auto& [d, n] : kVariables)
    if (n == name) return d;
  return std::nullopt;
}

std::filesystem::path BaseDirs::get(BaseDirectory dir) const {
  auto it = dirs_.find(dir);
  return it == dirs_.end() ? fs::path() : it->second;
}

BaseDirs BaseDirs::from_environment(const std::string& identifier) {
  BaseDirs d;
  fs::path home = env_dir("HOME");
  auto xdg = [&](const char* var, const char* fallback) {
    auto v = env_dir(var);
    return !v.empty() ? v : (home.empty() ? fs::path() : home / fallback);
  };
  fs::path data = xdg("XDG_DATA_HOME", ".local/share");
  fs::path config = xdg("XDG_CONFIG_HOME", ".config");
  fs::path cache = xdg("XDG_CACHE_HOME", ".cache");
  auto app = [&](const fs::path& base) { return base.empty() ? fs::path() : base / identifier; };

  d.set(BaseDirectory::Home, home);
  d.set(BaseDirectory::Data, data);
  d.set(BaseDirectory::LocalData, data);
  d.set(BaseDirectory::Config, config);
  d.set(BaseDirectory::Cache, cache);
  d.set(BaseDirectory::Audio, user_dir(config, home, "MUSIC", "Music"));
  d.set(BaseDirectory::Desktop, user_dir(config, home, "DESKTOP", "Desktop"));
  d.set(BaseDirectory::Document, user_dir(config, home, "DOCUMENTS", "Documents"));
  d.set(BaseDirectory::Download, user_dir(config, home, "DOWNLOAD", "Downloads"));
  d.set(BaseDirectory::Picture, user_dir(config, home, "PICTURES", "Pictures"));
  d.set(BaseDirectory::Public, user_dir(config, home, "PUBLICSHARE", "Public"));
  d.set(BaseDirectory::Template, user_dir(config, home, "TEMPLATES", "Templates"));
  d.set(BaseDirectory::Video, user_dir(config, home, "VIDEOS", "Videos"));
  auto bin = env_dir("XDG_BIN_HOME");
  d.set(BaseDirectory::Executable, !bin.empty() ? bin : (home.empty() ? fs::path() : home / ".local/bin"));
  d.set(BaseDirectory::Font, data.empty() ? fs::path() : data / "fonts");
  d.set(BaseDirectory::Runtime, env_dir("XDG_RUNTIME_DIR"));
  d.set(BaseDirectory::Resource, executable_dir());
  d.set(BaseDirectory::Temp, private_temp());
  d.set(BaseDirectory::AppConfig, app(config));
  d.set(BaseDirectory::App, app(config));
  d.set(BaseDirectory::AppData, app(data));
  d.set(BaseDirectory::AppLocalData, app(data));
  d.set(BaseDirectory::AppCache, app(cache));
  fs::path app_log = app(data).empty() ? fs::path() : app(data) / "logs";
  d.set(BaseDirectory::AppLog, app_log);
  d.set(BaseDirectory::Log, app_log);
  return d;
}

BaseDirs BaseDirs::under(const std::filesystem::path& root, const std::string& identifier) {
  BaseDirs d;
  for (const auto& [dir, name] : kVariables) {
    std::string lower(name);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    d.set(dir, root / lower);
  }
  d.set(BaseDirectory::AppConfig, root / "config" / identifier);
  d.set(BaseDirectory::App, root / "config" / identifier);
  d.set(BaseDirectory::AppData, root / "data" / identifier);
  d.set(BaseDirectory::AppLocalData, root / "data" / identifier);
  d.set(BaseDirectory::AppCache, root / "cache" / identifier);
  d.set(BaseDirectory::AppLog, root / "data" / identifier / "logs");
  d.set(BaseDirectory::Log, root / "data" / identifier / "logs");
  return d;
}

}  // namespace dk::framework
