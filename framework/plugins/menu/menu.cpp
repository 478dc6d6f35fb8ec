#include "framework/plugins/menu/menu.hpp"

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "framework/app.hpp"
#include "framework/channel.hpp"
#include "framework/command_table.hpp"
#include "framework/plugins/image/image.hpp"
#include "framework/plugins/resources/resources.hpp"
#include "framework/plugins/window/window.hpp"
#include "framework/window_host.hpp"

namespace dk::framework::menu {

enum class Kind { MenuItem, Predefined, Check, Icon, Submenu, Menu };

namespace {

constexpr std::pair<Kind, std::string_view> kKindNames[] = {
    {Kind::MenuItem, "MenuItem"}, {Kind::Predefined, "Predefined"}, {Kind::Check, "Check"},
    {Kind::Icon, "Icon"},         {Kind::Submenu, "Submenu"},       {Kind::Menu, "Menu"},
};

std::string_view kind_name(Kind kind) {
  for (const auto& [k, name] : kKindNames)
    if (k == kind) return name;
  return "";
}

Kind read_kind(const Json& value) {
  if (!value.is_string()) throw invalid_type(value, "enum ItemKind");
  for (const auto& [k, name] : kKindNames)
    if (value.get_ref<const std::string&>() == name) return k;
  std::vector<std::string_view> names;
  for (const auto& [k, name] : kKindNames) names.push_back(name);
  throw unknown_variant(value.get_ref<const std::string&>(), names);
}

bool holds_items(Kind kind) { return kind == Kind::Menu || kind == Kind::Submenu; }

}  // namespace

struct Node {
  Kind kind = Kind::MenuItem;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<Accelerator> accelerator;
  std::optional<Image> icon;
  bool separator = false;  // a predefined separator
  std::vector<std::shared_ptr<Node>> items;
  Channel handler;
};

namespace {

class NodeResource : public resources::Resource {
 public:
  explicit NodeResource(std::shared_ptr<Node> node) : node(std::move(node)) {}
  const std::shared_ptr<Node> node;
};

// Every page's menus: one lock over all of them, what shows them, and the items by id for the
// events.
struct State {
  std::mutex mutex;
  std::multimap<std::string, std::weak_ptr<Node>> by_id;
  struct Shown {
    std::shared_ptr<Node> node;
    std::function<void(std::shared_ptr<Menu>)> show;
  };
  std::map<std::string, Shown> shown;
  std::shared_ptr<Node> app_menu;
  std::set<std::string> own_window_menu;  // labels of windows given a menu of their own
  std::atomic<std::uint64_t> next_id{0};
};

State& state(App& app) {
  if (auto* s = app.try_state<State>()) return *s;
  return app.manage<State>();
}

std::string window_key(const std::string& label) { return "window:" + label; }

// --- reading what pages send ---

void check_accelerator(const std::optional<std::string>& text, std::optional<Accelerator>& out) {
  out.reset();
  if (!text) return;
  out = parse_accelerator(*text);
  if (!out) throw CommandError(fmt::format("invalid accelerator `{}`", *text));
}

// The native icons of macOS, which are names, not paths; Linux has none to show.
bool is_native_icon(const std::string& name) {
  static const std::set<std::string, std::less<>> kNames = {
      "Add", "Advanced", "Bluetooth", "Bookmarks", "Caution", "ColorPanel", "ColumnView", "Computer",
      "EnterFullScreen", "Everyone", "ExitFullScreen", "FlowView", "Folder", "FolderBurnable", "FolderSmart",
      "FollowLinkFreestanding", "FontPanel", "GoLeft", "GoRight", "Home", "IChatTheater", "IconView", "Info",
      "InvalidDataFreestanding", "LeftFacingTriangle", "ListView", "LockLocked", "LockUnlocked",
      "MenuMixedState", "MenuOnState", "MobileMe", "MultipleDocuments", "Network", "Path",
      "PreferencesGeneral", "QuickLook", "RefreshFreestanding", "Refresh", "Remove", "RevealFreestanding",
      "RightFacingTriangle", "Share", "Slideshow", "SmartBadge", "StatusAvailable", "StatusNone",
      "StatusPartiallyAvailable", "StatusUnavailable", "StopProgressFreestanding", "StopProgress", "TrashEmpty",
      "TrashFull", "User", "UserAccounts", "UserGroup", "UserGuest"};
  return kNames.count(name) > 0;
}

std::optional<Image> read_icon(const Invocation& inv, const Json* value) {
  if (!value || value->is_null()) return std::nullopt;
  if (value->is_string() && is_native_icon(value->get<std::string>())) return std::nullopt;
  return image::from_js(inv, *value);
}

struct Predefined {
  std::string_view name;
  std::string_view text;
  std::string_view accelerator;
};
constexpr Predefined kPredefined[] = {
    {"Separator", "", ""},
    {"Copy", "Copy", "CmdOrCtrl+C"},
    {"Cut", "Cut", "CmdOrCtrl+X"},
    {"Paste", "Paste", "CmdOrCtrl+V"},
    {"SelectAll", "Select All", "CmdOrCtrl+A"},
    {"Undo", "Undo", "CmdOrCtrl+Z"},
    {"Redo", "Redo", "CmdOrCtrl+Shift+Z"},
    {"Minimize", "Minimize", "CmdOrCtrl+M"},
    {"Maximize", "Maximize", ""},
    {"Fullscreen", "Toggle Full Screen", ""},
    {"Hide", "Hide", "CmdOrCtrl+H"},
    {"HideOthers", "Hide Others", "Alt+CmdOrCtrl+H"},
    {"ShowAll", "Show All", ""},
    {"CloseWindow", "Close Window", "CmdOrCtrl+W"},
    {"Quit", "Quit", "CmdOrCtrl+Q"},
    {"Services", "Services", ""},
    {"BringAllToFront", "Bring All to Front", ""},
};

class Builder {
 public:
  Builder(const Invocation& inv, State& state) : inv_(inv), state_(state) {}

