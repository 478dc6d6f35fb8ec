// The one place where the program's plugins are registered, in their registration order.
#pragma once

#include <vector>

#include "app/startup.hpp"
#include "framework/app.hpp"
#include "framework/plugin.hpp"

namespace dk::app {

// Every plugin, in registration order; the framework sets them up in this order.
std::vector<framework::Plugin> make_plugins(const StartOptions& options);

void register_plugins(framework::AppBuilder& builder, const StartOptions& options);

}  // namespace dk::app
