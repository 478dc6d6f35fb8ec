#include "app/plugins.hpp"

#include "plugins/helloworld/helloworld.hpp"

namespace dk::app {

void register_plugins(framework::AppBuilder& builder) { builder.plugin(helloworld::init()); }

}  // namespace dk::app
