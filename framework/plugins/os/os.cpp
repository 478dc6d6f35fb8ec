#include "framework/plugins/os/os.hpp"

#include <cstdlib>

#include "framework/command_table.hpp"
#include "framework/webview.hpp"
#include "libs/utils/system_info.hpp"

namespace dk::framework::os {

std::optional<std::string> locale(const std::function<const char*(const char*)>& getenv) {
  return utils::first_language_tag(utils::preferred_languages(getenv));
}

namespace {

// The commands that repeat a synchronous value answer exactly what the page already holds.
CommandSpec fixed(const char* name) {
  return {.name = name,
          .returns = "string",
          .dispatch = Dispatch::Inline,
          .handler = [key = std::string(name)](Invocation&) -> Reply { return webview::default_os_info().at(key); }};
}

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      fixed("platform"),
      fixed("version"),
      fixed("os_type"),
      fixed("family"),
      fixed("arch"),
      fixed("exe_extension"),
      {.name = "locale",
       .returns = "string | null",
       .dispatch = Dispatch::Inline,
       .handler = [](Invocation&) -> Reply {
         const auto tag = locale([](const char* name) { return std::getenv(name); });
         return tag ? OJson(*tag) : OJson(nullptr);
       }},
      {.name = "hostname",
       .returns = "string",
       .dispatch = Dispatch::Inline,
       .handler = [](Invocation&) -> Reply { return utils::host_name(); }},
  };
  return table;
}

}  // namespace

framework::Plugin init() { return framework::Plugin("os").commands(commands()); }

framework::OJson make_bindings_builder() { return framework::Bindings("os", commands()).build(); }

}  // namespace dk::framework::os
