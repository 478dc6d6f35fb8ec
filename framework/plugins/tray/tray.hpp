// The framework's tray icons for the pages ("core:tray", invoked as "plugin:tray|<command>"), as
// the pinned api package's `TrayIcon` calls them, over the application's trays (framework/menu.hpp:
// an application indicator on GTK desktops, the model alone in headless runs).
//
// A tray a page makes (`new`) is that page's resource: it goes from the desktop when the page closes
// it, when the page goes, or on `remove_by_id`. `get_by_id` hands a page any tray, the program's own
// too, to change; a tray the program made itself is never taken away by a page. The tray's menu is
// a menu of the page's (the menu plugin) and is drawn anew when it changes.
//
// Linux tray hosts report no clicks on the icon, so the `handler` channel hears nothing; an icon
// can have no tooltip (its title stands in), and template icons and the left click's menu are
// macOS settings, kept and not shown.
//
// Thread safety: the commands run one at a time, in order.
#pragma once

#include "framework/json.hpp"
#include "framework/plugin.hpp"

namespace dk::framework::tray {

framework::Plugin init();
framework::OJson make_bindings_builder();

}  // namespace dk::framework::tray
