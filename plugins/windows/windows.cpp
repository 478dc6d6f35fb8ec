// The plugin's registration and its eighteen commands. Every command reads `window` first, then its
// second argument; a refused argument answers the "invalid args" text before anything happens.
#include <functional>
#include <utility>

#include "framework/window_host.hpp"
#include "plugins/windows/windows.hpp"

namespace dk::windows {

using framework::App;
using framework::Args;
using framework::OJson;

namespace {

using Operation = std::function<OJson(App&, TolmaraWindow, const Args&)>;

struct Command {
  const char* name;
  std::vector<std::pair<const char*, const char*>> params;  // after `window`
  const char* answer;                                        // "null" or "boolean"
  Operation run;
};

std::shared_ptr<framework::Window> find(App& app, TolmaraWindow window) {
  try {
    return framework::window_manager(app).get(label_of(window));
  } catch (const framework::WindowError& e) {
    throw Error::framework(e.what());
  }
}

// A change queued for an existing window; an absent window answers null.
Operation queued(void (framework::Window::*change)()) {
  return [change](App& app, TolmaraWindow window, const Args&) -> OJson {
    if (auto w = find(app, window)) {
      try {
        ((*w).*change)();
      } catch (const framework::WindowError& e) {
        throw Error::framework(e.what());
      }
    }
    return nullptr;
  };
}

const std::vector<Command>& commands() {
  static const std::vector<Command> table{
      {"window_show", {{"query", "string | null"}}, "null",
       [](App& app, TolmaraWindow w, const Args& args) -> OJson {
         show(app, w, args.opt<std::string>("query"));
         return nullptr;
       }},
      {"window_hide", {}, "null", [](App& app, TolmaraWindow w, const Args&) -> OJson {
         hide(app, w);
         return nullptr;
       }},
      {"window_destroy", {}, "null", [](App& app, TolmaraWindow w, const Args&) -> OJson {
         destroy(app, w);
         return nullptr;
       }},
      {"window_position", {{"pos", "KnownPosition"}}, "null",
       [](App& app, TolmaraWindow w, const Args& args) -> OJson {
         position(app, w, args.get<KnownPosition>("pos"));
         return nullptr;
       }},
      {"window_resize_default", {}, "null", [](App& app, TolmaraWindow w, const Args&) -> OJson {
         window_resize_default(app, w);
         return nullptr;
       }},
      {"window_get_floating", {}, "boolean",
       [](App& app, TolmaraWindow w, const Args&) -> OJson { return window_get_floating(app, w); }},
      {"window_set_floating", {{"v", "boolean"}}, "null",
       [](App& app, TolmaraWindow w, const Args& args) -> OJson {
         window_set_floating(app, w, args.get<bool>("v"));
         return nullptr;
       }},
      {"window_navigate", {{"path", "string"}}, "null",
       [](App& app, TolmaraWindow w, const Args& args) -> OJson {
         navigate(app, w, args.get<std::string>("path"));
         return nullptr;
       }},
      {"window_emit_navigate", {{"path", "string"}}, "null",
       [](App& app, TolmaraWindow w, const Args& args) -> OJson {
         emit_navigate(app, w, args.get<std::string>("path"));
         return nullptr;
       }},
      {"window_is_visible", {}, "boolean",
       [](App& app, TolmaraWindow w, const Args&) -> OJson { return is_visible(app, w); }},
      {"window_minimize", {}, "null", queued(&framework::Window::minimize)},
      {"window_maximize", {}, "null", queued(&framework::Window::maximize)},
      {"window_unmaximize", {}, "null", queued(&framework::Window::unmaximize)},
      {"window_close", {}, "null", queued(&framework::Window::close)},
      {"window_is_maximized", {}, "boolean",
       [](App& app, TolmaraWindow window, const Args&) -> OJson {
         auto w = find(app, window);
         if (!w) return false;
         try {
           return w->is_maximized();
         } catch (const framework::WindowError& e) {
           throw Error::framework(e.what());
         }
       }},
      {"window_restore_state", {}, "null", [](App& app, TolmaraWindow w, const Args&) -> OJson {
         window_restore_state(app, w);
         return nullptr;
       }},
      {"window_save_state", {}, "null", [](App& app, TolmaraWindow w, const Args&) -> OJson {
         window_save_state(app, w);
         return nullptr;
       }},
      {"window_set_dock_visibility", {{"visible", "boolean"}}, "null",
       [](App& app, TolmaraWindow, const Args& args) -> OJson {
         const bool visible = args.get<bool>("visible");
         try {
           framework::window_manager(app).set_activation_policy(
               visible ? framework::ActivationPolicy::Regular : framework::ActivationPolicy::Accessory);
         } catch (const framework::WindowError& e) {
           throw Error::framework(e.what());
         }
         return nullptr;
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
  for (const auto& [event, record] : kEvents) plugin.event(event);
  plugin.setup([](App& app) {
    app.manage<State>();
    framework::window_state_store(app);
  });
  for (const Command& command : commands()) {
    plugin.cmd(command.name, [run = command.run](framework::Invocation& inv) -> framework::Reply {
      const TolmaraWindow window = inv.args().get<TolmaraWindow>("window");
      try {
        return run(inv.app(), window, inv.args());
      } catch (const Error& e) {
        throw framework::CommandError(e.what());
      }
    });
  }
  return plugin;
}

OJson command_list() {
  OJson list = OJson::array();
  for (const Command& command : commands()) {
    OJson params = OJson::array();
    params.push_back(OJson{{"name", "window"}, {"type", "TolmaraWindow"}});
    for (const auto& [name, type] : command.params) params.push_back(OJson{{"name", name}, {"type", type}});
    list.push_back(OJson{{"name", command.name},
                         {"async", true},
                         {"params", params},
                         {"result", {{"ok", command.answer}, {"error", "string"}}}});
  }
  return list;
}

OJson event_list() {
  OJson list = OJson::object();
  for (const auto& [event, record] : kEvents) list[event] = record;
  return list;
}

}  // namespace dk::windows
