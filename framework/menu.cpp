#include "framework/menu.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cctype>
#include <future>

#include "framework/app.hpp"
#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::framework::menu");

namespace dk::framework {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The key names the accelerator syntax knows besides single characters and F1..F24.
bool named_key(const std::string& key, std::string& canonical) {
  static const char* const kNames[] = {"Enter", "Return", "Space", "Tab", "Backspace", "Delete", "Escape", "Esc",
                                       "Home", "End", "PageUp", "PageDown", "Up", "Down", "Left", "Right",
                                       "Insert", "Plus", "Minus"};
  for (const char* name : kNames) {
    if (lower(name) == lower(key)) {
      canonical = name;
      return true;
    }
  }
  if (key.size() >= 2 && key.size() <= 3 && (key[0] == 'F' || key[0] == 'f')) {
    int n = 0;
    for (std::size_t i = 1; i < key.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(key[i]))) return false;
      n = n * 10 + (key[i] - '0');
    }
    if (n >= 1 && n <= 24) {
      canonical = "F" + std::to_string(n);
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator acc;
  std::vector<std::string> tokens;
  std::size_t start = 0;
  // A trailing "+" key ("Ctrl++") is the plus key itself.
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    if (plus == start && plus + 1 == text.size() && !tokens.empty()) {
      tokens.emplace_back("+");
      break;
    }
    tokens.emplace_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (tokens.empty()) return std::nullopt;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    const std::string m = lower(tokens[i]);
    if (m == "cmd" || m == "command" || m == "super" || m == "meta") acc.super = true;
    else if (m == "ctrl" || m == "control") acc.ctrl = true;
    // On Linux "Command or Control" is Control.
    else if (m == "cmdorctrl" || m == "commandorcontrol" || m == "cmdorcontrol" || m == "commandorctrl") acc.ctrl = true;
    else if (m == "alt" || m == "option") acc.alt = true;
    else if (m == "shift") acc.shift = true;
    else return std::nullopt;
  }
  const std::string& key = tokens.back();
  if (key.empty()) return std::nullopt;
  std::string canonical;
  if (key.size() == 1) {
    const auto c = static_cast<unsigned char>(key[0]);
    if (c <= 0x20 || c >= 0x7F) return std::nullopt;
    acc.key = std::string(1, static_cast<char>(std::toupper(c)));
  } else if (named_key(key, canonical)) {
    acc.key = canonical;
  } else {
    return std::nullopt;
  }
  return acc;
}

MenuEntry MenuEntry::item(std::string id, std::string text, bool enabled, std::string_view accelerator) {
  MenuEntry e;
  e.kind = Kind::Item;
  e.id = std::move(id);
  e.text = std::move(text);
  e.enabled = enabled;
  if (!accelerator.empty()) e.accelerator = parse_accelerator(accelerator);
  return e;
}

MenuEntry MenuEntry::separator() {
  MenuEntry e;
  e.kind = Kind::Separator;
  return e;
}

MenuEntry MenuEntry::sub(std::string id, std::string text, std::shared_ptr<Menu> menu) {
  MenuEntry e;
  e.kind = Kind::Submenu;
  e.id = std::move(id);
  e.text = std::move(text);
  e.submenu = std::move(menu);
  return e;
}

MenuEntry MenuEntry::predefined(std::string text, std::string_view accelerator) {
  MenuEntry e;
  e.kind = Kind::Predefined;
  e.text = std::move(text);
  if (!accelerator.empty()) e.accelerator = parse_accelerator(accelerator);
  return e;
}

std::vector<MenuEntry> Menu::items() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::size_t Menu::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void Menu::append(MenuEntry entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

void Menu::insert(MenuEntry entry, std::size_t position) {
  std::lock_guard lock(mutex_);
  if (position > entries_.size())
    throw MenuError("menu position " + std::to_string(position) + " is out of range");
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(position), std::move(entry));
}

bool Menu::remove_at(std::size_t position) {
  std::lock_guard lock(mutex_);
  if (position >= entries_.size()) return false;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
  return true;
}

bool Menu::set_item_text(std::string_view id, const std::string& text) {
  std::lock_guard lock(mutex_);
  for (auto& e : entries_) {
    if (e.kind == MenuEntry::Kind::Item && e.id == id) {
      e.text = text;
      return true;
    }
  }
  return false;
}

