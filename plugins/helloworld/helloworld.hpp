// The sample plugin: "plugin:helloworld|ping" answers "pong".
#pragma once

#include "framework/plugin.hpp"

namespace dk::helloworld {

// The plugin "helloworld" with its one command; no state, no setup step, no events.
framework::Plugin init();

}  // namespace dk::helloworld
