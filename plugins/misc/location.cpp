#include "plugins/misc/location.hpp"

#include <nlohmann/json.hpp>

#include "libs/tracing-config/debug.hpp"
#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::misc");

namespace dk::misc {
namespace {

// The service answers a few dozen bytes; anything far beyond that is not its answer.
constexpr std::size_t kMaxBody = 1 << 20;

struct Lookup {
  http::HeadParser head;
  bool final_head = false;
  std::string body;
  bool too_large = false;

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Lookup*>(user);
    if (self->head.feed(std::string_view(data, size * count))) self->final_head = true;
    return size * count;
  }
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Lookup*>(user);
    if (self->body.size() + size * count > kMaxBody) {
      self->too_large = true;
      return 0;
    }
    self->body.append(data, size * count);
    return size * count;
  }
};

// The response as the log shows it: address, status and headers.
std::string describe(std::string_view url, const http::HeadParser& head) {
  std::string headers;
  for (const auto& [name, value] : head.headers()) {
    headers += (headers.empty() ? "" : ", ") + debug::quote(name) + ": " + debug::quote(value);
  }
  return fmt::format("Response {{ url: {}, status: {}, headers: {{{}}} }}", debug::quote(url), head.status(),
                     headers);
}

}  // namespace

Result<LocationInfo> parse_location(std::string_view body) {
  const std::unexpected<Error> decode_error(Error{"error decoding response body"});
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return decode_error;
  const auto data = json.find("data");
  if (data == json.end() || !data->is_object()) return decode_error;
  const auto country = data->find("country");
  if (country == data->end() || !country->is_string()) return decode_error;
  LocationInfo info;
  info.country = country->get<std::string>();
  info.region = info.country == "CN" ? "mainland" : "overseas";
  return info;
}

http::Timeouts location_timeouts() {
  http::Timeouts t;
  t.connect = std::chrono::seconds(10);
  t.stall = std::chrono::seconds(10);
  t.total = std::chrono::seconds(30);
  return t;
}

Result<LocationInfo> get_user_location(std::string_view url, const http::Timeouts& timeouts) {
  http::UrlError url_error;
  const auto parsed = http::parse_url(url, url_error);
  if (!parsed) return std::unexpected(Error{url_error.text});
  Lookup lookup;
  auto handle = http::make_get(*parsed, timeouts);
  if (!handle) return std::unexpected(Error{"builder error for url (" + parsed->text + ")"});
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Lookup::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &lookup);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Lookup::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &lookup);
  const CURLcode code = curl_easy_perform(h);
  if (!lookup.final_head) {
    const CURLcode cause = code == CURLE_OK ? CURLE_RECV_ERROR : code;
    return std::unexpected(Error{http::error_text(cause, http::Phase::Request, *parsed)});
  }

  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  // An address with a password is logged without it.
  const bool plain = parsed->request == parsed->text && effective;
  DK_INFO("get_user_location response: {}", describe(plain ? effective : parsed->text, lookup.head));
  const long status = lookup.head.status();
  if (status < 200 || status > 299) return std::unexpected(Error{"HTTP error: " + http::status_text(status)});
  if (lookup.too_large) return std::unexpected(Error{"error decoding response body"});
  if (code != CURLE_OK) return std::unexpected(Error{http::error_text(code, http::Phase::Body, *parsed)});
  return parse_location(lookup.body);
}

}  // namespace dk::misc
