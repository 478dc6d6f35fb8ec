#include "app/deep_link.hpp"

#include <map>

#include "libs/tracing-config/debug.hpp"
#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::deep_link");

namespace dk::app {

using framework::Url;

namespace {

// `text` as one path segment: everything but the unreserved characters is percent-encoded, so the
// value cannot end the path, start a query or a fragment, or climb to another route.
std::string path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // "." and ".." would be read as steps in the path even when encoded.
  if (text == "." || text == "..") return "";
  std::string out;
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::optional<Url> first_url(std::string_view payload) {
  framework::Json urls = framework::Json::parse(payload, nullptr, false);
  if (urls.is_discarded() || !urls.is_array() || urls.empty()) return std::nullopt;
  std::optional<Url> first;
  for (const auto& item : urls) {
    if (!item.is_string()) return std::nullopt;
    auto url = Url::parse(item.get_ref<const std::string&>());
    if (!url) return std::nullopt;
    if (!first) first = std::move(url);
  }
  return first;
}

std::string route_for(const Url& url) {
  if (url.path() != "/notification" || !url.query()) return "/app/new?record=false";
  std::map<std::string, std::string> params;
  for (auto& [name, value] : framework::parse_form_urlencoded(*url.query())) params[name] = std::move(value);
  auto id = params.find("event_id");
  if (id == params.end()) return "/app/new?record=true";
  return "/app/note/event/" + path_segment(id->second);
}

std::string describe_url(const Url& url) {
  // A link's query and fragment carry whatever the page that made it put there (ids, tokens), and
  // its user part a password: the log keeps only where the link leads.
  return debug::Record("Url").field("scheme", url.scheme()).field("host", url.host()).field("path", url.path()).finish();
}

void handle_deep_link(framework::App& app, std::string_view payload, const MainWindow& main) {
  auto url = first_url(payload);
  if (!url) return;
  DK_INFO("deeplink: {}", describe_url(*url));
  const std::string route = route_for(*url);
  try {
    main.show(app);
  } catch (const std::exception&) {
    return;
  }
  try {
    main.navigate(app, route);
  } catch (const std::exception&) {
    // Navigation is best effort.
  }
}

}  // namespace dk::app
