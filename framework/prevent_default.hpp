// Suppression of the web view's browser defaults in every page ("prevent-default"): a script run at
// document start that cancels the browser's own keyboard shortcuts and its context menu. The window
// layer injects `script()` into each page; the plugin itself has no commands.
#pragma once

#include <string>

#include "framework/plugin.hpp"

namespace dk::framework::prevent_default {

const std::string& script();
Plugin init();

}  // namespace dk::framework::prevent_default