std::shared_ptr<Menu> default_app_menu(const std::string& app_name) {
  using E = MenuEntry;
  auto app = std::make_shared<Menu>(std::vector<E>{
      E::predefined("About " + app_name), E::separator(), E::predefined("Services"), E::separator(),
      E::predefined("Hide " + app_name, "cmd+h"), E::predefined("Hide Others", "alt+cmd+h"),
      E::predefined("Show All"), E::separator(), E::predefined("Quit " + app_name, "cmd+q")});
  auto file = std::make_shared<Menu>(std::vector<E>{E::predefined("Close Window", "cmd+w")});
  auto edit = std::make_shared<Menu>(std::vector<E>{
      E::predefined("Undo", "cmd+z"), E::predefined("Redo", "shift+cmd+z"), E::separator(),
      E::predefined("Cut", "cmd+x"), E::predefined("Copy", "cmd+c"), E::predefined("Paste", "cmd+v"),
      E::predefined("Select All", "cmd+a")});
  auto view = std::make_shared<Menu>(std::vector<E>{E::predefined("Enter Full Screen", "ctrl+cmd+f")});
  auto window = std::make_shared<Menu>(std::vector<E>{
      E::predefined("Minimize", "cmd+m"), E::predefined("Zoom"), E::separator(),
      E::predefined("Close Window", "cmd+w")});
  auto help = std::make_shared<Menu>();
  return std::make_shared<Menu>(std::vector<E>{
      E::sub("", app_name, app), E::sub("", "File", file), E::sub("", "Edit", edit), E::sub("", "View", view),
      E::sub("", "Window", window), E::sub("", "Help", help)});
}

namespace {

// Decodes with the loader given (one format, or any that GdkPixbuf knows when null); `allowed`
// lists the format names taken. Throws MenuError with GdkPixbuf's reason.
Image decode_with(GdkPixbufLoader* loader, GError* error, const std::vector<std::uint8_t>& bytes,
                  std::initializer_list<std::string_view> allowed) {
  if (!loader) {
    std::string text = error ? error->message : "no image loader";
    if (error) g_error_free(error);
    throw MenuError(text);
  }
  bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) &&
            gdk_pixbuf_loader_close(loader, &error);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!ok || !pixbuf) {
    std::string text = error ? error->message : "the image could not be decoded";
    if (error) g_error_free(error);
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    throw MenuError(text);
  }
  GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
  gchar* name = format ? gdk_pixbuf_format_get_name(format) : nullptr;
  const bool taken = name && std::find(allowed.begin(), allowed.end(), std::string_view(name)) != allowed.end();
  const std::string format_name = name ? name : "unknown";
  g_free(name);
  if (!taken) {
    g_object_unref(loader);
    throw MenuError("unsupported image format " + format_name + ": only PNG and ICO images are read");
  }
  Image image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const guchar* p = pixels + static_cast<std::ptrdiff_t>(y) * stride + x * channels;
      std::uint8_t* q = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
      q[0] = p[0];
      q[1] = p[1];
      q[2] = p[2];
      q[3] = channels == 4 ? p[3] : 255;
    }
  }
  g_object_unref(loader);
  return image;
}

}  // namespace

Image decode_png(const std::vector<std::uint8_t>& png) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  return decode_with(loader, error, png, {"png"});
}

Image decode_icon_file(const std::vector<std::uint8_t>& bytes) {
  return decode_with(gdk_pixbuf_loader_new(), nullptr, bytes, {"png", "ico"});
}

std::shared_ptr<Menu> TrayIcon::menu() const {
  std::lock_guard lock(mutex_);
  return config_.menu;
}

TrayConfig TrayIcon::config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

void TrayIcon::change(const std::function<void(TrayConfig&)>& edit, std::function<void(TrayHandle&)> show) {
  std::shared_ptr<TrayHandle> handle;
  {
    std::lock_guard lock(mutex_);
    edit(config_);
    handle = handle_;
  }
  if (!handle || !show) return;
  app_.host().run_on_main([handle, show = std::move(show)] { show(*handle); });
}

void TrayIcon::set_menu(std::shared_ptr<Menu> menu) {
  change([&](TrayConfig& c) { c.menu = menu; },
         menu ? std::function<void(TrayHandle&)>([menu](TrayHandle& h) { h.set_menu(*menu); }) : nullptr);
}

void TrayIcon::set_icon(std::optional<Image> icon) {
  change([&](TrayConfig& c) { c.icon = icon; }, [icon](TrayHandle& h) { h.set_icon(icon); });
}

