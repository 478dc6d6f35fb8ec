#include "framework/plugins/process/process.hpp"

#include "framework/app.hpp"
#include "framework/command_table.hpp"
#include "framework/paths.hpp"
#include "framework/single_instance.hpp"

namespace dk::framework::process {
namespace {

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      {.name = "exit",
       .params = {{"code", "number"}},
       .handler = [](Invocation& inv) -> Reply {
         inv.app().exit(inv.args().get<std::int32_t>("code"));
       }},
      {.name = "restart",
       .handler = [](Invocation& inv) -> Reply {
         const std::filesystem::path& program = running_executable();
         if (auto ok = check_restartable(program); !ok) return answer(ok);
         restart_now(inv.app(), program, single_instance::this_launch().args);
       }},
  };
  return table;
}

}  // namespace

framework::Plugin init() { return framework::Plugin("process").commands(commands()); }

framework::OJson make_bindings_builder() { return framework::Bindings("process", commands()).build(); }

}  // namespace dk::framework::process
