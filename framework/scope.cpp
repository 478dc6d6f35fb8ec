#include "framework/scope.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <map>

namespace dk::framework {

namespace fs = std::filesystem;

namespace {

// Appends `name` to an absolute path the way the kernel reads it once nothing is a link: "." stays
// put, ".." goes up (not past the root).
void append_lexically(std::string& path, std::string_view name) {
  if (name.empty() || name == ".") return;
  if (name == "..") {
    const auto slash = path.rfind('/');
    path.resize(slash == 0 ? 1 : slash);
    return;
  }
  if (!path.ends_with('/')) path += '/';
  path += name;
}

}  // namespace

std::optional<fs::path> normalise_path(const fs::path& path, LastLink last) {
  // Plain string work: this runs for the path and each base directory of every scoped call.
  std::string_view text = path.native();
  // The system ends a name at a NUL: "a.json\0.txt" would be checked as one name and used as another.
  if (!text.starts_with('/') || text.find('\0') != std::string_view::npos) return std::nullopt;
  if (last == LastLink::Keep) {
    // A name that is "." or "..", or a trailing "/", names a directory through whatever leads there.
    const auto slash = text.rfind('/');
    const std::string_view name = text.substr(slash + 1);
    if (!name.empty() && name != "." && name != "..") {
      auto parent = normalise_path(fs::path(text.substr(0, slash == 0 ? 1 : slash)), LastLink::Follow);
      if (!parent) return std::nullopt;
      std::string out = parent->native();
      append_lexically(out, name);
      return fs::path(std::move(out));
    }
  }
  // The longest prefix the kernel can resolve (links, then ".."), the rest lexically. Tried from the
  // end: most paths exist, or all but their last names.
  std::string head(text);
  std::vector<std::string> rest;
  char real[PATH_MAX];
  while (::realpath(head.c_str(), real) == nullptr) {
    if ((errno != ENOENT && errno != ENOTDIR) || head == "/") return std::nullopt;
    const auto slash = head.rfind('/');
    rest.push_back(head.substr(slash + 1));
    head.resize(slash == 0 ? 1 : slash);
  }
  std::string out = real;
  for (auto it = rest.rbegin(); it != rest.rend(); ++it) append_lexically(out, *it);
  return fs::path(std::move(out));
}

namespace {

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t j = i;
    while (j < path.size() && path[j] != '/') ++j;
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j;
  }
  return out;
}

// One component against one pattern component: '*' any run, '?' one character; a leading '.' of the
// name must be matched literally.
bool component_matches(std::string_view pattern, std::string_view name, Hidden hidden) {
  if (hidden == Hidden::Literal && !name.empty() && name[0] == '.' && (pattern.empty() || pattern[0] != '.'))
    return false;
  return label_matches(pattern, name);
}

// Whether pat[p..] matches name[n..]. `failed` remembers the (p, n) pairs that do not: each "**" may
// stop at any depth, and without it a pattern of several "**" against a deep path would try every
// combination of their stops.
bool match_components(const std::vector<std::string_view>& pat, std::size_t p, const std::vector<std::string_view>& name,
                      std::size_t n, Hidden hidden, std::vector<bool>& failed) {
  const auto at = [&](std::size_t pi, std::size_t ni) { return pi * (name.size() + 1) + ni; };
  if (failed[at(p, n)]) return false;
  const std::size_t start_p = p, start_n = n;
  const auto fail = [&] {
    failed[at(start_p, start_n)] = true;
    return false;
  };
  while (p < pat.size()) {
    if (pat[p] == "**") {
      bool last = p + 1 == pat.size();
      // "**" spans components without a leading dot; at the end it needs at least one.
      for (std::size_t k = n + (last ? 1 : 0); k <= name.size(); ++k) {
        if (hidden == Hidden::Literal && k > n && !name[k - 1].empty() && name[k - 1][0] == '.') break;
        if (match_components(pat, p + 1, name, k, hidden, failed)) return true;
      }
      return fail();
    }
    if (n >= name.size() || !component_matches(pat[p], name[n], hidden)) return fail();
    ++p;
    ++n;
  }
  return n == name.size() || fail();
}

bool match_components(const std::vector<std::string_view>& pat, const std::vector<std::string_view>& name,
                      Hidden hidden) {
  std::vector<bool> failed((pat.size() + 1) * (name.size() + 1));
  return match_components(pat, 0, name, 0, hidden, failed);
}

// The base directories of one check, each normalised once however many patterns name it.
class ExpandedDirs {
 public:
  explicit ExpandedDirs(const BaseDirs& dirs) : dirs_(dirs) {}

  // Expands a leading "$VARIABLE" and normalises the fixed part; empty when the directory is unknown.
  std::optional<std::string> expand(std::string_view pattern) {
    if (pattern.empty()) return std::nullopt;
    if (pattern[0] != '$') {
      if (pattern[0] == '/') return std::string(pattern);
      if (pattern.starts_with("**")) return "/" + std::string(pattern);  // any absolute path
      return std::nullopt;
    }
    auto slash = pattern.find('/');
    auto var = pattern.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
    auto dir = directory_from_variable(var);
    if (!dir) return std::nullopt;
    auto [it, fresh] = bases_.try_emplace(*dir);
    if (fresh) {
      fs::path base = dirs_.get(*dir);
      if (auto norm = base.empty() ? std::nullopt : normalise_path(base)) it->second = norm->string();
    }
    if (!it->second) return std::nullopt;
    std::string out = *it->second;
    if (slash != std::string_view::npos) {
      if (out != "/") out += '/';
      out += pattern.substr(slash + 1);
    }
    return out;
  }

