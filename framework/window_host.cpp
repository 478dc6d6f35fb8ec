#include "framework/window_host.hpp"

#include <filesystem>
#include <system_error>

#include "framework/webview.hpp"

namespace dk::framework {

AppWindowHost::AppWindowHost(std::unique_ptr<Platform> platform, WindowHost* page_sink)
    : WindowManager(std::move(platform)), page_sink_(page_sink) {}

void AppWindowHost::run_callback(const std::string& label, std::uint32_t id, const OJson& payload,
                                 CallbackKind kind) {
  if (auto window = get(label)) {
    try {
      window->eval(webview::callback_script(id, payload.dump(-1, ' ', false, OJson::error_handler_t::replace)));
    } catch (const WindowError&) {
      // The event loop is gone: nobody is left to receive it.
    }
  }
  if (page_sink_) page_sink_->run_callback(label, id, payload, kind);
}

bool AppWindowHost::has_window(const std::string& label) const {
  return has(label) || (page_sink_ && page_sink_->has_window(label));
}

void AppWindowHost::run_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
  } else {
    post(std::move(fn));
  }
}

void AppWindowHost::handle_ipc(IpcCall call, IpcReply reply) {
  App* app = app_.load();
  if (!app) {
    reply({false, "\"the application is not ready\"", std::nullopt});
    return;
  }
  InvokeRequest request;
  request.window = call.window;
  request.webview = call.window;
  request.cmd = std::move(call.cmd);
  request.origin = std::move(call.origin);
  request.headers = std::move(call.headers);
  if (call.bytes) {
    request.bytes = std::move(call.bytes);
  } else {
    auto parsed = parse_input(call.json_args);
    if (!parsed) {
      const std::string why = parsed.error() == InputError::TooDeep ? "arguments " + too_deep_text()
                                                                    : std::string("malformed arguments");
      reply({false, OJson(why).dump(), std::nullopt});
      return;
    }
    request.args = std::move(parsed->value);
    request.repeated = std::move(parsed->repeated);
  }
  app->invoke(std::move(request), [reply = std::move(reply)](Reply answer) {
    IpcAnswer out;
    out.ok = answer.is_ok();
    if (!answer.is_ok()) {
      out.json = OJson(answer.error_text()).dump(-1, ' ', false, OJson::error_handler_t::replace);
    } else if (answer.is_bytes()) {
      out.bytes = answer.data();
    } else {
      out.json = answer.json().dump(-1, ' ', false, OJson::error_handler_t::replace);
    }
    reply(std::move(out));
  });
}

void AppWindowHost::page_reset(const std::string& label) {
  if (App* app = app_.load()) app->forget_page(label);
}

void AppWindowHost::page_drag(const std::string& label, const DragEvent& event) {
  App* app = app_.load();
  if (!app) return;
  // Dropping files on a window chooses them as surely as picking them in a dialog.
  if (event.kind == DragEvent::Kind::Drop) {
    for (const auto& path : event.paths) {
      std::error_code ec;
      app->allow_user_choice(path, std::filesystem::is_directory(path, ec), true);
    }
  }
  const auto message = webview::drag_message(event);
  app->emit_to(label, message.event, message.payload);
}

bool TableAssetSource::get(std::string_view key, std::vector<std::uint8_t>& out) const {
  auto bytes = table_.get(key);
  if (!bytes) return false;
  out = std::move(*bytes);
  return true;
}

WindowStateStore& window_state_store(App& app) {
  if (auto* store = app.try_state<WindowStateStore>()) return *store;
  return app.manage<WindowStateStore>(std::make_shared<WindowStateStore>([&app] { return app.paths().app_config(); }));
}

WindowManager& window_manager(App& app) {
  if (auto* host = dynamic_cast<AppWindowHost*>(&app.host())) return *host;
  throw WindowError("no window layer in this application");
}

}  // namespace dk::framework
