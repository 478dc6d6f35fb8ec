// The texts and parsing the program's HTTP client shares with its callers: addresses as the client
// reads them, headers it can send, its error texts ("error sending request for url (...)"), status
// phrases, and the reader of response heads.
//
// Thread safety: pure functions; a `HeadParser` belongs to one transfer.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dk::http {

struct ParsedUrl {
  std::string request;  // normalised, as it is requested
  std::string text;     // the same without any password, as error texts show it
  std::string logged;   // scheme, host, port and path only: what logs show of it
};

// Parses an address as the client does. Fails with the client's text "builder error", naming the
// address when it was readable (a scheme other than http or https, an embedded NUL).
struct UrlError {
  std::string text;
};
std::optional<ParsedUrl> parse_url(std::string_view url, UrlError& error);
// What a log shows of an address: `ParsedUrl::logged`, empty when the address cannot be read.
std::string logged_form(std::string_view url);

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

// A Content-Length value: decimal digits with an optional leading '+'; anything else gives 0.
std::uint64_t parse_content_length(const std::optional<std::string>& value);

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

}  // namespace dk::http
