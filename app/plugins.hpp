// The one place where the program's plugins are registered, in their registration order.
#pragma once

#include "framework/app.hpp"

namespace dk::app {

void register_plugins(framework::AppBuilder& builder);

}  // namespace dk::app
