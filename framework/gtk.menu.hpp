// Menus as GTK widgets: the tray's menu, a window's menu bar and pop-up menus are built from a
// `Menu` value, anew each time it changes.
//
// Thread safety: main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "framework/menu.hpp"
#include "framework/window.hpp"

namespace dk::framework {

// A floating GtkMenu (or, with `bar`, a GtkMenuBar) of `menu`'s entries, shown. An item or check
// item the user chooses reaches `choose` with its id; predefined entries only show.
GtkWidget* build_gtk_menu(const Menu& menu, const std::shared_ptr<MenuChoice>& choose, bool bar = false);

// A GdkPixbuf of the image, scaled to `size` pixels square when it is larger (null for no image).
GdkPixbuf* image_pixbuf(const Image& image, int size = 0);

}  // namespace dk::framework
