#include "framework/deep_link.hpp"

#include <algorithm>

#include "framework/app.hpp"
#include "framework/url.hpp"

namespace dk::framework::deep_link {

std::vector<std::string> DeepLinks::claimed_urls(const std::vector<std::string>& args) const {
  std::vector<std::string> urls;
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto url = Url::parse(args[i]);
    if (url && std::find(schemes_.begin(), schemes_.end(), url->scheme()) != schemes_.end())
      urls.push_back(url->href());
  }
  return urls;
}

void DeepLinks::handle_cli_arguments(App& app, const std::vector<std::string>& args) {
  std::vector<std::string> urls = claimed_urls(args);
  if (urls.empty()) return;
  set_current(urls);
  app.emit(kNewUrlEvent, OJson(urls));
}

std::optional<std::vector<std::string>> DeepLinks::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void DeepLinks::set_current(std::vector<std::string> urls) {
  std::lock_guard lock(mutex_);
  current_ = std::move(urls);
}

std::vector<std::string> schemes_from_config(const Json& settings) {
  std::vector<std::string> out;
  auto take = [&out](const Json& entry) {
    if (!entry.is_object()) return;
    auto it = entry.find("schemes");
    if (it == entry.end() || !it->is_array()) return;
    for (const auto& s : *it) {
      if (!s.is_string()) continue;
      std::string scheme = s.get<std::string>();
      std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      out.push_back(std::move(scheme));
    }
  };
  if (!settings.is_object()) return out;
  auto desktop = settings.find("desktop");
  if (desktop == settings.end()) return out;
  if (desktop->is_array()) {
    for (const auto& entry : *desktop) take(entry);
  } else {
    take(*desktop);
  }
  return out;
}

Plugin init(std::vector<std::string> launch_args) {
  return Plugin("deep-link")
      .setup([launch_args = std::move(launch_args)](App& app) {
        auto& links = app.manage<DeepLinks>(schemes_from_config(app.plugin_config("deep-link")));
        if (auto urls = links.claimed_urls(launch_args); !urls.empty()) links.set_current(std::move(urls));
      })
      .cmd_inline("get_current", [](Invocation& inv) -> Reply {
        auto current = inv.app().state<DeepLinks>().current();
        if (!current) return nullptr;
        return OJson(*current);
      });
}

}  // namespace dk::framework::deep_link
