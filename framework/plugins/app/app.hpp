// The framework's application commands ("core:app", invoked as "plugin:app|<command>"): the
// identity of the built-in context.
#pragma once

#include "framework/json.hpp"
#include "framework/plugin.hpp"

namespace dk::framework::app {

// The framework version whose page API the host answers (the pinned @tauri-apps/api).
inline constexpr const char* kFrameworkVersion = "2.12.5";

framework::Plugin init();
framework::OJson make_bindings_builder();

}  // namespace dk::framework::app