  std::shared_ptr<Node> make(Kind kind, const Json& options, Channel handler) {
    auto node = std::make_shared<Node>();
    node->kind = kind;
    node->handler = std::move(handler);
    const Json& o = options.is_object() ? options : empty_;
    if (kind == Kind::Predefined) {
      predefined(*node, o);
    } else {
      if (kind != Kind::Menu) node->text = string_of(o, "text").value_or("");
      if (auto enabled = member(o, "enabled"); enabled && !enabled->is_null()) node->enabled = from_json<bool>(*enabled);
      if (kind == Kind::Check)
        if (auto checked = member(o, "checked"); checked && !checked->is_null()) node->checked = from_json<bool>(*checked);
      if (kind == Kind::MenuItem || kind == Kind::Check || kind == Kind::Icon)
        check_accelerator(string_of(o, "accelerator"), node->accelerator);
      if (kind == Kind::Icon || kind == Kind::Submenu) node->icon = read_icon(inv_, member(o, "icon"));
      if (holds_items(kind))
        if (auto items = member(o, "items"); items && items->is_array())
          for (const Json& item : *items) node->items.push_back(item_of(item));
    }
    node->id = string_of(o, "id").value_or(std::to_string(++state_.next_id));
    state_.by_id.emplace(node->id, node);
    return node;
  }

  // An entry of `items`: [rid, kind] of an existing item, or the options of a new one, whose kind
  // shows in its members.
  std::shared_ptr<Node> item_of(const Json& item) {
    if (item.is_array()) return existing(item);
    if (!item.is_object()) throw CommandError("data did not match any variant of untagged enum MenuItemPayloadKind");
    Kind kind = Kind::MenuItem;
    if (item.contains("item")) kind = Kind::Predefined;
    else if (item.contains("checked")) kind = Kind::Check;
    else if (item.contains("items")) kind = Kind::Submenu;
    else if (item.contains("icon")) kind = Kind::Icon;
    Channel handler;
    if (auto h = member(item, "handler"); h && h->is_string())
      if (auto id = parse_channel_id(h->get_ref<const std::string&>())) handler = inv_.args().channel_of(*id);
    return make(kind, item, std::move(handler));
  }

