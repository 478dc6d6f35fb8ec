// The plugin's registration and its eighteen commands. Every command reads `window` first, then its
// second argument; a refused argument answers the "invalid args" text before anything happens.
#include "plugins/windows/windows.hpp"

#include "framework/command_table.hpp"
#include "framework/window_host.hpp"

namespace dk::windows {

using framework::App;
using framework::CommandSpec;
using framework::Invocation;
using framework::Param;
using framework::Reply;
using framework::answer;

namespace {

const Param kWindow{"window", "TolmaraWindow"};

TolmaraWindow target(Invocation& inv) { return inv.args().get<TolmaraWindow>("window"); }

framework::Handler queued(void (framework::Window::*request)()) {
  return [request](Invocation& inv) -> Reply { return answer(change(inv.app(), target(inv), request)); };
}

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      {.name = "window_show",
       .params = {kWindow, {"query", "string | null"}},
       .handler = [](Invocation& inv) -> Reply {
         const TolmaraWindow window = target(inv);
         const auto shown = show(inv.app(), window, inv.args().opt<std::string>("query"));
         if (!shown) return Reply::error(shown.error().to_string());
         return nullptr;
       }},
      {.name = "window_hide",
       .params = {kWindow},
       .handler = [](Invocation& inv) -> Reply { return answer(hide(inv.app(), target(inv))); }},
      {.name = "window_destroy",
       .params = {kWindow},
       .handler = [](Invocation& inv) -> Reply { return answer(destroy(inv.app(), target(inv))); }},
      {.name = "window_position",
       .params = {kWindow, {"pos", "KnownPosition"}},
       .handler = [](Invocation& inv) -> Reply {
         const TolmaraWindow window = target(inv);
         return answer(position(inv.app(), window, inv.args().get<KnownPosition>("pos")));
       }},
      {.name = "window_resize_default",
       .params = {kWindow},
       .handler = [](Invocation& inv) -> Reply { return answer(window_resize_default(inv.app(), target(inv))); }},
      {.name = "window_get_floating",
       .params = {kWindow},
       .returns = "boolean",
       .handler = [](Invocation& inv) -> Reply { return window_get_floating(inv.app(), target(inv)); }},
      {.name = "window_set_floating",
       .params = {kWindow, {"v", "boolean"}},
       .handler = [](Invocation& inv) -> Reply {
         const TolmaraWindow window = target(inv);
         return answer(window_set_floating(inv.app(), window, inv.args().get<bool>("v")));
       }},
      {.name = "window_navigate",
       .params = {kWindow, {"path", "string"}},
       .handler = [](Invocation& inv) -> Reply {
         const TolmaraWindow window = target(inv);
         return answer(navigate(inv.app(), window, inv.args().get<std::string>("path")));
       }},
      {.name = "window_emit_navigate",
       .params = {kWindow, {"path", "string"}},
       .handler = [](Invocation& inv) -> Reply {
         const TolmaraWindow window = target(inv);
         return answer(emit_navigate(inv.app(), window, inv.args().get<std::string>("path")));
       }},
      {.name = "window_is_visible",
       .params = {kWindow},
       .returns = "boolean",
       .handler = [](Invocation& inv) -> Reply { return answer(is_visible(inv.app(), target(inv))); }},
      {.name = "window_minimize", .params = {kWindow}, .handler = queued(&framework::Window::minimize)},
      {.name = "window_maximize", .params = {kWindow}, .handler = queued(&framework::Window::maximize)},
      {.name = "window_unmaximize", .params = {kWindow}, .handler = queued(&framework::Window::unmaximize)},
      {.name = "window_close", .params = {kWindow}, .handler = queued(&framework::Window::close)},
      {.name = "window_is_maximized",
       .params = {kWindow},
       .returns = "boolean",
       .handler = [](Invocation& inv) -> Reply { return answer(is_maximized(inv.app(), target(inv))); }},
      {.name = "window_restore_state",
       .params = {kWindow},
       .handler = [](Invocation& inv) -> Reply { return answer(window_restore_state(inv.app(), target(inv))); }},
      {.name = "window_save_state",
       .params = {kWindow},
       .handler = [](Invocation& inv) -> Reply {
         window_save_state(inv.app(), target(inv));
         return nullptr;
       }},
      {.name = "window_set_dock_visibility",
       .params = {kWindow, {"visible", "boolean"}},
       .handler = [](Invocation& inv) -> Reply {
         target(inv);  // read and checked, though the setting is the program's
         return answer(set_dock_visibility(inv.app(), inv.args().get<bool>("visible")));
       }},
  };
  return table;
}

const char* const kEvents[][2] = {{"navigate", "Navigate"},
                                  {"window-destroyed", "WindowDestroyed"},
                                  {"main-window-state", "MainWindowState"},
                                  {"window-state-changed", "WindowStateChanged"}};

}  // namespace

framework::Plugin init() {
  framework::Plugin plugin("windows");
  for (const auto& [event, payload] : kEvents) plugin.event(event);
  return plugin
      .setup([](App& app) {
        app.manage<State>();
        framework::window_state_store(app);
      })
      .commands(commands());
}

framework::OJson make_bindings_builder() {
  using framework::record_type;
  using framework::variant_type;
  framework::Bindings bindings("windows", commands());
  bindings.type(variant_type("TolmaraWindow", {}, {{"main", ""}, {"indicator", ""}}))
      .type(variant_type("KnownPosition", {}, {{"left-half", ""}, {"right-half", ""}, {"center", ""}}))
      .type(record_type("Navigate", {}, {{"path", "string"}}))
      .type(record_type("WindowDestroyed", {}, {{"window", "TolmaraWindow"}}))
      .type(record_type("WindowStateChanged", {},
                        {{"window", "TolmaraWindow"},
                         {"is_maximized", "boolean"},
                         {"is_fullscreen", "boolean"},
                         {"is_minimized", "boolean"}}))
      .type(record_type("MainWindowState", {},
                        {{"left_sidebar_expanded", "boolean"}, {"right_panel_expanded", "boolean"}}));
  for (const auto& [event, payload] : kEvents) bindings.event(event, payload);
  return bindings.build();
}

}  // namespace dk::windows
