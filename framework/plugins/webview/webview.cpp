#include "framework/plugins/webview/webview.hpp"

#include "framework/command_table.hpp"
#include "framework/window_host.hpp"

namespace dk::framework::webview {

namespace {

template <class F>
Handler on_webview(F fn) {
  return [fn](Invocation& inv) -> Reply {
    auto window = window_manager(inv.app()).get(inv.args().opt<std::string>("label").value_or(inv.webview()));
    if (!window) return Reply::error("webview not found");
    try {
      return fn(*window);
    } catch (const WindowError&) {
      return Reply::error("webview not found");
    }
  };
}

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      {.name = "get_all_webviews",
       .returns = "WebviewLabel[]",
       .handler = [](Invocation& inv) -> Reply {
         OJson out = OJson::array();
         for (const auto& w : window_manager(inv.app()).windows())
           out.push_back({{"label", w->label()}, {"windowLabel", w->label()}});
         return out;
       }},
      {.name = "webview_position",
       .params = {{"label", "string | null"}},
       .returns = "PhysicalPosition",
       .handler = on_webview([](Window&) -> Reply { return OJson{{"x", 0}, {"y", 0}}; })},
      // Asked by the inspector's keyboard shortcut; the inspector exists only where it was switched on.
      {.name = "internal_toggle_devtools",
       .params = {{"label", "string | null"}},
       .handler = on_webview([](Window& w) -> Reply {
         w.toggle_devtools();
         return nullptr;
       })},
      {.name = "webview_size",
       .params = {{"label", "string | null"}},
       .returns = "PhysicalSize",
       .handler = on_webview([](Window& w) -> Reply {
         const auto size = w.inner_size();
         return OJson{{"width", size.width}, {"height", size.height}};
       })},
  };
  return table;
}

}  // namespace

framework::Plugin init() { return framework::Plugin("webview").commands(commands()); }

framework::OJson make_bindings_builder() { return framework::Bindings("webview", commands()).build(); }

}  // namespace dk::framework::webview