 private:
  const BaseDirs& dirs_;
  std::map<BaseDirectory, std::optional<std::string>> bases_;
};

bool any_path_entry(const std::string& path, const std::vector<Json>& entries, ExpandedDirs& dirs, Hidden hidden) {
  auto name = components(path);
  for (const auto& e : entries) {
    auto it = e.find("path");
    if (it == e.end() || !it->is_string()) continue;
    auto expanded = dirs.expand(it->get_ref<const std::string&>());
    if (expanded && match_components(components(*expanded), name, hidden)) return true;
  }
  return false;
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::optional<unsigned> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool path_allowed(const fs::path& path, const std::vector<Json>& allow, const std::vector<Json>& deny,
                  const BaseDirs& dirs, LastLink last, Hidden hidden) {
  auto norm = normalise_path(path, last);
  return norm && normalised_path_allowed(*norm, allow, deny, dirs, hidden);
}

bool normalised_path_allowed(const fs::path& normalised, const std::vector<Json>& allow, const std::vector<Json>& deny,
                             const BaseDirs& dirs, Hidden hidden) {
  ExpandedDirs expanded(dirs);
  return any_path_entry(normalised.native(), allow, expanded, hidden) &&
         !any_path_entry(normalised.native(), deny, expanded, hidden);
}

bool path_allowed(const fs::path& path, const CommandScopes& scopes, const BaseDirs& dirs, LastLink last,
                  Hidden hidden) {
  return path_allowed(path, scopes.allow, scopes.deny, dirs, last, hidden);
}

std::optional<ParsedUrl> parse_url(std::string_view url) {
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7f || c == '\\') return std::nullopt;
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  auto scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  ParsedUrl out;
  out.scheme = lower(scheme);
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) {
    if (is_special_scheme(out.scheme)) return std::nullopt;
    out.rest = std::string(rest);
    return out;
  }
  rest.remove_prefix(2);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  out.rest = end == std::string_view::npos ? std::string() : std::string(rest.substr(end));
  out.has_authority = true;
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    out.userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority, port;
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (auto c = authority.find(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  for (char ch : host) {
    bool ok = std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-' || ch == '_' ||
              (host.starts_with("[") && (ch == '[' || ch == ']' || ch == ':'));
    if (!ok) return std::nullopt;  // percent escapes and other tricks in the host are refused
  }
  out.host = lower(host);
  if (out.host.empty() && is_special_scheme(out.scheme) && out.scheme != "file") return std::nullopt;
  if (!port.empty()) {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || p != port.data() + port.size() || value > 65535) return std::nullopt;
    if (default_port(out.scheme) != value) out.port = value;
  }
  return out;
}

bool url_matches(std::string_view pattern, std::string_view url_text) {
  auto url = parse_url(url_text);
  if (!url) return false;
  auto colon = pattern.find(':');
  if (colon == std::string_view::npos) return false;
  if (lower(pattern.substr(0, colon)) != url->scheme) return false;
  std::string_view rest = pattern.substr(colon + 1);
  if (!rest.starts_with("//")) {
    if (url->has_authority) return false;
    return label_matches(rest, url->rest);
  }
  if (!url->has_authority) return false;
  rest.remove_prefix(2);
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  std::string_view host = authority, port;
  bool has_port = false;
  if (!authority.starts_with("[")) {
    if (auto c = authority.find(':'); c != std::string_view::npos) {
      host = authority.substr(0, c);
      port = authority.substr(c + 1);
      has_port = true;
    }
  }
  bool any_host = host == "*" || host == "**";
  if (!any_host) {
    std::string h = lower(host);
    if (h.starts_with("*.")) {
      std::string suffix = h.substr(1);
      if (!(url->host.size() > suffix.size() && url->host.ends_with(suffix))) return false;
    } else if (h != url->host) {
      return false;
    }
  }
  if (has_port) {
    if (port != "*") {
      unsigned value = 0;
      auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
      if (ec != std::errc() || p != port.data() + port.size()) return false;
      unsigned actual = url->port ? *url->port : default_port(url->scheme).value_or(0);
      if (actual != value) return false;
    }
  } else if (!any_host && url->port) {
    return false;
  }
  if (!path.empty() && path != "/**" && path != "/*") {
    std::string_view url_path = url->rest;
    url_path = url_path.substr(0, url_path.find_first_of("?#"));
    if (!label_matches(path, url_path.empty() ? "/" : url_path)) return false;
  }
  return true;
}

bool url_allowed(std::string_view url, const std::vector<Json>& allow, const std::vector<Json>& deny) {
  auto any = [&](const std::vector<Json>& entries) {
    for (const auto& e : entries) {
      auto it = e.find("url");
      if (it != e.end() && it->is_string() && url_matches(it->get_ref<const std::string&>(), url)) return true;
    }
    return false;
  };
  return any(allow) && !any(deny);
}

bool url_allowed(std::string_view url, const CommandScopes& scopes) {
  return url_allowed(url, scopes.allow, scopes.deny);
}

std::string forbidden_path_text(std::string_view path) { return fmt::format("forbidden path: {}", path); }
std::string url_not_allowed_text(std::string_view url) {
  return fmt::format("url not allowed on the configured scope: {}", url);
}
std::string open_url_not_allowed_text(std::string_view url) { return fmt::format("Not allowed to open url {}", url); }
std::string open_path_not_allowed_text(std::string_view path) {
  return fmt::format("Not allowed to open path {}", path);
}

}  // namespace dk::framework
