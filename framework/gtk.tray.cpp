#include "framework/gtk.tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <functional>
#include <string>
#include <utility>

#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::framework::tray");

namespace dk::framework {

namespace {

using Choose = std::function<void(const std::string&)>;

struct Activation {
  std::shared_ptr<Choose> choose;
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

void set_accelerator(GtkWidget* item, const Accelerator& acc) {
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
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  if (label && GTK_IS_ACCEL_LABEL(label))
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, static_cast<GdkModifierType>(mods));
}

GtkWidget* build_menu(const Menu& menu, const std::shared_ptr<Choose>& choose) {
  GtkWidget* gtk_menu = gtk_menu_new();
  for (const MenuEntry& e : menu.items()) {
    GtkWidget* item = nullptr;
    switch (e.kind) {
      case MenuEntry::Kind::Separator:
        item = gtk_separator_menu_item_new();
        break;
      case MenuEntry::Kind::Submenu:
        item = gtk_menu_item_new_with_label(e.text.c_str());
        if (e.submenu) gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(*e.submenu, choose));
        break;
      case MenuEntry::Kind::Item:
      case MenuEntry::Kind::Predefined:
        item = gtk_menu_item_new_with_label(e.text.c_str());
        gtk_widget_set_sensitive(item, e.enabled);
        if (e.accelerator) set_accelerator(item, *e.accelerator);
        if (e.kind == MenuEntry::Kind::Item)
          g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), new Activation{choose, e.id},
                                free_activation, GConnectFlags(0));
        break;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), item);
  }
  gtk_widget_show_all(gtk_menu);
  return gtk_menu;
}

class GtkTray : public TrayHandle {
 public:
  GtkTray(AppIndicator* indicator, std::shared_ptr<Choose> choose) : indicator_(indicator), choose_(std::move(choose)) {}
  ~GtkTray() override {
    g_object_unref(indicator_);
    release(menu_);
  }

  // The indicator sinks the menu it is given and drops its reference to the one it had, which can
  // finalise that menu; the reference of our own keeps each menu alive until we destroy it.
  void set_menu(const Menu& menu) override {
    auto* fresh = static_cast<GtkWidget*>(g_object_ref_sink(build_menu(menu, choose_)));
    app_indicator_set_menu(indicator_, GTK_MENU(fresh));
    release(std::exchange(menu_, fresh));
  }

 private:
  static void release(GtkWidget* menu) {
    if (!menu) return;
    gtk_widget_destroy(menu);
    g_object_unref(menu);
  }

  AppIndicator* indicator_;
  std::shared_ptr<Choose> choose_;
  GtkWidget* menu_ = nullptr;
};

// Writes the icon as a PNG file; empty when it cannot.
std::string write_icon(const std::filesystem::path& dir, const std::string& id, const Image& image) {
  if (dir.empty() || image.width == 0 || image.height == 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return {};
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(image.width), static_cast<int>(image.height),
                                               static_cast<int>(image.width * 4), nullptr, nullptr);
  // One file per tray id, rewritten at each start, so nothing piles up.
  const std::string path = (dir / (id + ".png")).string();
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    DK_WARN("the tray icon could not be written: {}", error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return {};
  }
  return path;
}

class GtkTrayBackend : public TrayBackend {
 public:
  explicit GtkTrayBackend(std::filesystem::path icon_dir) : icon_dir_(std::move(icon_dir)) {}

  std::unique_ptr<TrayHandle> create(const TrayConfig& config, std::function<void(const std::string&)> choose) override {
    const std::string icon = config.icon ? write_icon(icon_dir_, config.id, *config.icon) : std::string();
    AppIndicator* indicator =
        app_indicator_new(config.id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator) throw MenuError("the tray icon could not be created");
    if (!config.tooltip.empty()) app_indicator_set_title(indicator, config.tooltip.c_str());
    if (config.title) app_indicator_set_label(indicator, config.title->c_str(), "");
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    auto tray = std::make_unique<GtkTray>(indicator, std::make_shared<Choose>(std::move(choose)));
    if (config.menu) {
      tray->set_menu(*config.menu);
    } else {
      tray->set_menu(Menu());
    }
    return tray;
  }

 private:
  std::filesystem::path icon_dir_;
};

}  // namespace

std::shared_ptr<TrayBackend> make_gtk_tray_backend(std::filesystem::path icon_dir) {
  return std::make_shared<GtkTrayBackend>(std::move(icon_dir));
}

}  // namespace dk::framework
