// Menus, the tray icon and menu events.
//
// A `Menu` is a list of entries (items with an id, check items, separators, submenus, and the
// standard entries of the system's default application menu). It is a value: what a backend draws is
// the menu as it was handed over, and a changed menu is handed over again. The tray icon shows one menu; the application menu is a
// menu bar whose top-level entries are submenus. Linux has no application menu, so at run time the
// application has none (`MenuRegistry::app_menu` answers null); `default_app_menu` builds the model of
// the default macOS menu for code that edits it.
//
// A chosen item reaches every handler registered with `MenuRegistry::on_menu_event`, on the main
// thread, with the item's id.
//
// The tray icon is drawn by a `TrayBackend` (GTK: an application indicator; none in headless runs,
// where the tray exists only as its model). Without a tray host on the desktop the icon simply does
// not appear; the program runs on.
//
// Thread safety: `Menu` and `MenuRegistry` may be used from any thread. Backends are called on the
// main thread (through the App's window host).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dk::framework {

class App;

// A failed menu or tray operation; what() is the framework's text.
class MenuError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A keyboard shortcut: modifiers and one key, from texts such as "CmdOrCtrl+," or "cmd+q".
struct Accelerator {
  bool super = false;  // Command on macOS
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  std::string key;     // "," "Q" "F5" "Enter" ...
  bool operator==(const Accelerator&) const = default;
};
// Empty when the text is not an accelerator.
std::optional<Accelerator> parse_accelerator(std::string_view text);

class Menu;

// An RGBA image, rows top to bottom.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct MenuEntry {
  enum class Kind { Item, Check, Separator, Submenu, Predefined };
  Kind kind = Kind::Item;
  std::string id;    // items, check items and submenus
  std::string text;  // items, submenus and predefined entries
  bool enabled = true;
  bool checked = false;  // Kind::Check
  std::optional<Accelerator> accelerator;
  std::shared_ptr<Menu> submenu;  // Kind::Submenu
  std::optional<Image> icon;      // shown before the text of an item or submenu

  // An item; an accelerator text that does not parse leaves the item without one.
  static MenuEntry item(std::string id, std::string text, bool enabled = true, std::string_view accelerator = {});
  static MenuEntry separator();
  static MenuEntry sub(std::string id, std::string text, std::shared_ptr<Menu> menu);
  // One of the system's own entries (About, Hide, Copy, ...), which carry no id of ours.
  static MenuEntry predefined(std::string text, std::string_view accelerator = {});
};

class Menu {
 public:
  Menu() = default;
  explicit Menu(std::vector<MenuEntry> entries) : entries_(std::move(entries)) {}

  std::vector<MenuEntry> items() const;
  std::size_t size() const;
  void append(MenuEntry entry);
  // Throws MenuError when `position` is past the end.
  void insert(MenuEntry entry, std::size_t position);
  // Removes the entry at `position`; nothing when there is none. Answers whether one was removed.
  bool remove_at(std::size_t position);
  // Retitles the direct child item with this id; false when there is none.
  bool set_item_text(std::string_view id, const std::string& text);

 private:
  mutable std::mutex mutex_;
  std::vector<MenuEntry> entries_;
};

// The default application menu of a macOS application named `app_name`: the application submenu
// (About, Services, Hide, Quit, ...), then File, Edit, View, Window and Help.
std::shared_ptr<Menu> default_app_menu(const std::string& app_name);

// Decodes a PNG file's bytes; throws MenuError when they are not a PNG image.
Image decode_png(const std::vector<std::uint8_t>& png);
// Decodes a PNG or ICO file's bytes (of an icon file, its largest image); throws MenuError with the
// reason when they are neither.
Image decode_icon_file(const std::vector<std::uint8_t>& bytes);

struct TrayConfig {
  std::string id;
  std::optional<Image> icon;
  bool icon_is_template = false;
  std::string tooltip;
  std::optional<std::string> title;
  std::shared_ptr<Menu> menu;
  bool menu_on_left_click = true;
  bool visible = true;
  // Where the backend writes icon files; empty: its own directory.
  std::string temp_dir;
};

// What a backend does for one tray icon (main thread). The changes a backend cannot show (a title
// where the tray host has no room for one) are kept in the tray's model only.
class TrayHandle {
 public:
  virtual ~TrayHandle() = default;
  virtual void set_menu(const Menu& menu) = 0;
  virtual void set_icon(const std::optional<Image>&) {}
  virtual void set_tooltip(const std::string&) {}
  virtual void set_title(const std::optional<std::string>&) {}
  virtual void set_visible(bool) {}
  virtual void set_temp_dir(const std::string&) {}
};
class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
  // Main thread. Chosen items are reported through `choose(id)`. Throws MenuError on failure.
  virtual std::unique_ptr<TrayHandle> create(const TrayConfig& config,
                                             std::function<void(const std::string& id)> choose) = 0;
};

class TrayIcon {
 public:
  const std::string& id() const { return id_; }
  std::shared_ptr<Menu> menu() const;
  // Gives the tray a new menu in place of the old one.
  void set_menu(std::shared_ptr<Menu> menu);
  void set_icon(std::optional<Image> icon);
  void set_tooltip(std::string tooltip);
  void set_title(std::optional<std::string> title);
  void set_visible(bool visible);
  void set_temp_dir(std::string dir);
  void set_icon_as_template(bool on);
  void set_menu_on_left_click(bool on);
  // A copy of the tray's settings as they are now.
  TrayConfig config() const;

 private:
  friend class MenuRegistry;
  TrayIcon(App& app, TrayConfig config) : app_(app), id_(config.id), config_(std::move(config)) {}
  // Changes the model under the lock, then has the backend show it on the main thread.
  void change(const std::function<void(TrayConfig&)>& edit, std::function<void(TrayHandle&)> show);
  App& app_;
  std::string id_;
  TrayConfig config_;  // menu kept up to date under mutex_
  mutable std::mutex mutex_;
  std::shared_ptr<TrayHandle> handle_;
};

using MenuEventHandler = std::function<void(App& app, const std::string& id)>;

// The application's menus and trays, kept in its managed state.
class MenuRegistry {
 public:
  explicit MenuRegistry(App& app) : app_(app) {}

  // The application menu; null when the application has none (always on Linux).
  std::shared_ptr<Menu> app_menu() const;
  void set_app_menu(std::shared_ptr<Menu> menu);

  // Registers a handler of every menu event (tray and application menu alike).
  void on_menu_event(MenuEventHandler handler);
  // Hands a chosen item's id to every handler, in registration order.
  void dispatch(const std::string& id);

  // Draws trays with `backend` from now on; without one, trays exist only as their model.
  void set_tray_backend(std::shared_ptr<TrayBackend> backend);
  // Creates the tray icon (on the main thread). Throws MenuError when the id is taken or the
  // backend fails.
  std::shared_ptr<TrayIcon> create_tray(TrayConfig config);
  std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) const;
  // Takes the tray away (its icon goes from the desktop); false when there is none of that id.
  bool remove_tray(std::string_view id);

 private:
  App& app_;
  mutable std::mutex mutex_;
  std::shared_ptr<Menu> app_menu_;
  std::vector<MenuEventHandler> handlers_;
  std::shared_ptr<TrayBackend> backend_;
  std::vector<std::shared_ptr<TrayIcon>> trays_;
};

// The registry of `app`, made on first use.
MenuRegistry& menus(App& app);

}  // namespace dk::framework
