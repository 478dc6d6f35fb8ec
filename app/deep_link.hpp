// Deep links: the first URL of a "deep-link://new-url" event chooses a page of the web interface,
// and the main window is shown and sent there.
//
//   ".../notification?...event_id=<id>..."  → "/app/note/event/<id>"  (<id> as one path segment)
//   ".../notification?<anything else>"      → "/app/new?record=true"
//   everything else                         → "/app/new?record=false"
//
// Thread safety: pure functions, except `handle_deep_link`, which may run on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/main_window.hpp"
#include "framework/app.hpp"
#include "framework/url.hpp"

namespace dk::app {

// The first URL of an event payload (a JSON array of valid URL strings, nothing else); empty for an
// unreadable payload or an empty list.
std::optional<framework::Url> first_url(std::string_view payload);

// The page a URL leads to.
std::string route_for(const framework::Url& url);

// The URL for the log: scheme, host and path only (never the user part, query or fragment).
std::string describe_url(const framework::Url& url);

// The handler of "deep-link://new-url". Failures end the handling silently.
void handle_deep_link(framework::App& app, std::string_view payload, const MainWindow& main);

}  // namespace dk::app
