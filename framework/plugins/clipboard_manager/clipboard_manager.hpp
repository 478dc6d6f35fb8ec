// The framework's clipboard plugin ("plugin:clipboard-manager|<command>"): plain text on the
// desktop's clipboard through the window backend (the GTK clipboard, or the headless backend's own).
//
// Thread safety: the functions may be called from any thread but the main thread, whose answers
// they wait for.
#pragma once

#include <string>

#include "framework/json.hpp"
#include "framework/plugin.hpp"
#include "framework/plugins/clipboard_manager/error.hpp"
#include "framework/window.hpp"

namespace dk::framework::clipboard_manager {

void write_text(WindowManager& windows, std::string text);
Result<std::string> read_text(WindowManager& windows);

framework::Plugin init();
framework::OJson make_bindings_builder();

}  // namespace dk::framework::clipboard_manager
