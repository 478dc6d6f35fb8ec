#include "framework/plugins/updater/fetch.hpp"

#include <algorithm>
#include <cctype>

#include "libs/tracing-config/log.hpp"
#include "plugins/misc/download.hpp"
#include "plugins/misc/http_client.hpp"

DK_LOG_TARGET("dorrinkale::updater");

namespace dk::framework::updater {
namespace {

namespace http = misc::http;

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

struct Transfer {
  Transfer(const std::function<bool(const ResponseHead&)>& on_head,
           const std::function<bool(const char*, std::size_t)>& on_body)
      : on_head(on_head), on_body(on_body) {}

  const std::function<bool(const ResponseHead&)>& on_head;
  const std::function<bool(const char*, std::size_t)>& on_body;
  http::HeadParser head;
  ResponseHead response;
  bool final_head = false;
  bool stopped = false;

  bool begin() {
    final_head = true;
    response.status = head.status();
    if (const auto length = head.header("content-length")) {
      const std::uint64_t n = misc::parse_content_length(length);
      if (n > 0 || *length == "0") response.content_length = n;
    }
    stopped = !on_head(response);
    return !stopped;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (self->head.feed(std::string_view(data, bytes)) && !self->begin()) return 0;
    return bytes;
  }

  static std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (!self->final_head && !self->begin()) return 0;
    if (!self->on_body(data, bytes)) {
      self->stopped = true;
      return 0;
    }
    return bytes;
  }
};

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

  http::HeaderList headers(nullptr, &curl_slist_free_all);
  bool has_accept = false;
  auto add = [&headers](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) return false;
    headers.release();
    headers.reset(grown);
    return true;
  };
  for (const auto& [name, value] : options.headers) {
    if (!http::valid_header(name, value)) return std::unexpected(Error{"invalid HTTP header: " + name});
    has_accept = has_accept || same_name(name, "accept");
    if (!add(http::header_line(name, value))) return std::unexpected(Error{"builder error"});
  }
  if (!has_accept && !add(http::header_line("Accept", accept))) return std::unexpected(Error{"builder error"});

  http::Timeouts timeouts;
  if (options.timeout) timeouts.total = *options.timeout;
  auto handle = http::make_get(*parsed, timeouts);
  if (!handle) return std::unexpected(Error{"builder error for url (" + parsed->text + ")"});
  CURL* h = handle.get();
  // Neither the address nor any redirect may leave https.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (!options.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  if (!options.ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  if (options.proxy) curl_easy_setopt(h, CURLOPT_PROXY, options.proxy->c_str());

  Transfer transfer(on_head, on_body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  DK_DEBUG("[updater] GET {}", parsed->text);
  const CURLcode code = curl_easy_perform(h);
  if (transfer.stopped) return transfer.response;
  if (code == CURLE_OK && !transfer.final_head) transfer.begin();
  if (code != CURLE_OK) {
    const auto phase = transfer.final_head ? http::Phase::Body : http::Phase::Request;
    DK_DEBUG("[updater] request failed: {}", curl_easy_strerror(code));
    return std::unexpected(Error{http::error_text(code, phase, *parsed)});
  }
  return transfer.response;
}

}  // namespace dk::framework::updater
