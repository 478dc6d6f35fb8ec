// The framework's updater plugin, as the pinned `@tauri-apps/plugin-updater` calls it:
//
//   "plugin:updater|check" {headers?, timeout?, proxy?, target?}
//       → null, or {rid, currentVersion, version, date, body, rawJson}
//   "plugin:updater|download" {onEvent, rid, headers?, timeout?}     → the downloaded package's rid
//   "plugin:updater|install" {updateRid, bytesRid}                   → null
//   "plugin:updater|download_and_install" {onEvent, rid, headers?, timeout?} → null
//
// Settings come from the built-in context ("updater": "endpoints", "pubkey"); requests go over
// https only and trust the system's certificates, or the build setting DK_UPDATE_CA_FILE where a
// test build names one. The channel reports Started, Progress and Finished as the package arrives;
// the command answers once the package has been verified and installed (install.hpp says what
// installing means on Linux). A package is downloaded with the headers given to that command only,
// never with the check's.
//
// The rids are the page's own: an update or package found by one web view is not reachable from
// another. Downloaded packages not yet installed are removed when the program exits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "framework/json.hpp"
#include "framework/plugin.hpp"
#include "framework/plugins/updater/service.hpp"

namespace dk::framework::updater {

struct Options {
  // The installed program's folder; empty: the folder of the running executable.
  std::filesystem::path install_dir;
  // The program's file name in a package; empty: the running executable's.
  std::string executable;
  // Certificates trusted for update requests in place of the system's; empty: the build setting.
  std::string ca_file;
};

// Managed state: the configuration and the pages' updates and downloaded packages.
class UpdaterState {
 public:
  explicit UpdaterState(Config config) : config_(std::move(config)) {}
  const Config& config() const { return config_; }

  struct Update {
    Release release;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::string> proxy;
  };
  std::uint32_t add(const std::string& webview, std::shared_ptr<const Update> update);
  std::uint32_t add(const std::string& webview, std::shared_ptr<DownloadedPackage> package);
  std::shared_ptr<const Update> update(const std::string& webview, std::uint32_t rid) const;
  // Takes the package out of the page's table.
  std::shared_ptr<DownloadedPackage> take_package(const std::string& webview, std::uint32_t rid);
  // Drops every downloaded package (their files go with them).
  void clear_packages();

  // Held while a package is installed.
  std::mutex& install_mutex() { return install_mutex_; }

 private:
  using Key = std::pair<std::string, std::uint32_t>;
  Config config_;
  mutable std::mutex mutex_;
  std::uint32_t next_rid_ = 1;
  std::map<Key, std::shared_ptr<const Update>> updates_;
  std::map<Key, std::shared_ptr<DownloadedPackage>> packages_;
  std::mutex install_mutex_;
};

framework::Plugin init(Options options = {});

framework::OJson make_bindings_builder();

}  // namespace dk::framework::updater
