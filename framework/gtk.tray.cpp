#include "framework/gtk.tray.hpp"

#include "framework/gtk.menu.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <string>
#include <utility>

#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::framework::tray");

namespace dk::framework {

namespace {

using Choose = MenuChoice;

// The file name an icon is written to: the tray's id made a plain name, and a number that changes
// with each icon, because a tray host may keep showing what it read from a path before.
std::string icon_file_name(const std::string& id) {
  static std::atomic<unsigned> serial{0};
  std::string name;
  for (char c : id) name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_';
  return name + "-" + std::to_string(++serial) + ".png";
}

// Writes the icon as a PNG file; empty when it cannot.
std::string write_icon(const std::filesystem::path& dir, const std::string& id, const Image& image) {
  if (dir.empty() || image.width == 0 || image.height == 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return {};
  GdkPixbuf* pixbuf = image_pixbuf(image);
  const std::string path = (dir / icon_file_name(id)).string();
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

class GtkTray : public TrayHandle {
 public:
  GtkTray(const TrayConfig& config, std::filesystem::path icon_dir, std::shared_ptr<Choose> choose)
      : id_(config.id), icon_dir_(config.temp_dir.empty() ? std::move(icon_dir) : std::filesystem::path(config.temp_dir)),
        choose_(std::move(choose)) {
    icon_path_ = config.icon ? write_icon(icon_dir_, id_, *config.icon) : std::string();
    indicator_ = app_indicator_new(id_.c_str(), icon_path_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator_) throw MenuError("the tray icon could not be created");
    set_tooltip(config.tooltip);
    set_title(config.title);
    set_visible(config.visible);
    if (config.menu) set_menu(*config.menu);
    else set_menu(Menu());
  }
  ~GtkTray() override {
    g_object_unref(indicator_);
    release(menu_);
    forget_icon_file();
  }

  // The indicator sinks the menu it is given and drops its reference to the one it had, which can
  // finalise that menu; the reference of our own keeps each menu alive until we destroy it.
  void set_menu(const Menu& menu) override {
    auto* fresh = static_cast<GtkWidget*>(g_object_ref_sink(build_gtk_menu(menu, choose_)));
    app_indicator_set_menu(indicator_, GTK_MENU(fresh));
    release(std::exchange(menu_, fresh));
  }
  void set_icon(const std::optional<Image>& icon) override {
    const std::string path = icon ? write_icon(icon_dir_, id_, *icon) : std::string();
    app_indicator_set_icon_full(indicator_, path.c_str(), "");
    forget_icon_file();
    icon_path_ = path;
  }
  // An indicator has no tooltip; its title is what tray hosts show on hovering, where they show one.
  void set_tooltip(const std::string& tooltip) override {
    if (!tooltip.empty()) app_indicator_set_title(indicator_, tooltip.c_str());
  }
  void set_title(const std::optional<std::string>& title) override {
    app_indicator_set_label(indicator_, title ? title->c_str() : "", "");
  }
  void set_visible(bool visible) override {
    app_indicator_set_status(indicator_, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  }
  void set_temp_dir(const std::string& dir) override { icon_dir_ = dir; }

 private:
  static void release(GtkWidget* menu) {
    if (!menu) return;
    gtk_widget_destroy(menu);
    g_object_unref(menu);
  }
  void forget_icon_file() {
    if (icon_path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(icon_path_, ignored);
    icon_path_.clear();
  }

  std::string id_;
  std::filesystem::path icon_dir_;
  std::shared_ptr<Choose> choose_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::string icon_path_;
};

class GtkTrayBackend : public TrayBackend {
 public:
  explicit GtkTrayBackend(std::filesystem::path icon_dir) : icon_dir_(std::move(icon_dir)) {}

  std::unique_ptr<TrayHandle> create(const TrayConfig& config, std::function<void(const std::string&)> choose) override {
    return std::make_unique<GtkTray>(config, icon_dir_, std::make_shared<Choose>(std::move(choose)));
  }

 private:
  std::filesystem::path icon_dir_;
};

}  // namespace

std::shared_ptr<TrayBackend> make_gtk_tray_backend(std::filesystem::path icon_dir) {
  return std::make_shared<GtkTrayBackend>(std::move(icon_dir));
}

}  // namespace dk::framework
