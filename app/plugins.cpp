#include "app/plugins.hpp"

#include "plugins/helloworld/helloworld.hpp"
#include "plugins/keyhook/plugin.hpp"
#include "plugins/listener/listener.hpp"
#include "plugins/misc/misc.hpp"
#include "plugins/permissions/permissions.hpp"
#include "plugins/textinject/plugin.hpp"
#include "plugins/transcriber/transcriber.hpp"
#include "plugins/windows/windows.hpp"

namespace dk::app {

void register_plugins(framework::AppBuilder& builder) {
  builder.plugin(listener::init());
  builder.plugin(misc::init());
  builder.plugin(keyhook::init());
  builder.plugin(permissions::init());
  builder.plugin(textinject::init());
  builder.plugin(transcriber::init());
  builder.plugin(helloworld::init());
  builder.plugin(windows::init());
}

}  // namespace dk::app
