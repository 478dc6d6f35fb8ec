// The HTTP client under downloads and the location lookup: libcurl with the client's defaults
// (redirects followed, at most 10), restricted to http and https, and the error texts the interface
// receives ("error sending request for url (...)").
//
// Thread safety: every function may be called from any thread; each request owns its own handle.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dk::misc::http {

// Bounds on a dead transfer: connecting, and a transfer that moves no byte for `stall`.
struct Timeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  std::chrono::seconds stall{60};
  // Limit on the whole request; zero means none.
  std::chrono::milliseconds total{0};
};

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

struct ParsedUrl {
  std::string request;  // normalised, as it is requested
  std::string text;     // the same without any password, as error texts and logs show it
};

// Parses an address as the client does. Fails with the client's text "builder error", naming the
// address when it was readable (a scheme other than http or https, an embedded NUL).
struct UrlError {
  std::string text;
};
std::optional<ParsedUrl> parse_url(std::string_view url, UrlError& error);

// A GET handle for the parsed address with redirects, protocols and timeouts set.
EasyHandle make_get(const ParsedUrl& url, const Timeouts& timeouts);

// Whether a header can be sent as given: a token name and a value without control characters
// (a CR or LF would start a header of its own).
bool valid_header(std::string_view name, std::string_view value);
// The curl form of one header ("Name: value", or "Name;" for an empty value).
std::string header_line(std::string_view name, std::string_view value);

enum class Phase { Request, Body };
// The client's text for a failed transfer, "<kind> for url (<address>)".
std::string error_text(CURLcode code, Phase phase, const ParsedUrl& url);

// "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
std::string status_text(long code);
// The standard phrase alone ("Not Found"), empty for a code without one.
std::string reason_phrase(long code);

// Incremental reader of response heads as curl delivers them (one line per call, all heads of a
// redirect chain in order).
class HeadParser {
 public:
  // `follows_redirects`: whether a 3xx head with a location is passed over as a redirect.
  explicit HeadParser(bool follows_redirects = true) : follows_redirects_(follows_redirects) {}
  // Returns true when `line` ended a head that is the final response (not 1xx, and not a redirect
  // that will be followed).
  bool feed(std::string_view line);
  long status() const { return status_; }
  // The first value of a header in the current head, without surrounding blanks.
  std::optional<std::string> header(std::string_view name) const;
  // All headers of the current head in arrival order, names lower case.
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }

 private:
  bool follows_redirects_ = true;
  long status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
};

}  // namespace dk::misc::http
