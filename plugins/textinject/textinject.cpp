#include "plugins/textinject/textinject.hpp"

#include "framework/command_table.hpp"

namespace dk::textinject {
namespace {

using framework::CommandSpec;
using framework::Invocation;
using framework::Reply;

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      {.name = "type_text",
       .params = {{"text", "string"}},
       .handler = [](Invocation& inv) -> Reply {
         return framework::answer(type_text(inv.args().get<std::string>("text")));
       }},
  };
  return table;
}

}  // namespace

framework::Plugin init() { return framework::Plugin("textinject").commands(commands()); }

framework::OJson make_bindings_builder() { return framework::Bindings("textinject", commands()).build(); }

}  // namespace dk::textinject
