// Addresses from outside: deep links the desktop starts the program with, the URLs pages ask for,
// their queries and percent escapes.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/deep_link.hpp"
#include "framework/deep_link.hpp"
#include "framework/url.hpp"
#include "framework/webview.hpp"
#include "libs/text/percent.hpp"

using dk::framework::Url;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto url = Url::parse(text)) {
    // A serialised URL reads back as itself: what the log, the scopes and the page see agree.
    auto again = Url::parse(url->href());
    if (!again || again->href() != url->href()) __builtin_trap();
    (void)dk::app::route_for(*url);
    (void)dk::app::describe_url(*url);
    if (url->query()) (void)dk::framework::parse_form_urlencoded(*url->query());
  }
  (void)dk::app::first_url(text);
  (void)dk::framework::parse_form_urlencoded(text);
  if (dk::text::percent_decode(text).size() > text.size()) __builtin_trap();

  static const dk::framework::deep_link::DeepLinks links({"zoverurevar", "dorrinkale"});
  std::vector<std::string> args{"dorrinkale"};
  for (std::size_t start = 0; start <= text.size();) {
    const auto end = std::min(text.find('\n', start), text.size());
    args.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  (void)links.claimed_urls(args);
  (void)dk::framework::webview::classify_navigation(text);
  (void)dk::framework::webview::classify_new_window(text);
  return 0;
}