  // An item the page holds, by [rid, kind]; a menu is never an item of another.
  std::shared_ptr<Node> existing(const Json& pair) {
    auto node = lookup(inv_, pair);
    if (node->kind == Kind::Menu) throw CommandError("a menu cannot be an item of another menu");
    return node;
  }

  static std::shared_ptr<Node> lookup(const Invocation& inv, const Json& pair) {
    const auto [rid, kind] = from_json<std::pair<resources::ResourceId, std::string>>(pair);
    const Kind wanted = read_kind(Json(kind));
    auto held = resources::table(inv.app()).get<NodeResource>(inv.webview(), rid);
    if (!held || held->node->kind != wanted) throw CommandError(resources::bad_resource_id_text(rid));
    return held->node;
  }

 private:
  static const Json* member(const Json& o, const char* key) {
    auto it = o.find(key);
    return it == o.end() ? nullptr : &*it;
  }
  static std::optional<std::string> string_of(const Json& o, const char* key) {
    const Json* v = member(o, key);
    if (!v || v->is_null()) return std::nullopt;
    return from_json<std::string>(*v);
  }

  void predefined(Node& node, const Json& o) {
    const Json* item = member(o, "item");
    if (!item) throw CommandError("missing field `item`");
    std::string name;
    std::string about_name;
    if (item->is_object() && item->contains("About")) {
      name = "About";
      const Json& about = (*item)["About"];
      if (about.is_object() && about.contains("name") && about["name"].is_string()) about_name = about["name"];
      if (about_name.empty()) about_name = inv_.app().context().product_name;
    } else if (item->is_string()) {
      name = item->get<std::string>();
    }
    auto it = std::find_if(std::begin(kPredefined), std::end(kPredefined),
                           [&](const Predefined& p) { return p.name == name; });
    if (name == "About") {
      node.text = about_name.empty() ? "About" : "About " + about_name;
    } else if (it == std::end(kPredefined)) {
      throw CommandError(fmt::format("unknown predefined menu item `{}`", item->dump()));
    } else {
      node.separator = name == "Separator";
      node.text = std::string(it->text);
      if (!it->accelerator.empty()) node.accelerator = parse_accelerator(it->accelerator);
    }
    if (auto text = string_of(o, "text")) node.text = *text;
  }

