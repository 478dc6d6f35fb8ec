#include "framework/asset_protocol.hpp"

#include <charconv>
#include <system_error>

#include "framework/scope.hpp"
#include "libs/text/percent.hpp"

namespace dk::framework::asset_protocol {
namespace {

constexpr std::string_view kPrefix = "asset://localhost/";

std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

std::optional<std::filesystem::path> path_of(std::string_view uri) {
  if (!uri.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = uri.substr(kPrefix.size());
  return decode_path(rest.substr(0, rest.find_first_of("?#")));
}

std::optional<std::filesystem::path> decode_path(std::string_view encoded) {
  const std::string decoded = text::percent_decode(encoded);
  if (decoded.empty() || decoded.front() != '/' || decoded.find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(decoded);
}

RangePlan plan_range(std::optional<std::string_view> header, std::uint64_t size, PartLimits limits) {
  RangePlan whole{RangeKind::Whole, 0, size};
  if (!header) return whole;
  std::string_view h = *header;
  while (!h.empty() && h.front() == ' ') h.remove_prefix(1);
  while (!h.empty() && h.back() == ' ') h.remove_suffix(1);
  if (!h.starts_with("bytes=")) return whole;
  h.remove_prefix(6);
  const auto dash = h.find('-');
  if (dash == std::string_view::npos || h.find(',') != std::string_view::npos) return whole;
  const std::string_view first = h.substr(0, dash);
  const std::string_view last = h.substr(dash + 1);
  const RangePlan unsatisfiable{RangeKind::Unsatisfiable, 0, 0};
  if (first.empty()) {  // the last N bytes
    const auto n = number(last);
    if (!n) return whole;
    if (*n == 0 || size == 0) return unsatisfiable;
    const std::uint64_t length = std::min(*n, size);
    return {RangeKind::Partial, size - length, std::min(length, limits.bounded)};
  }
  const auto start = number(first);
  if (!start) return whole;
  if (last.empty()) {
    if (*start >= size) return unsatisfiable;
    return {RangeKind::Partial, *start, std::min(size - *start, limits.open)};
  }
  const auto end = number(last);
  if (!end || *end < *start) return whole;
  if (*start >= size) return unsatisfiable;
  const std::uint64_t length = std::min(*end, size - 1) - *start + 1;
  return {RangeKind::Partial, *start, std::min(length, limits.bounded)};
}

std::string content_type_of(const std::filesystem::path& path) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".wav", "audio/wav"},   {".mp3", "audio/mpeg"},       {".m4a", "audio/mp4"},  {".aac", "audio/aac"},
      {".flac", "audio/flac"}, {".ogg", "audio/ogg"},        {".oga", "audio/ogg"},  {".opus", "audio/ogg"},
      {".mp4", "video/mp4"},   {".m4v", "video/mp4"},        {".mov", "video/quicktime"},
      {".webm", "video/webm"}, {".mkv", "video/x-matroska"}, {".png", "image/png"},  {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"}, {".txt", "text/plain"},       {".json", "application/json"},
  };
  const std::string extension = lower(path.extension().string());
  for (const auto& [ext, type] : kTypes)
    if (extension == ext) return std::string(type);
  return "application/octet-stream";
}

Answer answer(std::string_view uri, std::optional<std::string_view> range,
              const std::function<bool(const std::filesystem::path&)>& allowed) {
  const auto path = path_of(uri);
  if (!path) return Answer{};
  return answer_path(*path, range, allowed);
}

Answer answer_path(const std::filesystem::path& path, std::optional<std::string_view> range,
                   const std::function<bool(const std::filesystem::path&)>& allowed, PartLimits limits) {
  Answer out;
  if (!allowed(path)) {
    out.status = 403;
    return out;
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return out;
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return out;
  out.file = path;
  out.size = size;
  out.content_type = content_type_of(path);
  out.headers.emplace_back("Accept-Ranges", "bytes");
  const RangePlan plan = plan_range(range, size, limits);
  switch (plan.kind) {
    case RangeKind::Whole:
      out.status = 200;
      out.length = size;
      break;
    case RangeKind::Partial:
      out.status = 206;
      out.offset = plan.offset;
      out.length = plan.length;
      out.headers.emplace_back("Content-Range", "bytes " + std::to_string(plan.offset) + "-" +
                                                    std::to_string(plan.offset + plan.length - 1) + "/" +
                                                    std::to_string(size));
      break;
    case RangeKind::Unsatisfiable:
      out.status = 416;
      out.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      break;
  }
  return out;
}

Scope::Scope(const std::vector<std::string>& patterns, BaseDirs dirs) : dirs_(std::move(dirs)) {
  for (const auto& pattern : patterns) builtin_.push_back(Json{{"path", pattern}});
}

bool Scope::allowed(const std::filesystem::path& path) const {
  const auto normalised = normalise_path(path);
  if (!normalised) return false;
  if (normalised_path_allowed(*normalised, builtin_, {}, dirs_)) return true;
  std::lock_guard lock(mutex_);
  return !chosen_.empty() && normalised_path_allowed(*normalised, chosen_, {}, dirs_);
}

void Scope::allow(Json entry) {
  std::lock_guard lock(mutex_);
  chosen_.push_back(std::move(entry));
}

std::function<bool(const std::filesystem::path&)> scope_check(const std::vector<std::string>& patterns,
                                                               BaseDirs dirs) {
  return [scope = std::make_shared<const Scope>(patterns, std::move(dirs))](const std::filesystem::path& path) {
    return scope->allowed(path);
  };
}

}  // namespace dk::framework::asset_protocol
