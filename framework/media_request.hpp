// The media server's reading of a request (media_server.hpp), apart from its sockets: the request
// line and header fields, and the checks every request passes before any file is looked at.
//
// Thread safety: pure functions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dk::framework::media_request {

struct Request {
  std::string method;
  std::string target;
  bool http11 = true;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case

  std::vector<std::string_view> all(std::string_view name) const;
  // The value of a header that must come at most once; none when absent or repeated.
  std::optional<std::string_view> one(std::string_view name) const;
};

// The request line and header fields (without the blank line that ends them); none when they are
// not HTTP/1.x syntax or hold more than 100 fields.
std::optional<Request> parse_head(std::string_view head);

// Whether a comma-separated header value holds `token` (given in lower case), in any case.
bool has_token(std::string_view list, std::string_view token);

// Takes as long for a near miss as for a far one: the time of a refusal tells nothing of the token.
bool same_secret(std::string_view given, std::string_view secret);

// What the checks make of a request: refused with `status` (and `headers`), or `status` 0 and the
// absolute `path` it names. `close`: the connection ends after the answer.
struct Admission {
  int status = 0;
  bool close = true;
  std::vector<std::pair<std::string, std::string>> headers;
  std::filesystem::path path;
};

// In this order: Host exactly `host` (403), a target "/<token>/<percent-encoded absolute path>"
// (404), GET or HEAD (405), no body (400), no query or fragment and a path without NUL (404).
Admission admit(const Request& request, std::string_view host, std::string_view token);

}  // namespace dk::framework::media_request
