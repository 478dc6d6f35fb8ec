#include "plugins/misc/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <utility>

#include "libs/tracing-config/debug.hpp"
#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::misc");

namespace dk::misc {
namespace {

namespace fs = std::filesystem;

// A name of its own for every download, so that two downloads to one target never write the same
// temporary file.
std::string temp_candidate(const std::string& file_path) {
  static std::atomic<std::uint64_t> counter{0};
  static const std::uint64_t seed = (std::uint64_t{std::random_device{}()} << 32) | std::random_device{}();
  const std::uint64_t n = seed ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull) ^ static_cast<std::uint64_t>(getpid());
  return file_path + "." + fmt::format("{:016x}", n) + ".temp";
}

struct Transfer {
  Transfer(const http::ParsedUrl& url, const std::string& file_path, const ProgressSink& sink)
      : url(url), file_path(file_path), sink(sink) {}

  const http::ParsedUrl& url;
  const std::string& file_path;
  const ProgressSink& sink;
  http::HeadParser head;
  bool begun = false;
  std::optional<std::string> error;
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

  // The final response head has arrived: check it, open the temporary file, send the start.
  bool begin() {
    begun = true;
    const long status = head.status();
    if (status < 200 || status > 299) {
      error = "Download failed: HTTP " + http::status_text(status);
      return false;
    }
    const std::uint64_t total = parse_content_length(head.header("content-length"));
    for (int attempt = 0; attempt < 16; ++attempt) {
      temp_path = temp_candidate(file_path);
      fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) {
      error = "Failed to create temp file: " + os_error_text(errno);
      temp_path.clear();
      return false;
    }
    tracker.emplace(total);
    send(tracker->start());
    return true;
  }

  bool write_chunk(const char* data, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = ::write(fd, data + done, size - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        error = "Failed to write to file: " + os_error_text(errno);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    if (auto message = tracker->on_chunk(size)) send(*message);
    return true;
  }

  // A failed download leaves neither a partial target nor its temporary file.
  void discard() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!temp_path.empty()) ::unlink(temp_path.c_str());
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (self->head.feed(std::string_view(data, bytes)) && !self->begin()) return 0;
    return bytes;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (!self->begun && !self->begin()) return 0;
    return self->write_chunk(data, bytes) ? bytes : 0;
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

std::uint64_t parse_content_length(const std::optional<std::string>& value) {
  if (!value) return 0;
  std::string_view digits = *value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

Result<std::string> download_file(std::string_view url, const std::string& file_path, const Headers& headers,
                             const ProgressSink& on_progress, const http::Timeouts& timeouts) {
  // A path is refused whole rather than cut short at its first NUL.
  if (file_path.find('\0') != std::string::npos) {
    return std::unexpected(Error{"Invalid file path: contains a NUL byte"});
  }
  if (const fs::path parent = fs::path(file_path).parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(Error{"Failed to create directory: " + os_error_text(ec.value())});
  }

  http::UrlError url_error;
  const auto parsed = http::parse_url(url, url_error);
  if (!parsed) return std::unexpected(Error{"Request failed: " + url_error.text});
  http::HeaderList header_list(nullptr, &curl_slist_free_all);
  for (const auto& [name, value] : headers) {
    if (!http::valid_header(name, value)) {
      DK_WARN("download refused: header {} cannot be sent as given", debug::repr(name));
      return std::unexpected(Error{"Request failed: builder error"});
    }
    curl_slist* grown = curl_slist_append(header_list.get(), http::header_line(name, value).c_str());
    if (!grown) return std::unexpected(Error{"Request failed: builder error"});
    header_list.release();
    header_list.reset(grown);
  }

  Transfer transfer(*parsed, file_path, on_progress);
  auto handle = http::make_get(*parsed, timeouts);
  if (!handle) return std::unexpected(Error{"Request failed: builder error for url (" + parsed->text + ")"});
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  const CURLcode code = curl_easy_perform(h);
  if (!transfer.error && code == CURLE_OK && !transfer.begun) transfer.begin();
  if (transfer.error) {
    transfer.discard();
    return std::unexpected(Error{*transfer.error});
  }
  if (code != CURLE_OK) {
    transfer.discard();
    if (!transfer.begun) {
      return std::unexpected(Error{"Request failed: " + http::error_text(code, http::Phase::Request, *parsed)});
    }
    return std::unexpected(Error{"Download stream error: " + http::error_text(code, http::Phase::Body, *parsed)});
  }

  const int fd = std::exchange(transfer.fd, -1);
  if (::close(fd) != 0) {
    const int err = errno;
    transfer.discard();
    return std::unexpected(Error{"Failed to flush file: " + os_error_text(err)});
  }
  if (::rename(transfer.temp_path.c_str(), file_path.c_str()) != 0) {
    const int err = errno;
    transfer.discard();
    return std::unexpected(Error{"Failed to rename temp file: " + os_error_text(err)});
  }
  transfer.send(transfer.tracker->finish());
  // An address with a password is logged without it.
  DK_INFO("Download completed: {} -> {}", parsed->request == parsed->text ? std::string(url) : parsed->text,
          file_path);
  return file_path;
}

}  // namespace dk::misc
