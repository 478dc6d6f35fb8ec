#include "framework/gtk.menu.hpp"

#include <string>
#include <vector>

#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::framework::menu");

namespace dk::framework {

namespace {

struct Activation {
  std::shared_ptr<MenuChoice> choose;
  std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* a = static_cast<Activation*>(data);
  try {
    (*a->choose)(a->id);
  } catch (const std::exception& e) {
    DK_ERROR("menu item {} failed: {}", a->id, e.what());
  }
}

void free_activation(gpointer data, GClosure*) { delete static_cast<Activation*>(data); }

void set_accelerator(GtkWidget* label, const Accelerator& acc) {
  guint key = 0;
  if (acc.key.size() == 1) {
    key = gdk_unicode_to_keyval(static_cast<guint32>(static_cast<unsigned char>(acc.key[0])));
    key = gdk_keyval_to_lower(key);
  } else {
    key = gdk_keyval_from_name(acc.key.c_str());
  }
  if (key == 0 || key == GDK_KEY_VoidSymbol) return;
  unsigned mods = 0;
  if (acc.ctrl) mods |= GDK_CONTROL_MASK;
  if (acc.shift) mods |= GDK_SHIFT_MASK;
  if (acc.alt) mods |= GDK_MOD1_MASK;
  if (acc.super) mods |= GDK_SUPER_MASK;
  if (label && GTK_IS_ACCEL_LABEL(label))
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, static_cast<GdkModifierType>(mods));
}

// An item's label, with the icon before it when it has one (GTK 3 menu items hold one child).
GtkWidget* labelled(GtkWidget* item, const MenuEntry& e) {
  GtkWidget* label = gtk_accel_label_new(e.text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
  if (e.icon) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GdkPixbuf* pixbuf = image_pixbuf(*e.icon, 16);
    gtk_container_add(GTK_CONTAINER(box), gtk_image_new_from_pixbuf(pixbuf));
    g_object_unref(pixbuf);
    gtk_box_pack_end(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(item), box);
  } else {
    gtk_container_add(GTK_CONTAINER(item), label);
  }
  if (e.accelerator) set_accelerator(label, *e.accelerator);
  return item;
}

}  // namespace

GdkPixbuf* image_pixbuf(const Image& image, int size) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return nullptr;
  // A copy the pixbuf owns: the image may go before the widget does.
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  if (size > 0 && (static_cast<int>(image.width) > size || static_cast<int>(image.height) > size)) {
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, size, size, GDK_INTERP_BILINEAR);
    g_object_unref(pixbuf);
    pixbuf = scaled;
  }
  return pixbuf;
}

GtkWidget* build_gtk_menu(const Menu& menu, const std::shared_ptr<MenuChoice>& choose, bool bar) {
  GtkWidget* shell = bar ? gtk_menu_bar_new() : gtk_menu_new();
  for (const MenuEntry& e : menu.items()) {
    GtkWidget* item = nullptr;
    switch (e.kind) {
      case MenuEntry::Kind::Separator:
        item = gtk_separator_menu_item_new();
        break;
      case MenuEntry::Kind::Submenu:
        item = labelled(gtk_menu_item_new(), e);
        gtk_widget_set_sensitive(item, e.enabled);
        if (e.submenu) gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_gtk_menu(*e.submenu, choose));
        break;
      case MenuEntry::Kind::Check:
        item = labelled(gtk_check_menu_item_new(), e);
        // Set before the handler is connected: setting it activates the item.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), e.checked);
        [[fallthrough]];
      case MenuEntry::Kind::Item:
      case MenuEntry::Kind::Predefined:
        if (!item) item = labelled(gtk_menu_item_new(), e);
        gtk_widget_set_sensitive(item, e.enabled);
        if (e.kind != MenuEntry::Kind::Predefined)
          g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), new Activation{choose, e.id},
                                free_activation, GConnectFlags(0));
        break;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), item);
  }
  gtk_widget_show_all(shell);
  return shell;
}

}  // namespace dk::framework
