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
// another. Downloaded packages not yet installed are removed when their page goes and when the
// program exits.
#pragma once

#include <chrono>
#include <optional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "framework/json.hpp"
#include "framework/plugin.hpp"
#include "framework/plugins/resources/resources.hpp"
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

// Managed state: the configuration. The pages' updates and downloaded packages are their resources
// (framework/plugins/resources), so they go with the page and at exit like every other.
class UpdaterState {
 public:
  explicit UpdaterState(Config config) : config_(std::move(config)) {}
  const Config& config() const { return config_; }

  // Held while a package is installed.
  std::mutex& install_mutex() { return install_mutex_; }

 private:
  Config config_;
  std::mutex install_mutex_;
};

// An update found by `check`, as a page's resource.
struct Update : resources::Resource {
  Update(Release release, std::optional<std::chrono::milliseconds> timeout, std::optional<std::string> proxy)
      : release(std::move(release)), timeout(timeout), proxy(std::move(proxy)) {}
  Release release;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
};

// A package downloaded by `download`, as a page's resource; its file goes with it.
struct Downloaded : resources::Resource {
  explicit Downloaded(std::unique_ptr<DownloadedPackage> package) : package(std::move(package)) {}
  std::unique_ptr<DownloadedPackage> package;
};

framework::Plugin init(Options options = {});

framework::OJson make_bindings_builder();

}  // namespace dk::framework::updater