void TrayIcon::set_tooltip(std::string tooltip) {
  change([&](TrayConfig& c) { c.tooltip = tooltip; }, [tooltip](TrayHandle& h) { h.set_tooltip(tooltip); });
}

void TrayIcon::set_title(std::optional<std::string> title) {
  change([&](TrayConfig& c) { c.title = title; }, [title](TrayHandle& h) { h.set_title(title); });
}

void TrayIcon::set_visible(bool visible) {
  change([&](TrayConfig& c) { c.visible = visible; }, [visible](TrayHandle& h) { h.set_visible(visible); });
}

void TrayIcon::set_temp_dir(std::string dir) {
  change([&](TrayConfig& c) { c.temp_dir = dir; }, [dir](TrayHandle& h) { h.set_temp_dir(dir); });
}

// Template icons and the left click's menu are macOS matters: kept, never shown.
void TrayIcon::set_icon_as_template(bool on) {
  change([&](TrayConfig& c) { c.icon_is_template = on; }, nullptr);
}

void TrayIcon::set_menu_on_left_click(bool on) {
  change([&](TrayConfig& c) { c.menu_on_left_click = on; }, nullptr);
}

std::shared_ptr<Menu> MenuRegistry::app_menu() const {
  std::lock_guard lock(mutex_);
  return app_menu_;
}

void MenuRegistry::set_app_menu(std::shared_ptr<Menu> menu) {
  std::lock_guard lock(mutex_);
  app_menu_ = std::move(menu);
}

void MenuRegistry::on_menu_event(MenuEventHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_.push_back(std::move(handler));
}

void MenuRegistry::dispatch(const std::string& id) {
  std::vector<MenuEventHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers = handlers_;
  }
  for (auto& h : handlers) {
    try {
      h(app_, id);
    } catch (const std::exception& e) {
      DK_ERROR("menu event {} failed: {}", id, e.what());
    }
  }
}

void MenuRegistry::set_tray_backend(std::shared_ptr<TrayBackend> backend) {
  std::lock_guard lock(mutex_);
  backend_ = std::move(backend);
}

std::shared_ptr<TrayIcon> MenuRegistry::create_tray(TrayConfig config) {
  std::shared_ptr<TrayBackend> backend;
  {
    std::lock_guard lock(mutex_);
    for (const auto& t : trays_)
      if (t->id() == config.id) throw MenuError("a tray icon with the id " + config.id + " already exists");
    backend = backend_;
  }
  std::shared_ptr<TrayIcon> tray(new TrayIcon(app_, std::move(config)));
  if (backend) {
    // The host may run the creation later on the main thread: wait for it.
    auto done = std::make_shared<std::promise<void>>();
    auto result = done->get_future();
    app_.host().run_on_main([this, tray, backend, done] {
      try {
        std::shared_ptr<TrayHandle> handle =
            backend->create(tray->config(), [this](const std::string& id) { dispatch(id); });
        std::lock_guard lock(tray->mutex_);
        tray->handle_ = std::move(handle);
        done->set_value();
      } catch (...) {
        done->set_exception(std::current_exception());
      }
    });
    result.get();
  }
  std::lock_guard lock(mutex_);
  trays_.push_back(tray);
  return tray;
}

std::shared_ptr<TrayIcon> MenuRegistry::tray_by_id(std::string_view id) const {
  std::lock_guard lock(mutex_);
  for (const auto& t : trays_)
    if (t->id() == id) return t;
  return nullptr;
}

bool MenuRegistry::remove_tray(std::string_view id) {
  std::shared_ptr<TrayIcon> tray;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(trays_.begin(), trays_.end(), [&](const auto& t) { return t->id() == id; });
    if (it == trays_.end()) return false;
    tray = std::move(*it);
    trays_.erase(it);
  }
  std::shared_ptr<TrayHandle> handle;
  {
    std::lock_guard lock(tray->mutex_);
    handle = std::move(tray->handle_);
  }
  // The icon is a main-thread object: it goes there.
  if (handle) app_.host().run_on_main([handle = std::move(handle)]() mutable { handle.reset(); });
  return true;
}

MenuRegistry& menus(App& app) {
  if (auto* r = app.try_state<MenuRegistry>()) return *r;
  return app.manage<MenuRegistry>(std::make_shared<MenuRegistry>(app));
}

}  // namespace dk::framework
