// Answering a page request of the program's own URL scheme from an asset table: the path is
// decoded, looked up, and when it names no file the request falls back to "<P>.html",
// "<P>/index.html" and finally the page shell "/index.html", so every route of the single-page
// interface loads it.
//
// Thread safety: callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/assets/asset_table.hpp"

namespace dk::assets {

struct PageResponse {
  std::string key;                  // the asset that answered ("/index.html" for a fallback)
  std::string content_type;
  std::vector<std::uint8_t> bytes;  // uncompressed
};

struct ServeResult {
  std::optional<PageResponse> response;
  std::string error;  // set when `response` is empty: "asset not found: <P>"
};

// `request_path` is the request's path as it appears in the URL (percent-encoded); a query or a
// fragment, if still attached, is ignored.
ServeResult serve_page(const AssetTable& table, std::string_view request_path);

// Percent-decodes `text`; byte sequences that are not valid UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// The content type of an asset, from its key's extension and, when that says nothing, its bytes.
std::string content_type_of(std::string_view key, std::span<const std::uint8_t> bytes);

}  // namespace dk::assets
