#include "framework/plugins/tray/tray.hpp"

#include <atomic>
#include <mutex>
#include <set>

#include "framework/app.hpp"
#include "framework/channel.hpp"
#include "framework/command_table.hpp"
#include "framework/menu.hpp"
#include "framework/plugins/image/image.hpp"
#include "framework/plugins/menu/menu.hpp"
#include "framework/plugins/resources/resources.hpp"

namespace dk::framework::tray {

namespace {

// The ids of the trays pages made, which alone pages may take away.
struct State {
  std::mutex mutex;
  std::set<std::string> made_by_pages;
  std::atomic<std::uint64_t> next_id{0};
};

State& state(App& app) {
  if (auto* s = app.try_state<State>()) return *s;
  return app.manage<State>();
}

std::string menu_key(const std::string& id) { return "tray:" + id; }

void remove(App& app, const std::string& id) {
  State& s = state(app);
  {
    std::lock_guard lock(s.mutex);
    if (!s.made_by_pages.erase(id)) return;
  }
  menu::forget_menu(app, menu_key(id));
  menus(app).remove_tray(id);
}

class TrayResource : public resources::Resource {
 public:
  TrayResource(App& app, std::shared_ptr<TrayIcon> tray, bool made, Channel handler = {})
      : app_(app), tray_(std::move(tray)), made_(made), handler_(std::move(handler)) {}
  const std::shared_ptr<TrayIcon>& tray() const { return tray_; }
  // The page that made the tray lets go of it: the icon goes.
  void closed() override {
    if (made_) remove(app_, tray_->id());
  }

