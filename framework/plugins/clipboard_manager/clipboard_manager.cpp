#include "framework/plugins/clipboard_manager/clipboard_manager.hpp"

#include <future>
#include <optional>

#include "framework/command_table.hpp"
#include "framework/window_host.hpp"

namespace dk::framework::clipboard_manager {

void write_text(WindowManager& windows, std::string text) {
  windows.invoke([&windows, &text] { windows.platform().write_clipboard_text(text); });
}

Result<std::string> read_text(WindowManager& windows) {
  auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
  auto answer = promise->get_future();
  windows.post([&windows, promise] {
    windows.platform().read_clipboard_text([promise](std::optional<std::string> text) { promise->set_value(std::move(text)); });
  });
  auto text = answer.get();
  if (!text) return std::unexpected(Error{kNoText});
  return *text;
}

namespace {

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      {.name = "write_text",
       .params = {{"label", "string | null"}, {"text", "string"}},
       .handler = [](Invocation& inv) -> Reply {
         inv.args().opt<std::string>("label");  // a label for the clipboard entry: not kept here
         write_text(window_manager(inv.app()), inv.args().get<std::string>("text"));
         return nullptr;
       }},
      {.name = "read_text",
       .returns = "string",
       .handler = [](Invocation& inv) -> Reply { return answer(read_text(window_manager(inv.app()))); }},
  };
  return table;
}

}  // namespace

framework::Plugin init() { return framework::Plugin("clipboard-manager").commands(commands()); }

framework::OJson make_bindings_builder() { return framework::Bindings("clipboard-manager", commands()).build(); }

}  // namespace dk::framework::clipboard_manager
