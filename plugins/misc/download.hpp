// File download with progress: the body is streamed to "<target>.temp" beside the target, which
// takes the target's name only once the whole body has arrived. A failed download removes it; one
// that was killed leaves it, and the next download of the target truncates it.
//
// Thread safety: `download_file` may run on several threads at once; downloads of different targets
// share nothing but the program's HTTP client, and a download of a target that another download is
// writing now is refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "libs/http/client.hpp"
#include "plugins/misc/error.hpp"

namespace dk::misc {

struct DownloadProgress {
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;  // 0 when the response gives no usable length
  std::int32_t progress = 0;

  bool operator==(const DownloadProgress&) const = default;
};

// Decides which progress messages a download sends: the start, one per change of the whole
// percentage while the body arrives, and the end.
class ProgressTracker {
 public:
  explicit ProgressTracker(std::uint64_t total) : total_(total) {}
  DownloadProgress start() const { return {0, total_, 0}; }
  // After a chunk of `bytes` was written: the message to send, if the percentage changed.
  std::optional<DownloadProgress> on_chunk(std::uint64_t bytes);
  DownloadProgress finish() const { return {downloaded_, total_, 100}; }
  std::uint64_t downloaded() const { return downloaded_; }

  // Whole percent of `downloaded` over `total`, halves away from zero, clamped to 32 bits; -1
  // without a total.
  static std::int32_t percentage(std::uint64_t downloaded, std::uint64_t total);

 private:
  std::uint64_t total_;
  std::uint64_t downloaded_ = 0;
  std::int32_t last_ = -1;
};

using Headers = std::map<std::string, std::string>;
using ProgressSink = std::function<void(const DownloadProgress&)>;

// The target path, or the error text the command answers. The target must lie below `data_dir` (the
// application data directory) once "." and ".." are taken out and links followed.
Result<std::string> download_file(std::string_view url, const std::string& file_path,
                                  const std::filesystem::path& data_dir, const Headers& headers,
                                  const ProgressSink& on_progress,
                                  const http::Timeouts& timeouts = http::kProgramTimeouts);

}  // namespace dk::misc
