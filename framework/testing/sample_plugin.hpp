// A stand-in for the program's sample plugin, under the name the built-in permission lists give it
// ("helloworld", whose default set allows "ping"): its one command "ping" answers "pong". The
// framework's tests and fuzz targets admit and dispatch commands through it, so they need no plugin
// of the program.
#pragma once

#include <vector>

#include "framework/command_table.hpp"
#include "framework/plugin.hpp"

namespace dk::framework::testing {

inline Plugin sample_plugin() {
  static const std::vector<CommandSpec> commands = {
      {.name = "ping",
       .returns = "string",
       .dispatch = Dispatch::Inline,
       .handler = [](Invocation&) -> Reply { return "pong"; }},
  };
  return Plugin("helloworld").commands(commands);
}

}  // namespace dk::framework::testing
