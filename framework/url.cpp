#include "framework/url.hpp"

#include <array>
#include <charconv>

#include "libs/text/percent.hpp"
#include "libs/text/utf8.hpp"

namespace dk::framework {

namespace {

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The percent-encode sets of the URL rules, each a superset of the one before.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return in_set(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
      return in_set(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= ']') || c == '|';
  }
  return false;
}

std::string encode(std::string_view text, EncodeSet set) {
  return text::percent_encode(text, [set](unsigned char c) { return in_set(c, set); });
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// An IPv6 address in brackets: only its alphabet is checked, then it is kept in lower case.
std::optional<std::string> parse_ipv6(std::string_view inner) {
  if (inner.empty()) return std::nullopt;
  std::string out;
  for (char c : inner) {
    if (!(is_hex(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return std::nullopt;
    out += lower(c);
  }
  if (out.find(':') == std::string::npos) return std::nullopt;
  return "[" + out + "]";
}

std::optional<std::string> parse_host(std::string_view text, bool special) {
  if (!text.empty() && text.front() == '[') {
    if (text.back() != ']') return std::nullopt;
    return parse_ipv6(text.substr(1, text.size() - 2));
  }
  if (!special) {
    for (unsigned char c : text)
      if (forbidden_host_char(c)) return std::nullopt;
    return encode(text, EncodeSet::C0Control);
  }
  std::string domain = text::percent_decode(text);
  for (char& c : domain) {
    auto u = static_cast<unsigned char>(c);
    if (u > 0x7E || forbidden_domain_char(u)) return std::nullopt;  // IDNA is not attempted
    c = lower(c);
  }
  return domain;
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  if (s.size() == 4) return (s[0] == '.' || s[0] == '%') && (s == ".%2e" || s == ".%2E" || s == "%2e." || s == "%2E.");
  return s.size() == 6 && s[0] == '%' && s[3] == '%' && lower(s[1]) == '2' && lower(s[2]) == 'e' &&
         lower(s[4]) == '2' && lower(s[5]) == 'e';
}

// A hierarchical path ("/a/./b/../c") with its dot segments resolved and its segments encoded.
std::string parse_path(std::string_view text, bool special) {
  std::vector<std::string> segments;
  std::string_view rest = text;
  if (!rest.empty() && (rest.front() == '/' || (special && rest.front() == '\\'))) rest.remove_prefix(1);
  else if (rest.empty() && !special) return "";
  for (;;) {
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != '/' && !(special && rest[end] == '\\')) ++end;
    std::string_view segment = rest.substr(0, end);
    const bool last = end == rest.size();
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encode(segment, EncodeSet::Path));
    }
    if (last) break;
    rest.remove_prefix(end + 1);
  }
  std::string path;
  for (const auto& s : segments) path += "/" + s;
  return path;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto decode = [](std::string_view s) {
    std::string plus(s);
    for (char& c : plus)
      if (c == '+') c = ' ';
    return text::utf8_lossy(text::percent_decode(plus));
  };
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    pairs.emplace_back(decode(name), decode(value));
  }
  return pairs;
}

std::optional<std::string> Url::password() const {
  if (password_.empty()) return std::nullopt;
  return password_;
}

std::optional<Url> Url::parse(std::string_view input) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  text.reserve(input.size());
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') text += c;

  Url url;
  std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !is_alpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
    url.scheme_ += lower(static_cast<char>(c));
  }
  const bool special = is_special(url.scheme_);
  std::string_view rest = std::string_view(text).substr(colon + 1);

  // Fragment and query come off the end first; they may contain any of the delimiters before them.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment_ = encode(rest.substr(hash + 1), EncodeSet::Fragment);
    rest = rest.substr(0, hash);
  }
  auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };
  std::optional<std::string_view> raw_query;
  auto split_query = [&](std::string_view& part) {
    if (auto q = part.find('?'); q != std::string_view::npos) {
      raw_query = part.substr(q + 1);
      part = part.substr(0, q);
    }
  };

  const bool has_authority = special ? url.scheme_ != "file" || (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1]))
                                     : rest.size() >= 2 && rest[0] == '/' && rest[1] == '/';
  if (has_authority) {
    if (special && url.scheme_ != "file") {
      while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    } else {
      rest.remove_prefix(2);
    }
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?') ++end;
    std::string_view authority = rest.substr(0, end);
    rest = rest.substr(end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      auto c = userinfo.find(':');
      url.username_ = encode(userinfo.substr(0, c), EncodeSet::Userinfo);
      if (c != std::string_view::npos) url.password_ = encode(userinfo.substr(c + 1), EncodeSet::Userinfo);
    }
    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    const bool bracketed = !authority.empty() && authority.front() == '[';
    const std::size_t port_colon = bracketed ? authority.find(':', authority.find(']')) : authority.find(':');
    if (port_colon != std::string_view::npos) {
      host_text = authority.substr(0, port_colon);
      port_text = authority.substr(port_colon + 1);
    }
    if (port_text && !port_text->empty()) {
      unsigned value = 0;
      for (char c : *port_text) {
        if (!is_digit(static_cast<unsigned char>(c))) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535) return std::nullopt;
      }
      if (default_port(url.scheme_) != value) url.port_ = static_cast<std::uint16_t>(value);
    }
    auto host = parse_host(host_text, special);
    if (!host) return std::nullopt;
    if (host->empty()) {
      if (special && url.scheme_ != "file") return std::nullopt;
      if (!url.username_.empty() || !url.password_.empty() || (port_text && !port_text->empty())) return std::nullopt;
    } else if (url.scheme_ == "file" && (!url.username_.empty() || !url.password_.empty() || url.port_)) {
      return std::nullopt;
    }
    if (url.scheme_ == "file" && *host == "localhost") host->clear();
    url.host_ = std::move(*host);
    split_query(rest);
    url.path_ = parse_path(rest, special);
  } else if (special) {
    // "file:/x" and "file:x": a file URL always has a (here empty) host and an absolute path.
    split_query(rest);
    url.host_ = std::string();
    url.path_ = parse_path(rest, special);
  } else if (!rest.empty() && rest.front() == '/') {
    split_query(rest);
    url.path_ = parse_path(rest, special);
  } else {
    split_query(rest);
    url.opaque_path_ = true;
    url.path_ = encode(rest, EncodeSet::C0Control);
  }
  if (special && url.path_.empty()) url.path_ = "/";
  if (raw_query) url.query_ = encode(*raw_query, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
  url.serialise();
  return url;
}

void Url::serialise() {
  href_ = scheme_ + ":";
  if (host_) {
    href_ += "//";
    if (!username_.empty() || !password_.empty()) {
      href_ += username_;
      if (!password_.empty()) href_ += ":" + password_;
      href_ += "@";
    }
    href_ += *host_;
    if (port_) href_ += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
    href_ += "/.";  // keeps "//" in a path from reading back as an authority
  }
  href_ += path_;
  if (query_) href_ += "?" + *query_;
  if (fragment_) href_ += "#" + *fragment_;
}

}  // namespace dk::framework
