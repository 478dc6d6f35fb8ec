#include "framework/plugins/updater/fetch.hpp"

#include <algorithm>
#include <cctype>

#include "libs/http/client.hpp"
#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::updater");

namespace dk::framework::updater {
namespace {

namespace http = dk::http;

bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::optional<http::ParsedUrl> parse(std::string_view url) {
  http::UrlError ignored;
  return http::parse_url(url, ignored);
}

bool https_scheme(const http::ParsedUrl& url) { return url.request.starts_with("https://"); }

}  // namespace

bool is_https(std::string_view url) {
  const auto parsed = parse(url);
  return parsed && https_scheme(*parsed);
}

Result<ResponseHead> get(std::string_view url, const RequestOptions& options, std::string_view accept,
                         const std::function<bool(const ResponseHead&)>& on_head,
                         const std::function<bool(const char*, std::size_t)>& on_body) {
  http::UrlError url_error;
  const auto parsed = http::parse_url(url, url_error);
  if (!parsed) return std::unexpected(Error{url_error.text});
  if (!https_scheme(*parsed)) {
    return std::unexpected(Error{"Only https addresses are used for updates: " + parsed->text});
  }

  http::RequestSpec spec;
  spec.url = std::string(url);
  bool has_accept = false;
  for (const auto& [name, value] : options.headers) {
    if (!http::valid_header(name, value)) return std::unexpected(Error{"invalid HTTP header: " + name});
    has_accept = has_accept || same_name(name, "accept");
    spec.headers.emplace_back(name, value);
  }
  if (!has_accept) spec.headers.emplace_back("Accept", accept);
  spec.timeouts = http::kProgramTimeouts;
  if (options.timeout) spec.timeouts.total = *options.timeout;
  spec.https_only = true;
  spec.ca_file = options.ca_file;
  spec.proxy = options.proxy.value_or("");
  spec.user_agent = options.user_agent;

  DK_DEBUG("[updater] GET {}", parsed->text);
  auto transfer = http::client().start(std::move(spec));
  if (!transfer) return std::unexpected(Error{transfer.error().message});
  const auto head = (*transfer)->head();
  if (!head) return std::unexpected(Error{head.error().message});
  ResponseHead response{head->status, std::nullopt};
  if (const auto length = head->header("content-length")) {
    const std::uint64_t n = http::parse_content_length(length);
    if (n > 0 || *length == "0") response.content_length = n;
  }
  // A transfer the callbacks stop is ended by dropping it.
  if (!on_head(response)) return response;
  while (true) {
    auto piece = (*transfer)->read();
    if (!piece) return std::unexpected(Error{piece.error().message});
    if (piece->empty()) return response;
    if (!on_body(reinterpret_cast<const char*>(piece->data()), piece->size())) return response;
  }
}

}  // namespace dk::framework::updater
