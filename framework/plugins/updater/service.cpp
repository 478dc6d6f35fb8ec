#include "framework/plugins/updater/service.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/plugins/updater/minisign.hpp"
#include "libs/tracing-config/log.hpp"
#include "libs/http/messages.hpp"

DK_LOG_TARGET("dorrinkale::updater");

namespace dk::framework::updater {
namespace {

namespace fs = std::filesystem;

// Release notes are text; an answer far beyond any of them is not an update server's.
constexpr std::size_t kMaxAnswer = 4 << 20;

std::unexpected<Error> fail(std::string text) { return std::unexpected(Error{std::move(text)}); }

bool success(long status) { return status >= 200 && status <= 299; }

// A new file of our own for the package, readable by the user only.
Result<std::pair<fs::path, int>> package_file(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::string pattern = (dir / "dorrinkale-update-XXXXXX.tar.gz").string();
  const int fd = ::mkstemps(pattern.data(), 7);
  if (fd < 0) {
    const int e = errno;
    return fail("Failed to create the update file: " + std::string(std::strerror(e)) + " (os error " +
                std::to_string(e) + ")");
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return std::pair{fs::path(pattern), fd};
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Result<std::optional<Release>> check(const Config& config, const CheckRequest& request) {
  if (config.endpoints.empty()) return fail("Updater does not have any endpoints set.");
  const auto current = parse_version(config.current_version);
  if (!current) return fail("invalid semantic version `" + config.current_version + "` of the running program");
  const std::string target = request.target.value_or(std::string(kTarget));
  const std::string platform =
      request.target ? *request.target : std::string(kTarget) + "-" + std::string(build_arch());
  std::vector<std::string> urls;
  for (const auto& endpoint : config.endpoints) {
    urls.push_back(fill_endpoint(endpoint, target, build_arch(), config.current_version));
    if (!is_https(urls.back())) return fail("The configured updater endpoint must use a secure protocol like `https`.");
  }

  const RequestOptions options{request.headers, request.timeout, request.proxy, config.ca_file, config.user_agent};
  std::optional<Error> last_error;
  std::optional<Release> found;
  for (const auto& url : urls) {
    std::string body;
    bool too_large = false;
    auto head = get(
        url, options, "application/json", [](const ResponseHead& h) { return success(h.status) && h.status != 204; },
        [&](const char* data, std::size_t size) {
          too_large = body.size() + size > kMaxAnswer;
          if (!too_large) body.append(data, size);
          return !too_large;
        });
    if (!head) {
      last_error = head.error();
      continue;
    }
    if (head->status == 204) {
      DK_INFO("[updater] no update offered");
      return std::nullopt;
    }
    if (!success(head->status)) {
      last_error = Error{"Could not fetch a valid release JSON from the remote (HTTP " +
                         dk::http::status_text(head->status) + ")"};
      continue;
    }
    auto release = too_large ? fail("error decoding response body") : read_release(body, platform);
    if (!release) {
      last_error = release.error();
      continue;
    }
    found = std::move(*release);
    break;
  }
  if (!found)
    return std::unexpected(last_error.value_or(Error{"Could not fetch a valid release JSON from the remote"}));
  if (!newer(found->parsed, *current)) {
    DK_INFO("[updater] the offered version {} is not newer than {}", found->version, config.current_version);
    return std::nullopt;
  }
  if (!found->package) {
    return fail("the platform `" + platform + "` was not found in the response `platforms` object");
  }
  DK_INFO("[updater] version {} is available (running {})", found->version, config.current_version);
  return found;
}

DownloadedPackage::~DownloadedPackage() {
  std::error_code ec;
  fs::remove(path_, ec);
}

Result<std::unique_ptr<DownloadedPackage>> download(const Config& config, const Package& package,
                                                    const RequestOptions& request, const EventSink& on_event) {
  if (config.pubkey.empty()) return fail("The updater has no public key to verify updates with");
  const auto key = minisign::decode_public_key(config.pubkey);
  if (!key) return std::unexpected(key.error());
  const auto signature = minisign::decode_signature(package.signature);
  if (!signature) return std::unexpected(signature.error());
  // Signed by another key: no need to fetch what cannot be installed.
  if (signature->key_id != key->key_id) return fail("Incompatible key identifiers");
  if (!is_https(package.url)) return fail("The update package must be downloaded over https");

  auto file = package_file(config.temp_dir);
  if (!file) return std::unexpected(file.error());
  auto result = std::make_unique<DownloadedPackage>(file->first);  // removes the file on every failure
  const int fd = file->second;
  std::optional<std::uint64_t> length;
  bool started = false;
  std::optional<Error> write_error;
  auto head = get(
      package.url, request, "application/octet-stream",
      [&](const ResponseHead& h) {
        length = h.content_length;
        return success(h.status);
      },
      [&](const char* data, std::size_t size) {
        if (!started) {
          started = true;
          on_event(OJson{{"event", "Started"}, {"data", {{"contentLength", length ? OJson(*length) : OJson()}}}});
        }
        if (!write_all(fd, data, size)) {
          const int e = errno;
          write_error = Error{"Failed to write the update file: " + std::string(std::strerror(e)) + " (os error " +
                              std::to_string(e) + ")"};
          return false;
        }
        on_event(OJson{{"event", "Progress"}, {"data", {{"chunkLength", size}}}});
        return true;
      });
  const bool closed = ::close(fd) == 0;
  if (!head) return std::unexpected(head.error());
  if (write_error) return std::unexpected(*write_error);
  if (!success(head->status)) {
    return fail("Download request failed with status: " + dk::http::status_text(head->status));
  }
  if (!closed) return fail("Failed to write the update file");
  on_event(OJson{{"event", "Finished"}});

  if (auto verified = minisign::verify_file(*key, *signature, result->path()); !verified) {
    DK_WARN("[updater] refused the downloaded package: {}", verified.error().message);
    return std::unexpected(verified.error());
  }
  return result;
}

}  // namespace dk::framework::updater
