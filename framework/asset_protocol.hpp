// The asset protocol: local files the pages may load ("asset://localhost/<percent-encoded path>",
// the address `convertFileSrc` makes), within the built-in asset-protocol scope, answered in pieces
// when the page asks for a byte range (HTTP Range). The same answers serve the asset scheme and the
// media server (media_server.hpp), which media elements load these files from.
//
// Thread safety: pure functions (the scope check and the size read the file system), and `Scope`,
// which any thread may use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/json.hpp"
#include "framework/paths.hpp"

namespace dk::framework::asset_protocol {

inline constexpr std::string_view kScheme = "asset";

// Bounded ranges are answered from memory, at most this much at a time; the client asks for the
// rest (an open range, "bytes=N-", streams the file from N to its end instead).
inline constexpr std::uint64_t kMaxBoundedRange = 4u << 20;

// The most one answer to a range carries: the client asks for the rest (RFC 9110 14.4: the
// Content-Range tells what was sent).
struct PartLimits {
  std::uint64_t bounded = kMaxBoundedRange;  // "bytes=A-B" and "bytes=-N"
  std::uint64_t open = UINT64_MAX;           // "bytes=A-"
};

// The absolute path an asset address names; none for another scheme or host, or a relative path.
std::optional<std::filesystem::path> path_of(std::string_view uri);
// The absolute path of a percent-encoded path (what follows the host of an asset address); none
// for a relative path or one holding a NUL.
std::optional<std::filesystem::path> decode_path(std::string_view encoded);

enum class RangeKind { Whole, Partial, Unsatisfiable };
struct RangePlan {
  RangeKind kind = RangeKind::Whole;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};
// What to send of a file of `size` bytes for the request's Range header (none: the whole file). A
// header that is not one "bytes=" range (several ranges, another unit, garbage) is ignored, as HTTP
// allows; a range starting at or beyond the end cannot be satisfied. Ranges are cut to `limits`.
RangePlan plan_range(std::optional<std::string_view> header, std::uint64_t size, PartLimits limits = {});

// The media type by file extension; "application/octet-stream" when unknown.
std::string content_type_of(const std::filesystem::path& path);

struct Answer {
  int status = 404;  // 200, 206, 403, 404 or 416
  std::filesystem::path file;
  std::string content_type;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // bytes to send from `offset`
  std::uint64_t size = 0;    // of the whole file
  std::vector<std::pair<std::string, std::string>> headers;
};
// The answer to one request: `allowed` checks the path against the scope.
Answer answer(std::string_view uri, std::optional<std::string_view> range,
              const std::function<bool(const std::filesystem::path&)>& allowed);
// The same for a request that names the path some other way (the media server's addresses).
Answer answer_path(const std::filesystem::path& path, std::optional<std::string_view> range,
                   const std::function<bool(const std::filesystem::path&)>& allowed, PartLimits limits = {});

// The asset protocol's scope for one run: the built-in glob patterns ("$AUDIO/**", ...) over `dirs`,
// widened by what the user chose while the program runs (App::allow_user_choice), which a restart
// forgets.
class Scope {
 public:
  Scope(const std::vector<std::string>& patterns, BaseDirs dirs);
  bool allowed(const std::filesystem::path& path) const;
  // Adds an allow entry such as {"path": "/mnt/disk/talk.mp3"} until the process ends.
  void allow(Json entry);

 private:
  std::vector<Json> builtin_;
  const BaseDirs dirs_;
  mutable std::mutex mutex_;
  std::vector<Json> chosen_;
};

// The check of `answer` for the built-in patterns alone.
std::function<bool(const std::filesystem::path&)> scope_check(const std::vector<std::string>& patterns,
                                                               BaseDirs dirs);

}  // namespace dk::framework::asset_protocol
