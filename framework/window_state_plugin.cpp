#include "framework/window_state_plugin.hpp"

#include "framework/app.hpp"
#include "framework/window_host.hpp"
#include "framework/window_state.hpp"
#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::framework::window_state");

namespace dk::framework::window_state {

namespace {

// Saves every open window; null or the first failure's text.
std::optional<std::string> save_all(App& app, std::uint32_t flags) {
  WindowManager* windows = nullptr;
  try {
    windows = &window_manager(app);
  } catch (const WindowError& e) {
    return std::string(e.what());
  }
  return window_state_store(app).save(*windows, flags);
}

}  // namespace

Plugin init(std::uint32_t exit_flags) {
  return Plugin("window-state")
      .setup([exit_flags](App& app) {
        app.on_exit([&app, exit_flags] {
          // Without a window layer (driver runs) there is nothing to save.
          if (!dynamic_cast<AppWindowHost*>(&app.host())) return;
          if (auto error = save_all(app, exit_flags)) DK_WARN("saving the window state at exit failed: {}", *error);
        });
      })
      .cmd_inline("filename", [](Invocation& inv) -> Reply { return window_state_store(inv.app()).filename(); })
      .cmd("save_window_state",
           [](Invocation& inv) -> Reply {
             const auto flags = inv.args().get<std::uint32_t>("flags");
             if (auto error = save_all(inv.app(), flags)) return Reply::error(*error);
             return nullptr;
           })
      .cmd("restore_state", [](Invocation& inv) -> Reply {
        const auto label = inv.args().get<std::string>("label");
        const auto flags = inv.args().get<std::uint32_t>("flags");
        std::shared_ptr<Window> window;
        try {
          window = window_manager(inv.app()).get(label);
        } catch (const WindowError& e) {
          return Reply::error(e.what());
        }
        if (!window) return nullptr;
        if (auto error = window_state_store(inv.app()).restore(*window, flags)) return Reply::error(*error);
        return nullptr;
      });
}

}  // namespace dk::framework::window_state
