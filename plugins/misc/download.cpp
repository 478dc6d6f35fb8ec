#include "plugins/misc/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>
#include <utility>

#include "libs/tracing-config/debug.hpp"
#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::misc");

namespace dk::misc {
namespace {

namespace fs = std::filesystem;

// A target held by one download, by its resolved path: a second download of it would truncate the
// first one's temporary file, so it is refused while the first runs.
class Claim {
 public:
  explicit Claim(std::string target) {
    std::lock_guard lock(mutex());
    if (held_targets().insert(target).second) target_ = std::move(target);
  }
  ~Claim() {
    if (target_.empty()) return;
    std::lock_guard lock(mutex());
    held_targets().erase(target_);
  }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

  bool held() const { return !target_.empty(); }
  const std::string& target() const { return target_; }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::set<std::string>& held_targets() {
    static std::set<std::string> targets;
    return targets;
  }
  std::string target_;
};

// `path` with "." and ".." taken out and every link that exists on it followed.
std::optional<fs::path> resolved(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return std::nullopt;
  return out;
}

// Whether `path` lies strictly below `root`, component by component.
bool strictly_inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the trailing separator of "dir/"
    if (p == path.end() || *p != *r) return false;
  }
  return p != path.end();
}

// One download's temporary file and progress.
struct Sink {
  Sink(const std::string& file_path, const ProgressSink& sink) : file_path(file_path), sink(sink) {}
  ~Sink() { discard(); }

  const std::string& file_path;
  const ProgressSink& sink;
  std::optional<ProgressTracker> tracker;
  std::string temp_path;
  int fd = -1;

  void send(const DownloadProgress& message) {
    if (!sink) return;
    try {
      sink(message);
    } catch (const std::exception& e) {
      // The receiving page may be gone; the download goes on without it.
      DK_DEBUG("progress message dropped: {}", e.what());
    }
  }

  // The final response head has arrived: open the temporary file, send the start. What an earlier
  // download left under the name is truncated; a link there is not followed.
  Result<void> begin(std::uint64_t total) {
    temp_path = file_path + ".temp";
    fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      temp_path.clear();
      return std::unexpected(Error{"Failed to create temp file: " + os_error_text(errno)});
    }
    tracker.emplace(total);
    send(tracker->start());
    return {};
  }

  Result<void> write_chunk(const std::vector<std::uint8_t>& chunk) {
    for (std::size_t done = 0; done < chunk.size();) {
      const ssize_t n = ::write(fd, chunk.data() + done, chunk.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(Error{"Failed to write to file: " + os_error_text(errno)});
      }
      done += static_cast<std::size_t>(n);
    }
    if (auto message = tracker->on_chunk(chunk.size())) send(*message);
    return {};
  }

  // The whole body is in the temporary file: it takes the target's name.
  Result<void> commit() {
    if (::close(std::exchange(fd, -1)) != 0) {
      return std::unexpected(Error{"Failed to flush file: " + os_error_text(errno)});
    }
    if (::rename(temp_path.c_str(), file_path.c_str()) != 0) {
      return std::unexpected(Error{"Failed to rename temp file: " + os_error_text(errno)});
    }
    temp_path.clear();
    send(tracker->finish());
    return {};
  }

  // A failed download leaves neither a partial target nor its temporary file.
  void discard() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!temp_path.empty()) ::unlink(temp_path.c_str());
    temp_path.clear();
  }
};

}  // namespace

std::int32_t ProgressTracker::percentage(std::uint64_t downloaded, std::uint64_t total) {
  if (total == 0) return -1;
  const double value = std::round(static_cast<double>(downloaded) / static_cast<double>(total) * 100.0);
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

std::optional<DownloadProgress> ProgressTracker::on_chunk(std::uint64_t bytes) {
  downloaded_ += bytes;
  const std::int32_t now = percentage(downloaded_, total_);
  if (now == last_) return std::nullopt;
  last_ = now;
  return DownloadProgress{downloaded_, total_, now};
}

Result<std::string> download_file(std::string_view url, const std::string& file_path, const fs::path& data_dir,
                                  const Headers& headers, const ProgressSink& on_progress,
                                  const http::Timeouts& timeouts) {
  // A path is refused whole rather than cut short at its first NUL.
  if (file_path.find('\0') != std::string::npos) {
    return std::unexpected(Error{"Invalid file path: contains a NUL byte"});
  }
  // Only models are downloaded: nothing outside the application data directory is written, however
  // the path is spelled and wherever its links lead.
  const auto target = resolved(file_path);
  const auto root = data_dir.empty() ? std::nullopt : resolved(data_dir);
  if (!target || !root || !strictly_inside(*target, *root)) {
    DK_WARN("download refused: {} is outside the application data directory", debug::repr(file_path));
    return std::unexpected(Error{"Download refused: the target is outside the application data directory: " + file_path});
  }
  const Claim claim(target->string());
  if (!claim.held()) {
    return std::unexpected(Error{"Download refused: another download to this file is running: " + file_path});
  }
  if (const fs::path parent = target->parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(Error{"Failed to create directory: " + os_error_text(ec.value())});
  }

  http::UrlError url_error;
  const auto parsed = http::parse_url(url, url_error);
  if (!parsed) return std::unexpected(Error{"Request failed: " + url_error.text});
  http::RequestSpec spec;
  spec.url = std::string(url);
  spec.timeouts = timeouts;
  for (const auto& [name, value] : headers) {
    if (!http::valid_header(name, value)) {
      DK_WARN("download refused: header {} cannot be sent as given", debug::repr(name));
      return std::unexpected(Error{"Request failed: builder error"});
    }
    spec.headers.emplace_back(name, value);
  }

  auto transfer = http::client().start(std::move(spec));
  if (!transfer) return std::unexpected(Error{"Request failed: " + transfer.error().message});
  const auto head = (*transfer)->head();
  if (!head) return std::unexpected(Error{"Request failed: " + head.error().message});
  if (head->status < 200 || head->status > 299) {
    return std::unexpected(Error{"Download failed: HTTP " + http::status_text(head->status)});
  }

  Sink sink(claim.target(), on_progress);
  if (auto begun = sink.begin(http::parse_content_length(head->header("content-length"))); !begun) {
    return std::unexpected(begun.error());
  }
  while (true) {
    auto chunk = (*transfer)->read();
    if (!chunk) return std::unexpected(Error{"Download stream error: " + chunk.error().message});
    if (chunk->empty()) break;
    if (auto written = sink.write_chunk(*chunk); !written) return std::unexpected(written.error());
  }
  if (auto committed = sink.commit(); !committed) return std::unexpected(committed.error());
  // A query may carry a key: the log shows the address up to its path.
  DK_INFO("Download completed: {} -> {}", parsed->logged, file_path);
  return file_path;
}

}  // namespace dk::misc
