#include "framework/plugins/path/path.hpp"

#include "framework/app.hpp"
#include "framework/command_table.hpp"

namespace dk::framework::path {
namespace {

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      {.name = "resolve_directory",
       .params = {{"directory", "BaseDirectory"}, {"path", "string | null"}},
       .returns = "string",
       .dispatch = Dispatch::Inline,
       .handler = [](Invocation& inv) -> Reply {
         const auto dir = inv.args().get<BaseDirectory>("directory");
         const auto sub = inv.args().opt<std::string>("path");
         auto resolved = resolve_directory(inv.app().paths(), dir, sub);
         if (!resolved) return Reply::error(resolved.error().to_string());
         return resolved->string();
       }},
      {.name = "resolve",
       .params = {{"paths", "string[]"}},
       .returns = "string",
       .dispatch = Dispatch::Inline,
       .handler = [](Invocation& inv) -> Reply {
         return answer(resolve(inv.args().get<std::vector<std::string>>("paths")));
       }},
      {.name = "normalize",
       .params = {{"path", "string"}},
       .returns = "string",
       .dispatch = Dispatch::Inline,
       .handler = [](Invocation& inv) -> Reply { return normalize(inv.args().get<std::string>("path")); }},
      {.name = "join",
       .params = {{"paths", "string[]"}},
       .returns = "string",
       .dispatch = Dispatch::Inline,
       .handler = [](Invocation& inv) -> Reply {
         return join(inv.args().get<std::vector<std::string>>("paths"));
       }},
      {.name = "dirname",
       .params = {{"path", "string"}},
       .returns = "string",
       .dispatch = Dispatch::Inline,
       .handler = [](Invocation& inv) -> Reply { return answer(dirname(inv.args().get<std::string>("path"))); }},
      {.name = "extname",
       .params = {{"path", "string"}},
       .returns = "string",
       .dispatch = Dispatch::Inline,
       .handler = [](Invocation& inv) -> Reply { return answer(extname(inv.args().get<std::string>("path"))); }},
      {.name = "basename",
       .params = {{"path", "string"}, {"ext", "string | null"}},
       .returns = "string",
       .dispatch = Dispatch::Inline,
       .handler = [](Invocation& inv) -> Reply {
         const auto path = inv.args().get<std::string>("path");
         return answer(basename(path, inv.args().opt<std::string>("ext")));
       }},
      {.name = "is_absolute",
       .params = {{"path", "string"}},
       .returns = "boolean",
       .dispatch = Dispatch::Inline,
       .handler = [](Invocation& inv) -> Reply { return is_absolute(inv.args().get<std::string>("path")); }},
  };
  return table;
}

}  // namespace

framework::Plugin init() { return framework::Plugin("path").commands(commands()); }

framework::OJson make_bindings_builder() { return framework::Bindings("path", commands()).build(); }

}  // namespace dk::framework::path
