// The location lookup: the maker's location service names the country of this machine's network
// address, and the country gives the region.
//
// Thread safety: `get_user_location` may run on several threads at once; each call has its own
// request on the program's HTTP client. It blocks its thread for at most the bounds of `timeouts`.
#pragma once

#include <string>
#include <string_view>

#include "libs/http/client.hpp"
#include "plugins/misc/error.hpp"

namespace dk::misc {

struct LocationInfo {
  std::string country;
  std::string region;  // "mainland" for "CN", else "overseas"

  bool operator==(const LocationInfo&) const = default;
};

// Reads {"data": {"country": "<code>", ...}, ...}; fails with "error decoding response body".
Result<LocationInfo> parse_location(std::string_view body);

// Bounds suited to a small lookup.
http::Timeouts location_timeouts();

Result<LocationInfo> get_user_location(std::string_view url, const http::Timeouts& timeouts = location_timeouts());

}  // namespace dk::misc
