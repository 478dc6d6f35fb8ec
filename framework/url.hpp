// Absolute URLs as browsers read them (the WHATWG URL rules for URLs without a base): scheme, user
// name, password, host, port, path, query and fragment, each percent-encoded the way the rules say,
// and the serialised form.
//
//     auto url = Url::parse("zoverurevar://open/notification?event_id=42");
//     url->host();   // "open"
//     url->path();   // "/notification"
//     url->query();  // "event_id=42"
//
// Supported: every scheme; "special" schemes (http, https, ws, wss, ftp, file) get their backslash,
// default-port and lower-case host handling. Host names outside ASCII (which would need IDNA) are
// refused rather than guessed at.
//
// Thread safety: values; pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dk::framework {

class Url {
 public:
  // Empty when `input` is not a valid absolute URL.
  static std::optional<Url> parse(std::string_view input);

  const std::string& href() const { return href_; }
  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  // None when the URL carries no password (or an empty one).
  std::optional<std::string> password() const;
  // None when the URL has no authority ("mailto:x", "zoverurevar:/a").
  const std::optional<std::string>& host() const { return host_; }
  // None for no port and for the scheme's default port.
  std::optional<std::uint16_t> port() const { return port_; }
  const std::string& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  // A URL whose path is opaque text rather than slash-separated segments ("mailto:a@b").
  bool cannot_be_a_base() const { return opaque_path_; }

 private:
  void serialise();
  std::string href_;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  bool opaque_path_ = false;
};

// application/x-www-form-urlencoded pairs: separated by '&', name and value split at the first '=',
// '+' read as a space, percent escapes decoded, invalid UTF-8 replaced. Empty pieces are skipped.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

}  // namespace dk::framework
