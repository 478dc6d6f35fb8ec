// The updater's work, apart from invocations: the check, the verified download and the install.
//
// Thread safety: the functions share nothing; callers keep one install at a time (install.hpp).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/json.hpp"
#include "framework/plugins/updater/error.hpp"
#include "framework/plugins/updater/fetch.hpp"
#include "framework/plugins/updater/release.hpp"

namespace dk::framework::updater {

struct Config {
  std::vector<std::string> endpoints;  // with the "{{...}}" placeholders
  std::string pubkey;                  // Base64 of the minisign public-key file
  std::string current_version;         // "1.4.4"
  std::string user_agent;              // "Dorrinkale/1.4.4"
  std::string ca_file;                 // empty: the system's trust store
  std::filesystem::path install_dir;   // the installed program's folder
  std::string executable;              // the program's file name inside it
  std::filesystem::path temp_dir;      // where packages are downloaded (private to the user)
};

struct CheckRequest {
  HeaderList headers;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
  std::optional<std::string> target;  // in place of "linux" and the "linux-<arch>" platform
};

// Asks the endpoints in order until one answers: nothing on 204 or when the offered version is not
// strictly newer than the running one, else the release.
Result<std::optional<Release>> check(const Config& config, const CheckRequest& request);

// What a download reports, as the page receives it: {"event": "Started", "data": {"contentLength"}}
// with the first piece, {"event": "Progress", "data": {"chunkLength"}} for every piece, and
// {"event": "Finished"} once the whole package has arrived.
using EventSink = std::function<void(const OJson& event)>;

// A downloaded, verified package: a file of its own in the temporary folder, removed with the object.
class DownloadedPackage {
 public:
  explicit DownloadedPackage(std::filesystem::path path) : path_(std::move(path)) {}
  ~DownloadedPackage();
  DownloadedPackage(const DownloadedPackage&) = delete;
  DownloadedPackage& operator=(const DownloadedPackage&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Downloads the release's package over https and verifies its signature against the configured key.
// A key or signature that cannot serve (another key's id included) fails before anything is
// downloaded; a package that does not verify is removed and fails.
Result<std::unique_ptr<DownloadedPackage>> download(const Config& config, const Package& package,
                                                    const RequestOptions& request, const EventSink& on_event);

}  // namespace dk::framework::updater