  const Invocation& inv_;
  State& state_;
  const Json empty_ = Json::object();
};

// --- drawing ---

// The entries of a menu or submenu; a submenu found inside itself (through another) is left out.
std::shared_ptr<Menu> render_locked(const Node& node, std::vector<const Node*>& path) {
  path.push_back(&node);
  std::vector<MenuEntry> entries;
  for (const auto& item : node.items) {
    if (std::find(path.begin(), path.end(), item.get()) != path.end()) continue;
    MenuEntry e;
    e.id = item->id;
    e.text = item->text;
    e.enabled = item->enabled;
    e.accelerator = item->accelerator;
    e.icon = item->icon;
    switch (item->kind) {
      case Kind::Predefined:
        e.kind = item->separator ? MenuEntry::Kind::Separator : MenuEntry::Kind::Predefined;
        break;
      case Kind::Check:
        e.kind = MenuEntry::Kind::Check;
        e.checked = item->checked;
        break;
      case Kind::Submenu:
        e.kind = MenuEntry::Kind::Submenu;
        e.submenu = render_locked(*item, path);
        break;
      default:
        e.kind = MenuEntry::Kind::Item;
    }
    entries.push_back(std::move(e));
  }
  path.pop_back();
  return std::make_shared<Menu>(std::move(entries));
}

std::shared_ptr<Menu> render_locked(const Node& node) {
  std::vector<const Node*> path;
  return render_locked(node, path);
}

void redraw_locked(State& s) {
  for (const auto& [key, shown] : s.shown) shown.show(render_locked(*shown.node));
}

// The user chose an item: a check item changes first, then the newest item of that id with a
// handler hears of it.
void chosen(App& app, const std::string& id) {
  State& s = state(app);
  Channel handler;
  {
    std::lock_guard lock(s.mutex);
    auto [first, last] = s.by_id.equal_range(id);
    for (auto it = first; it != last;) {
      auto node = it->second.lock();
      if (!node) {
        it = s.by_id.erase(it);
        continue;
      }
      if (node->kind == Kind::Check) node->checked = !node->checked;
      if (node->handler.valid()) handler = node->handler;
      ++it;
    }
  }
  if (handler.valid()) handler.send(id);
}

MenuChoice choice_of(App& app) {
  return [&app](const std::string& id) { menus(app).dispatch(id); };
}

// --- answers ---

OJson pair_of(Invocation& inv, const std::shared_ptr<Node>& node) {
  const auto rid = resources::table(inv.app()).add(inv.webview(), std::make_shared<NodeResource>(node));
  return OJson::array({rid, node->id});
}

OJson triple_of(Invocation& inv, const std::shared_ptr<Node>& node) {
  const auto rid = resources::table(inv.app()).add(inv.webview(), std::make_shared<NodeResource>(node));
  return OJson::array({rid, node->id, kind_name(node->kind)});
}

// The node the call names by `rid` and `kind` (or `rid` alone, of the kind given), which must be one
// of `kinds`.
std::shared_ptr<Node> target(Invocation& inv, std::initializer_list<Kind> kinds, std::optional<Kind> kind = {}) {
  const auto rid = inv.args().get<resources::ResourceId>("rid");
  if (!kind) {
    try {
      kind = read_kind(inv.args().get<Json>("kind"));
    } catch (const JsonError& e) {
      throw ArgError(invalid_args_text(inv.command(), "kind", e.what()));
    }
  }
  auto held = resources::table(inv.app()).get<NodeResource>(inv.webview(), rid);
  if (!held || held->node->kind != *kind) throw CommandError(resources::bad_resource_id_text(rid));
  if (std::find(kinds.begin(), kinds.end(), *kind) == kinds.end())
    throw CommandError(fmt::format("a {} has no `{}`", kind_name(*kind), inv.command()));
  return held->node;
}

constexpr std::initializer_list<Kind> kHolders = {Kind::Menu, Kind::Submenu};
constexpr std::initializer_list<Kind> kTexts = {Kind::MenuItem, Kind::Predefined, Kind::Check, Kind::Icon,
                                                Kind::Submenu};
constexpr std::initializer_list<Kind> kEnables = {Kind::MenuItem, Kind::Check, Kind::Icon, Kind::Submenu};
constexpr std::initializer_list<Kind> kShortcuts = {Kind::MenuItem, Kind::Check, Kind::Icon};

// Runs `edit` on the node under the lock, then redraws what shows menus.
template <class F>
Reply change(Invocation& inv, F edit) {
  State& s = state(inv.app());
  std::lock_guard lock(s.mutex);
  edit(s);
  redraw_locked(s);
  return nullptr;
}

template <class F>
auto read(Invocation& inv, F get) {
  State& s = state(inv.app());
  std::lock_guard lock(s.mutex);
  return get();
}

bool contains(const Node& menu, const Node* wanted, int depth = 0) {
  if (&menu == wanted) return true;
  if (depth > 64) return true;  // deeper than any menu is: refuse it as if it looped
  for (const auto& item : menu.items)
    if (holds_items(item->kind) && contains(*item, wanted, depth + 1)) return true;
  return false;
}

// Puts the call's `items` into the menu at `position` (the end when none).
Reply add_items(Invocation& inv, std::optional<std::size_t> at_start) {
  auto menu = target(inv, kHolders);
  const auto items = inv.args().get<Json>("items");
  std::optional<std::size_t> position = at_start;
  if (inv.command() == "insert") position = inv.args().get<std::size_t>("position");
  return change(inv, [&](State& s) {
    Builder build(inv, s);
    std::vector<std::shared_ptr<Node>> fresh;
    if (items.is_array())
      for (const Json& item : items) fresh.push_back(build.item_of(item));
    for (const auto& item : fresh)
      if (holds_items(item->kind) && contains(*item, menu.get()))
        throw CommandError("a submenu cannot be put inside itself");
    const std::size_t at = position.value_or(menu->items.size());
    if (at > menu->items.size())
      throw CommandError(fmt::format("position {} is past the end of the menu ({} items)", at, menu->items.size()));
    menu->items.insert(menu->items.begin() + static_cast<std::ptrdiff_t>(at), fresh.begin(), fresh.end());
  });
}

// The window the call names by `window` (its own when none).
std::shared_ptr<Window> window_of(Invocation& inv) {
  const auto label = inv.args().opt<std::string>("window").value_or(inv.window());
  auto found = window_manager(inv.app()).get(label);
  if (!found) throw CommandError(window::kWindowNotFound);
  return found;
}

void show_on_window(App& app, State& s, const std::shared_ptr<Window>& w, std::shared_ptr<Node> node) {
  std::weak_ptr<Window> weak = w;
  s.shown[window_key(w->label())] = {std::move(node), [weak, choose = choice_of(app)](std::shared_ptr<Menu> menu) {
                                       if (auto window = weak.lock()) window->set_menu(std::move(menu), choose);
                                     }};
}

Reply set_as_window_menu(Invocation& inv) {
  auto menu = target(inv, {Kind::Menu}, Kind::Menu);
  auto w = window_of(inv);
  State& s = state(inv.app());
  std::shared_ptr<Node> before;
  {
    std::lock_guard lock(s.mutex);
    if (auto it = s.shown.find(window_key(w->label())); it != s.shown.end()) before = it->second.node;
    s.own_window_menu.insert(w->label());
    show_on_window(inv.app(), s, w, menu);
    redraw_locked(s);
  }
  return before ? Reply(pair_of(inv, before)) : Reply(nullptr);
}

// Linux has no application-wide menu bar: the application's menu is the menu bar of every window
// that was not given one of its own.
Reply set_as_app_menu(Invocation& inv) {
  auto menu = target(inv, {Kind::Menu}, Kind::Menu);
  const auto windows = window_manager(inv.app()).windows();
  State& s = state(inv.app());
  std::shared_ptr<Node> before;
  {
    std::lock_guard lock(s.mutex);
    before = std::exchange(s.app_menu, menu);
    for (const auto& w : windows)
      if (!s.own_window_menu.count(w->label())) show_on_window(inv.app(), s, w, menu);
    redraw_locked(s);
  }
  return before ? Reply(pair_of(inv, before)) : Reply(nullptr);
}

Reply popup(Invocation& inv) {
  auto menu = target(inv, kHolders);
  auto w = window_of(inv);
  const auto at = inv.args().opt<window::PositionValue>("at");
  std::optional<LogicalPosition> logical;
  if (at) {
    const double scale = at->logical ? 1.0 : w->scale_factor();
    logical = LogicalPosition{at->x / scale, at->y / scale};
  }
  auto drawn = read(inv, [&] { return render_locked(*menu); });
  w->popup_menu(std::move(drawn), logical, choice_of(inv.app()));
  return nullptr;
}

Reply create_default(Invocation& inv) {
  State& s = state(inv.app());
  std::lock_guard lock(s.mutex);
  Builder build(inv, s);
  const auto predefined = [&](const char* name) { return build.make(Kind::Predefined, Json{{"item", name}}, {}); };
  const auto submenu = [&](const char* text, std::vector<std::shared_ptr<Node>> items) {
    auto node = build.make(Kind::Submenu, Json{{"text", text}}, {});
    node->items = std::move(items);
    return node;
  };
  auto about = build.make(Kind::Predefined, Json{{"item", {{"About", nullptr}}}}, {});
  auto menu = build.make(Kind::Menu, Json::object(), {});
  menu->items = {
      submenu("Edit", {predefined("Undo"), predefined("Redo"), predefined("Separator"), predefined("Cut"),
                       predefined("Copy"), predefined("Paste"), predefined("SelectAll")}),
      submenu("Window", {predefined("Minimize"), predefined("Maximize"), predefined("Separator"),
                         predefined("CloseWindow")}),
      submenu("Help", {about}),
  };
  return pair_of(inv, menu);
}

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      {.name = "new",
       .params = {{"kind", "ItemKind"}, {"options", "unknown | null"}, {"handler", "Channel<string> | null"}},
       .returns = "[number, string]",
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply {
         Kind kind;
         try {
           kind = read_kind(inv.args().get<Json>("kind"));
         } catch (const JsonError& e) {
           throw ArgError(invalid_args_text(inv.command(), "kind", e.what()));
         }
         const Json options = inv.args().opt<Json>("options").value_or(Json::object());
         Channel handler = inv.args().has("handler") ? inv.args().channel("handler") : Channel();
         std::shared_ptr<Node> node;
         {
           State& s = state(inv.app());
           std::lock_guard lock(s.mutex);
           node = Builder(inv, s).make(kind, options, std::move(handler));
         }
         return pair_of(inv, node);
       }},
      {.name = "create_default", .returns = "[number, string]", .dispatch = Dispatch::Ordered,
       .handler = create_default},
      {.name = "append",
       .params = {{"rid", "number"}, {"kind", "ItemKind"}, {"items", "unknown[]"}},
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply { return add_items(inv, std::nullopt); }},
      {.name = "prepend",
       .params = {{"rid", "number"}, {"kind", "ItemKind"}, {"items", "unknown[]"}},
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply { return add_items(inv, 0); }},
      {.name = "insert",
       .params = {{"rid", "number"}, {"kind", "ItemKind"}, {"items", "unknown[]"}, {"position", "number"}},
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply { return add_items(inv, std::nullopt); }},
      {.name = "remove",
       .params = {{"rid", "number"}, {"kind", "ItemKind"}, {"item", "[number, ItemKind]"}},
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply {
         auto menu = target(inv, kHolders);
         auto item = Builder::lookup(inv, inv.args().get<Json>("item"));
         return change(inv, [&](State&) {
           auto it = std::find(menu->items.begin(), menu->items.end(), item);
           if (it == menu->items.end()) throw CommandError("the item is not in this menu");
           menu->items.erase(it);
         });
       }},
      {.name = "remove_at",
       .params = {{"rid", "number"}, {"kind", "ItemKind"}, {"position", "number"}},
       .returns = "[number, string, ItemKind] | null",
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply {
         auto menu = target(inv, kHolders);
         const auto position = inv.args().get<std::size_t>("position");
         std::shared_ptr<Node> removed;
         change(inv, [&](State&) {
           if (position >= menu->items.size()) return;
           removed = menu->items[position];
           menu->items.erase(menu->items.begin() + static_cast<std::ptrdiff_t>(position));
         });
         return removed ? Reply(triple_of(inv, removed)) : Reply(nullptr);
       }},
      {.name = "items",
       .params = {{"rid", "number"}, {"kind", "ItemKind"}},
       .returns = "[number, string, ItemKind][]",
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply {
         auto menu = target(inv, kHolders);
         OJson out = OJson::array();
         for (const auto& item : read(inv, [&] { return menu->items; })) out.push_back(triple_of(inv, item));
         return out;
       }},
      {.name = "get",
       .params = {{"rid", "number"}, {"kind", "ItemKind"}, {"id", "string"}},
       .returns = "[number, string, ItemKind] | null",
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply {
         auto menu = target(inv, kHolders);
         const auto id = inv.args().get<std::string>("id");
         auto found = read(inv, [&]() -> std::shared_ptr<Node> {
           for (const auto& item : menu->items)
             if (item->id == id) return item;
           return nullptr;
         });
         return found ? Reply(triple_of(inv, found)) : Reply(nullptr);
       }},
      {.name = "popup",
       .params = {{"rid", "number"}, {"kind", "ItemKind"}, {"window", "string | null"}, {"at", "Position | null"}},
       .dispatch = Dispatch::Ordered,
       .handler = popup},
      {.name = "set_as_app_menu", .params = {{"rid", "number"}}, .returns = "[number, string] | null",
       .dispatch = Dispatch::Ordered, .handler = set_as_app_menu},
      {.name = "set_as_window_menu", .params = {{"rid", "number"}, {"window", "string | null"}},
       .returns = "[number, string] | null", .dispatch = Dispatch::Ordered, .handler = set_as_window_menu},
      // macOS only: the application's Window and Help menus.
      {.name = "set_as_windows_menu_for_nsapp", .params = {{"rid", "number"}}, .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply {
         inv.args().get<resources::ResourceId>("rid");
         return nullptr;
       }},
      {.name = "set_as_help_menu_for_nsapp", .params = {{"rid", "number"}}, .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply {
         inv.args().get<resources::ResourceId>("rid");
         return nullptr;
       }},
      {.name = "text",
       .params = {{"rid", "number"}, {"kind", "ItemKind"}},
       .returns = "string",
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply {
         auto node = target(inv, kTexts);
         return read(inv, [&] { return node->text; });
       }},
      {.name = "set_text",
       .params = {{"rid", "number"}, {"kind", "ItemKind"}, {"text", "string"}},
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply {
         auto node = target(inv, kTexts);
         const auto text = inv.args().get<std::string>("text");
         return change(inv, [&](State&) { node->text = text; });
       }},
      {.name = "is_enabled",
       .params = {{"rid", "number"}, {"kind", "ItemKind"}},
       .returns = "boolean",
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply {
         auto node = target(inv, kEnables);
         return read(inv, [&] { return node->enabled; });
       }},
      {.name = "set_enabled",
       .params = {{"rid", "number"}, {"kind", "ItemKind"}, {"enabled", "boolean"}},
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply {
         auto node = target(inv, kEnables);
         const auto enabled = inv.args().get<bool>("enabled");
         return change(inv, [&](State&) { node->enabled = enabled; });
       }},
      {.name = "set_accelerator",
       .params = {{"rid", "number"}, {"kind", "ItemKind"}, {"accelerator", "string | null"}},
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply {
         auto node = target(inv, kShortcuts);
         std::optional<Accelerator> accelerator;
         check_accelerator(inv.args().opt<std::string>("accelerator"), accelerator);
         return change(inv, [&](State&) { node->accelerator = accelerator; });
       }},
      {.name = "is_checked",
       .params = {{"rid", "number"}},
       .returns = "boolean",
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply {
         auto node = target(inv, {Kind::Check}, Kind::Check);
         return read(inv, [&] { return node->checked; });
       }},
      {.name = "set_checked",
       .params = {{"rid", "number"}, {"checked", "boolean"}},
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply {
         auto node = target(inv, {Kind::Check}, Kind::Check);
         const auto checked = inv.args().get<bool>("checked");
         return change(inv, [&](State&) { node->checked = checked; });
       }},
      {.name = "set_icon",
       .params = {{"rid", "number"}, {"kind", "ItemKind"}, {"icon", "MenuIcon | null"}},
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply {
         auto node = target(inv, {Kind::Icon, Kind::Submenu});
         const auto given = inv.args().opt<Json>("icon");
         auto icon = read_icon(inv, given ? &*given : nullptr);
         return change(inv, [&](State&) { node->icon = std::move(icon); });
       }},
  };
  return table;
}

}  // namespace

