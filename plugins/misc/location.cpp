#include "plugins/misc/location.hpp"

#include <nlohmann/json.hpp>

#include "libs/tracing-config/debug.hpp"
#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::misc");

namespace dk::misc {
namespace {

// The service answers a few dozen bytes; anything far beyond that is not its answer.
constexpr std::size_t kMaxBody = 1 << 20;

// The response as the log shows it: address, status and headers.
std::string describe(std::string_view url, const http::ResponseHead& head) {
  std::string headers;
  for (const auto& [name, value] : head.headers) {
    headers += (headers.empty() ? "" : ", ") + debug::quote(name) + ": " + debug::quote(value);
  }
  return fmt::format("Response {{ url: {}, status: {}, headers: {{{}}} }}", debug::quote(url), head.status,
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
  http::RequestSpec spec;
  spec.url = std::string(url);
  spec.timeouts = timeouts;
  auto transfer = http::client().start(std::move(spec));
  if (!transfer) return std::unexpected(Error{transfer.error().message});
  const auto head = (*transfer)->head();
  if (!head) return std::unexpected(Error{head.error().message});

  // An address with a password is logged without it.
  const bool plain = parsed->request == parsed->text;
  DK_INFO("get_user_location response: {}", describe(plain ? head->url : parsed->text, *head));
  if (head->status < 200 || head->status > 299) {
    return std::unexpected(Error{"HTTP error: " + http::status_text(head->status)});
  }
  std::string body;
  while (true) {
    auto piece = (*transfer)->read();
    if (!piece) return std::unexpected(Error{piece.error().message});
    if (piece->empty()) break;
    if (body.size() + piece->size() > kMaxBody) return std::unexpected(Error{"error decoding response body"});
    body.append(piece->begin(), piece->end());
  }
  return parse_location(body);
}

}  // namespace dk::misc
