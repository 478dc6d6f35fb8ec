// Scope checks for the plugins that take paths and URLs from pages (file access, opener, web
// requests, asset protocol).
//
// Paths: the path must be absolute; it is normalised ("." and ".." removed lexically, then the
// longest existing prefix resolved to its real path, so links cannot lead out), and matched against
// {"path": glob} patterns whose leading "$VARIABLE" (paths.hpp) is resolved the same way. In globs "*"
// and "?" stay inside one path component, "**" spans components, and a component starting with "."
// must be matched by a literal "." in the pattern (hidden files are never reached by wildcards).
//
// URLs: the URL is parsed (scheme, user info, host, port, path) and compared part by part with
// {"url": pattern} patterns such as "https://**", "http://localhost:*" or "mailto:*": the host is
// compared as a whole name, so "http://localhost.evil.example" never matches "http://localhost:*".
// URLs with spaces, control characters or backslashes are refused outright.
//
// A value is allowed when it matches an allow entry and no deny entry.
//
// Thread safety: pure functions (path checks read the file system).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/acl.hpp"
#include "framework/paths.hpp"

namespace dk::framework {

// How the last component of a path is taken: resolved like every link before it (reading, writing
// through a link), or kept as it is, so that a link names the link itself (lstat, removal).
enum class LastLink { Follow, Keep };

// Whether wildcards reach names with a leading "." (hidden files): for file access only a literal
// "." in the pattern does; the opener, which only hands a path to the desktop, lets "**" mean any
// path, the application's own folders under ~/.local/share included.
enum class Hidden { Literal, Wildcard };

// Lexical normalisation plus resolution of the longest existing prefix; empty for a relative path
// and for one holding a NUL (which every scope check then refuses).
std::optional<std::filesystem::path> normalise_path(const std::filesystem::path& path,
                                                    LastLink last = LastLink::Follow);


bool path_allowed(const std::filesystem::path& path, const std::vector<Json>& allow,
                  const std::vector<Json>& deny, const BaseDirs& dirs, LastLink last = LastLink::Follow,
                  Hidden hidden = Hidden::Literal);
bool path_allowed(const std::filesystem::path& path, const CommandScopes& scopes, const BaseDirs& dirs,
                  LastLink last = LastLink::Follow, Hidden hidden = Hidden::Literal);
// The same check for a path that normalise_path has given already.
bool normalised_path_allowed(const std::filesystem::path& normalised, const std::vector<Json>& allow,
                             const std::vector<Json>& deny, const BaseDirs& dirs,
                             Hidden hidden = Hidden::Literal);

struct ParsedUrl {
  std::string scheme;  // lower case
  bool has_authority = false;
  std::string userinfo;
  std::string host;  // lower case; IPv6 in brackets
  std::optional<unsigned> port;
  std::string rest;  // path, query and fragment as given
};
std::optional<ParsedUrl> parse_url(std::string_view url);

bool url_matches(std::string_view pattern, std::string_view url);
bool url_allowed(std::string_view url, const std::vector<Json>& allow, const std::vector<Json>& deny);
bool url_allowed(std::string_view url, const CommandScopes& scopes);

// Refusal texts of the plugins that check scopes.
std::string forbidden_path_text(std::string_view path);       // file access
std::string url_not_allowed_text(std::string_view url);       // web requests
std::string open_url_not_allowed_text(std::string_view url);  // opener
std::string open_path_not_allowed_text(std::string_view path);

}  // namespace dk::framework
