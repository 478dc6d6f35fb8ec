#include "plugins/helloworld/helloworld.hpp"

namespace dk::helloworld {

framework::Plugin init() {
  // Answered at once on the delivering thread: there is nothing to wait for. Arguments are ignored.
  return framework::Plugin("helloworld").cmd_inline("ping", [](framework::Invocation&) -> framework::Reply {
    return framework::OJson("pong");
  });
}

}  // namespace dk::helloworld
