#include "plugins/helloworld/helloworld.hpp"

#include <vector>

#include "framework/command_table.hpp"

namespace dk::helloworld {
namespace {

using framework::CommandSpec;
using framework::Dispatch;
using framework::Invocation;
using framework::Reply;

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      // Answered at once on the delivering thread: there is nothing to wait for. Arguments are ignored.
      {.name = "ping",
       .doc = " 打印 Hello World",
       .returns = "string",
       .dispatch = Dispatch::Inline,
       .handler = [](Invocation&) -> Reply { return "pong"; }},
  };
  return table;
}

}  // namespace

framework::Plugin init() { return framework::Plugin("helloworld").commands(commands()); }

framework::OJson make_bindings_builder() { return framework::Bindings("helloworld", commands()).build(); }

}  // namespace dk::helloworld