std::shared_ptr<Node> menu_of(const Invocation& inv, const Json& rid_and_kind) {
  auto node = Builder::lookup(inv, rid_and_kind);
  if (!holds_items(node->kind)) throw CommandError("only a menu or a submenu can be shown on its own");
  return node;
}

std::shared_ptr<Menu> render(App& app, const std::shared_ptr<Node>& node) {
  State& s = state(app);
  std::lock_guard lock(s.mutex);
  return render_locked(*node);
}

void show_menu(App& app, const std::string& key, std::shared_ptr<Node> node,
               std::function<void(std::shared_ptr<Menu>)> show) {
  State& s = state(app);
  std::lock_guard lock(s.mutex);
  show(render_locked(*node));
  s.shown[key] = {std::move(node), std::move(show)};
}

void forget_menu(App& app, const std::string& key) {
  State& s = state(app);
  std::lock_guard lock(s.mutex);
  s.shown.erase(key);
}

framework::Plugin init() {
  return framework::Plugin("menu")
      .setup([](App& app) {
        state(app);
        menus(app).on_menu_event(chosen);
      })
      .commands(commands());
}

framework::OJson make_bindings_builder() {
  return framework::Bindings("menu", commands())
      .type(variant_type("ItemKind", {},
                         {{"MenuItem", ""}, {"Predefined", ""}, {"Check", ""}, {"Icon", ""}, {"Submenu", ""}, {"Menu", ""}}))
      .build();
}

}  // namespace dk::framework::menu
