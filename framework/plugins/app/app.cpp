#include "framework/plugins/app/app.hpp"

#include "framework/app.hpp"
#include "framework/command_table.hpp"
#include "framework/context.hpp"

namespace dk::framework::app {

namespace {

CommandSpec identity(const char* name, std::string AppContext::*field) {
  return {.name = name,
          .returns = "string",
          .dispatch = Dispatch::Inline,
          .handler = [field](Invocation& inv) -> Reply { return inv.app().context().*field; }};
}

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      identity("version", &AppContext::version),
      identity("name", &AppContext::product_name),
      {.name = "tauri_version",
       .returns = "string",
       .dispatch = Dispatch::Inline,
       .handler = [](Invocation&) -> Reply { return kFrameworkVersion; }},
      identity("identifier", &AppContext::identifier),
      // The program runs as it was built, not from a bundle of one of the framework's kinds.
      {.name = "bundle_type",
       .returns = "BundleType | null",
       .dispatch = Dispatch::Inline,
       .handler = [](Invocation&) -> Reply { return nullptr; }},
  };
  return table;
}

}  // namespace

framework::Plugin init() { return framework::Plugin("app").commands(commands()); }

framework::OJson make_bindings_builder() { return framework::Bindings("app", commands()).build(); }

}  // namespace dk::framework::app
