#include "libs/assets/serve.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "libs/text/percent.hpp"
#include "libs/text/utf8.hpp"
#include "libs/tracing-config/debug.hpp"
#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::assets");

namespace dk::assets {
namespace {

bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(), [](char s, char t) {
    return (t >= 'A' && t <= 'Z' ? t - 'A' + 'a' : t) == s;
  });
}

bool starts_with_bytes(std::span<const std::uint8_t> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) { return text::utf8_lossy(text::percent_decode(text)); }

std::string content_type_of(std::string_view key, std::span<const std::uint8_t> bytes) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kByExtension{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".ico", "image/vnd.microsoft.icon"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".svg", "image/svg+xml"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".ogg", "audio/ogg"},
      {".csv", "text/csv"},
  }};
  for (const auto& [ext, type] : kByExtension)
    if (ends_with_ci(key, ext)) return std::string(type);

  if (starts_with_bytes(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with_bytes(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with_bytes(bytes, "GIF8")) return "image/gif";
  if (starts_with_bytes(bytes, std::string_view("\0\0\1\0", 4))) return "image/vnd.microsoft.icon";
  std::string_view head(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 64));
  head.remove_prefix(std::min(head.find_first_not_of(" \t\r\n"), head.size()));
  for (std::string_view html : {"<!doctype html", "<html"})
    if (head.size() >= html.size() &&
        std::equal(html.begin(), html.end(), head.begin(),
                   [](char a, char b) { return (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b) == a; }))
      return "text/html";
  return "application/octet-stream";
}

ServeResult serve_page(const AssetTable& table, std::string_view request_path) {
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string p = percent_decode_lossy(path);
  if (p.empty()) {
    p = "index.html";
  } else if (p.front() == '/') {
    p.erase(0, 1);
  }

  const std::string root_key = "/" + p;
  const std::array<std::string, 4> candidates{root_key, root_key + ".html", root_key + "/index.html",
                                              "/index.html"};
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0)
      DK_DEBUG("asset {} not found; fallback to {}", debug::repr(p), debug::repr(candidates[i]));
    if (auto bytes = table.get(candidates[i])) {
      PageResponse response{candidates[i], content_type_of(candidates[i], *bytes), std::move(*bytes)};
      return {std::move(response), {}};
    }
  }
  ServeResult result{std::nullopt, "asset not found: " + p};
  DK_ERROR("{}", result.error);
  return result;
}

}  // namespace dk::assets
