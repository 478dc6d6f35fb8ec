// The framework's menus for the pages ("core:menu", invoked as "plugin:menu|<command>"), as the
// pinned api package's `Menu`, `Submenu`, `MenuItem`, `CheckMenuItem`, `IconMenuItem` and
// `PredefinedMenuItem` call them. Every menu and item a page makes or is handed is a resource of
// that page ([rid, id] or [rid, id, kind] answers); the same item may be handed out under several
// numbers, and sit in several menus. Closing a number drops only the page's hold: a menu a window
// or a tray shows stays as long as it is shown.
//
// An item the user chooses sends its id down the channel given as `handler` when it was made (a
// check item is ticked or unticked first), and reaches the application's menu handlers
// (`MenuRegistry::on_menu_event`) like every other menu event.
//
// Where menus show: a window's menu bar (`set_as_window_menu`); the menu bar of every window that
// has none of its own (`set_as_app_menu`: Linux has no application-wide menu bar); a context menu
// (`popup`); a tray (the tray plugin). Whatever shows a menu is drawn anew when any menu changes.
// The macOS-only commands (`set_as_windows_menu_for_nsapp`, `set_as_help_menu_for_nsapp`) do
// nothing, and native icons show no image. Predefined items show their text and shortcut only.
//
// Thread safety: the commands run one at a time, in order; the menus of every page share one lock,
// never held while waiting for the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "framework/json.hpp"
#include "framework/menu.hpp"
#include "framework/plugin.hpp"

namespace dk::framework::menu {

struct Node;

// The menu or submenu a page names by [rid, kind]; throws CommandError when it names none.
std::shared_ptr<Node> menu_of(const Invocation& inv, const Json& rid_and_kind);
// `node`'s entries as they are now.
std::shared_ptr<Menu> render(App& app, const std::shared_ptr<Node>& node);
// Shows `node` through `show` under `key` (in place of what `key` showed), now and after every
// change to any menu. `show` must not wait for the main thread.
void show_menu(App& app, const std::string& key, std::shared_ptr<Node> node,
               std::function<void(std::shared_ptr<Menu>)> show);
// Stops showing what `key` showed.
void forget_menu(App& app, const std::string& key);

framework::Plugin init();
framework::OJson make_bindings_builder();

}  // namespace dk::framework::menu
