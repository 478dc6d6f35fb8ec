// The sample plugin, the smallest instance of the plugin shape (plugins/README.md):
// "plugin:helloworld|ping" answers "pong".
#pragma once

#include "framework/json.hpp"
#include "framework/plugin.hpp"

namespace dk::helloworld {

// The plugin "helloworld" with its one command; no state, no setup step, no events.
framework::Plugin init();

// The typed description of the command, from which the interface's bindings are made.
framework::OJson make_bindings_builder();

}  // namespace dk::helloworld
