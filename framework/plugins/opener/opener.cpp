#include "framework/plugins/opener/opener.hpp"

#include "framework/app.hpp"
#include "framework/command_table.hpp"

namespace dk::framework::opener {
namespace {

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      {.name = "open_url",
       .params = {{"url", "string"}, {"with", "string | null"}},
       .handler = [](Invocation& inv) -> Reply {
         const auto url = inv.args().get<std::string>("url");
         const auto with = inv.args().opt<std::string>("with");
         if (!url_allowed_with(url, with, inv.scopes())) return Reply::error(Error::forbidden_url(url, with).to_string());
         return answer(open_with_system(url, with));
       }},
      {.name = "open_path",
       .params = {{"path", "string"}, {"with", "string | null"}},
       .handler = [](Invocation& inv) -> Reply {
         const auto path = inv.args().get<std::string>("path");
         const auto with = inv.args().opt<std::string>("with");
         if (!path_allowed_with(path, with, inv.scopes(), inv.app().paths()))
           return Reply::error(Error::forbidden_path(path, with).to_string());
         return answer(open_with_system(path, with));
       }},
      {.name = "reveal_item_in_dir",
       .params = {{"paths", "string[]"}},
       .handler = [](Invocation& inv) -> Reply {
         const auto paths = inv.args().get<std::vector<std::string>>("paths");
         // Checked before anything is looked up: an item outside the scope is refused alike whether
         // or not it exists, so the answer tells a page nothing about paths it may not reach.
         for (const auto& path : paths)
           if (!path_allowed_with(path, std::nullopt, inv.scopes(), inv.app().paths()))
             return Reply::error(Error::forbidden_path(path, std::nullopt).to_string());
         return answer(reveal_items(std::vector<std::filesystem::path>(paths.begin(), paths.end())));
       }},
  };
  return table;
}

}  // namespace

framework::Plugin init() { return framework::Plugin("opener").commands(commands()); }

framework::OJson make_bindings_builder() { return framework::Bindings("opener", commands()).build(); }

}  // namespace dk::framework::opener
