#include "framework/plugins/shell/shell.hpp"

#include <regex>

#include "framework/command_table.hpp"
#include "framework/plugins/opener/opener.hpp"

namespace dk::framework::shell {

bool is_link(const std::string& address) {
  static const std::regex link(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  return std::regex_search(address, link);
}

namespace {

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      {.name = "open",
       .params = {{"path", "string"}, {"with", "string | null"}},
       .handler = [](Invocation& inv) -> Reply {
         const auto path = inv.args().get<std::string>("path");
         const auto with = inv.args().opt<std::string>("with");
         // Only the user's default program: a page never picks what runs.
         if (with || !is_link(path)) return Reply::error(opener::Error::forbidden_url(path, with).to_string());
         return answer(opener::open_with_system(path));
       }},
  };
  return table;
}

}  // namespace

framework::Plugin init() { return framework::Plugin("shell").commands(commands()); }

framework::OJson make_bindings_builder() { return framework::Bindings("shell", commands()).build(); }

}  // namespace dk::framework::shell
