#include "framework/media_request.hpp"

#include <algorithm>

#include "framework/asset_protocol.hpp"

namespace dk::framework::media_request {

namespace {

constexpr std::size_t kMaxHeaders = 100;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool same_secret(std::string_view given, std::string_view secret) {
  if (given.size() != secret.size()) return false;
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < secret.size(); ++i) diff = diff | (given[i] ^ secret[i]);
  return diff == 0;
}

std::vector<std::string_view> Request::all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [n, v] : headers)
    if (n == name) out.push_back(v);
  return out;
}

std::optional<std::string_view> Request::one(std::string_view name) const {
  const auto values = all(name);
  if (values.size() != 1) return std::nullopt;
  return values.front();
}

std::optional<Request> parse_head(std::string_view head) {
  Request out;
  bool first = true;
  while (!head.empty()) {
    const auto end = head.find('\n');
    std::string_view line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      const auto sp1 = line.find(' ');
      const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
      if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return std::nullopt;
      out.method = std::string(line.substr(0, sp1));
      out.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
      const std::string_view version = line.substr(sp2 + 1);
      if (out.method.empty() || !std::all_of(out.method.begin(), out.method.end(), is_token_char)) return std::nullopt;
      if (out.target.empty()) return std::nullopt;
      for (unsigned char c : out.target)
        if (c <= 0x20 || c >= 0x7f) return std::nullopt;
      if (version == "HTTP/1.1") out.http11 = true;
      else if (version == "HTTP/1.0") out.http11 = false;
      else return std::nullopt;
      continue;
    }
    const auto colon = line.find(':');
    // No folded lines, no space before the colon (RFC 9112 5.1).
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), is_token_char)) return std::nullopt;
    if (out.headers.size() == kMaxHeaders) return std::nullopt;
    std::string lowered(name);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
    out.headers.emplace_back(std::move(lowered), std::string(trim(line.substr(colon + 1))));
  }
  if (first) return std::nullopt;
  return out;
}

bool has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string_view item = trim(list.substr(0, comma));
    if (item.size() == token.size() &&
        std::equal(item.begin(), item.end(), token.begin(), [](char a, char b) { return lower(a) == b; }))
      return true;
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return false;
}

Admission admit(const Request& request, std::string_view host, std::string_view token) {
  Admission out;
  // The Host check comes first: a page of another origin that reached us through a rebound name
  // learns nothing, not even whether its token was right.
  if (request.one("host") != host) return {403, true, {}, {}};
  const std::string_view target = request.target;
  const auto slash = target.size() > 1 && target.front() == '/' ? target.find('/', 1) : std::string_view::npos;
  if (slash == std::string_view::npos || !same_secret(target.substr(1, slash - 1), token)) return {404, true, {}, {}};
  if (request.method != "GET" && request.method != "HEAD") return {405, true, {{"Allow", "GET, HEAD"}}, {}};
  // A body on a GET cannot be skipped safely without reading it: the connection ends instead.
  const auto length = request.one("content-length");
  if (!request.all("transfer-encoding").empty() || (length && *length != "0") ||
      request.all("content-length").size() > 1)
    return {400, true, {}, {}};
  out.close = !request.http11 || has_token(request.one("connection").value_or(""), "close");
  const std::string_view encoded = target.substr(slash + 1);
  auto path = encoded.find_first_of("?#") == std::string_view::npos ? asset_protocol::decode_path(encoded) : std::nullopt;
  if (!path) {
    out.status = 404;
    return out;
  }
  out.path = std::move(*path);
  return out;
}

}  // namespace dk::framework::media_request
