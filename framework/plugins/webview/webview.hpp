// The framework's web-view commands ("core:webview", invoked as "plugin:webview|<command>"). Each
// window holds one web view of the same label that fills it, so a web view's size is its window's
// inner size and its position is the window's origin. Files dropped on a web view reach its pages as
// events (window_host.hpp), not through these commands.
#pragma once

#include "framework/json.hpp"
#include "framework/plugin.hpp"

namespace dk::framework::webview {

framework::Plugin init();
framework::OJson make_bindings_builder();

}  // namespace dk::framework::webview