 private:
  App& app_;
  const std::shared_ptr<TrayIcon> tray_;
  const bool made_;
  const Channel handler_;  // kept open while the tray lives
};

std::shared_ptr<TrayIcon> held(Invocation& inv) {
  const auto rid = inv.args().get<resources::ResourceId>("rid");
  auto tray = resources::table(inv.app()).get<TrayResource>(inv.webview(), rid);
  if (!tray) throw CommandError(resources::bad_resource_id_text(rid));
  return tray->tray();
}

void show_menu(App& app, const std::shared_ptr<TrayIcon>& tray, std::shared_ptr<menu::Node> node) {
  std::weak_ptr<TrayIcon> weak = tray;
  menu::show_menu(app, menu_key(tray->id()), std::move(node), [weak](std::shared_ptr<Menu> drawn) {
    if (auto t = weak.lock()) t->set_menu(std::move(drawn));
  });
}

const Json* member(const Json& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() || it->is_null() ? nullptr : &*it;
}

Reply make(Invocation& inv) {
  const Json options = inv.args().opt<Json>("options").value_or(Json::object());
  Channel handler = inv.args().has("handler") ? inv.args().channel("handler") : Channel();
  if (!options.is_object()) throw ArgError(invalid_args_text("new", "options", invalid_type(options, "struct TrayIconOptions").what()));
  App& app = inv.app();
  TrayConfig config;
  if (auto id = member(options, "id")) {
    config.id = from_json<std::string>(*id);
  } else {
    do config.id = "tray-" + std::to_string(++state(app).next_id);
    while (menus(app).tray_by_id(config.id));
  }
  std::shared_ptr<menu::Node> node;
  if (auto m = member(options, "menu")) node = menu::menu_of(inv, *m);
  if (node) config.menu = menu::render(app, node);
  if (auto icon = member(options, "icon")) config.icon = image::from_js(inv, *icon);
  if (auto tooltip = member(options, "tooltip")) config.tooltip = from_json<std::string>(*tooltip);
  if (auto title = member(options, "title")) config.title = from_json<std::string>(*title);
  if (auto dir = member(options, "tempDirPath")) config.temp_dir = from_json<std::string>(*dir);
  if (auto on = member(options, "iconAsTemplate")) config.icon_is_template = from_json<bool>(*on);
  if (auto on = member(options, "menuOnLeftClick")) config.menu_on_left_click = from_json<bool>(*on);
  if (auto on = member(options, "showMenuOnLeftClick")) config.menu_on_left_click = from_json<bool>(*on);
  std::shared_ptr<TrayIcon> tray;
  try {
    tray = menus(app).create_tray(config);
  } catch (const MenuError& e) {
    throw CommandError(e.what());
  }
  {
    std::lock_guard lock(state(app).mutex);
    state(app).made_by_pages.insert(config.id);
  }
  if (node) show_menu(app, tray, node);
  const auto rid = resources::table(app).add(inv.webview(), std::make_shared<TrayResource>(app, tray, true, handler));
  return OJson::array({rid, config.id});
}

template <class T>
Handler setter(const char* key, void (TrayIcon::*set)(T)) {
  return [key, set](Invocation& inv) -> Reply {
    auto tray = held(inv);
    (tray.get()->*set)(inv.args().get<std::remove_cvref_t<T>>(key));
    return nullptr;
  };
}

template <class T>
Handler optional_setter(const char* key, void (TrayIcon::*set)(T)) {
  return [key, set](Invocation& inv) -> Reply {
    auto tray = held(inv);
    (tray.get()->*set)(inv.args().opt<std::string>(key).value_or(""));
    return nullptr;
  };
}

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      {.name = "new",
       .params = {{"options", "TrayIconOptions"}, {"handler", "Channel<TrayIconEvent>"}},
       .returns = "[number, string]",
       .dispatch = Dispatch::Ordered,
       .handler = make},
      {.name = "get_by_id",
       .params = {{"id", "string"}},
       .returns = "number | null",
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply {
         auto tray = menus(inv.app()).tray_by_id(inv.args().get<std::string>("id"));
         if (!tray) return nullptr;
         return resources::table(inv.app()).add(inv.webview(), std::make_shared<TrayResource>(inv.app(), tray, false));
       }},
      {.name = "remove_by_id",
       .params = {{"id", "string"}},
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply {
         remove(inv.app(), inv.args().get<std::string>("id"));
         return nullptr;
       }},
      {.name = "set_icon",
       .params = {{"rid", "number"}, {"icon", "JsImage | null"}},
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply {
         auto tray = held(inv);
         const auto icon = inv.args().opt<Json>("icon");
         tray->set_icon(icon ? std::optional<Image>(image::from_js(inv, *icon)) : std::nullopt);
         return nullptr;
       }},
      // A tray keeps its menu once it has one: no menu leaves it as it is.
      {.name = "set_menu",
       .params = {{"rid", "number"}, {"menu", "[number, ItemKind] | null"}},
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply {
         auto tray = held(inv);
         if (auto m = inv.args().opt<Json>("menu")) show_menu(inv.app(), tray, menu::menu_of(inv, *m));
         return nullptr;
       }},
      {.name = "set_tooltip",
       .params = {{"rid", "number"}, {"tooltip", "string | null"}},
       .dispatch = Dispatch::Ordered,
       .handler = optional_setter("tooltip", &TrayIcon::set_tooltip)},
      {.name = "set_title",
       .params = {{"rid", "number"}, {"title", "string | null"}},
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply {
         auto tray = held(inv);
         tray->set_title(inv.args().opt<std::string>("title"));
         return nullptr;
       }},
      {.name = "set_visible",
       .params = {{"rid", "number"}, {"visible", "boolean"}},
       .dispatch = Dispatch::Ordered,
       .handler = setter("visible", &TrayIcon::set_visible)},
      {.name = "set_temp_dir_path",
       .params = {{"rid", "number"}, {"path", "string | null"}},
       .dispatch = Dispatch::Ordered,
       .handler = optional_setter("path", &TrayIcon::set_temp_dir)},
      {.name = "set_icon_as_template",
       .params = {{"rid", "number"}, {"as_template", "boolean"}},
       .dispatch = Dispatch::Ordered,
       .handler = setter("asTemplate", &TrayIcon::set_icon_as_template)},
      {.name = "set_show_menu_on_left_click",
       .params = {{"rid", "number"}, {"on_left", "boolean"}},
       .dispatch = Dispatch::Ordered,
       .handler = setter("onLeft", &TrayIcon::set_menu_on_left_click)},
  };
  return table;
}

}  // namespace

framework::Plugin init() { return framework::Plugin("tray").commands(commands()); }

framework::OJson make_bindings_builder() { return framework::Bindings("tray", commands()).build(); }

}  // namespace dk::framework::tray
