// The trayv2 plugin: the tray icon with its seven-entry menu, the program's entries in the application
// menu, their labels in four languages, and what a chosen entry does.
//
// The menu language lives in the plugin's state behind a reader-writer lock; it is "en" at every
// start and changes only through `set_locale`. Menu events arrive on the main thread; the commands
// may run on any thread (tray changes are carried out on the main thread by the framework).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/json.hpp"
#include "framework/menu.hpp"
#include "framework/plugin.hpp"

namespace dk::trayv2 {

// The menu language; its value indexes the label table.
enum class SupportedLocale : std::uint8_t { En = 0, Zh = 1, Tw = 2, Ja = 3 };

std::string_view json_name(SupportedLocale locale);  // "en", "zh", "tw", "ja"
std::string debug_repr(SupportedLocale locale);       // "En", "Zh", "Tw", "Ja"
SupportedLocale read_json(const framework::Json& value, framework::Tag<SupportedLocale>);
void to_json(framework::OJson& out, SupportedLocale locale);

// The program's own menu entries, known by their menu ids.
enum class TolmaraMenuItem {
  TrayAbout, TrayOpen, TrayCheckUpdate, TrayQuit, MenuSettings, MenuAbout, MenuCheckUpdate, MenuWebsite,
};
std::string_view menu_id(TolmaraMenuItem item);
std::optional<TolmaraMenuItem> menu_item_from_id(std::string_view id);

enum class Label { Open, Settings, Check, About, Quit, Website };
// The label of an entry in a language.
const std::string& label(Label which, SupportedLocale locale);

inline constexpr std::string_view kTrayId = "zoverurevar-tray";

// The plugin's managed state.
struct State {
  mutable std::shared_mutex mutex;
  SupportedLocale locale = SupportedLocale::En;
};

// What the menu actions reach outside the plugin.
struct Hooks {
  // Shows and focuses the main window, creating it when needed; throws on failure.
  std::function<void(framework::App&)> show_main;
  // Hands an address to the system's URL opener without waiting for it; throws on failure.
  std::function<void(const std::string& url)> open_url;
};

// Starts the desktop's URL opener (xdg-open) with the address as its one argument.
void open_with_system(const std::string& url);

// The plugin "trayv2": `ping`, `set_locale`, `get_locale`; its setup puts `State` in place.
framework::Plugin init(Hooks hooks);
void setup(framework::App& app, Hooks hooks);

// The current language's index; 0 ("en") when the plugin state does not exist.
std::size_t current_locale_index(framework::App& app);
SupportedLocale current_locale(framework::App& app);

std::shared_ptr<framework::Menu> build_tray_menu(framework::App& app, SupportedLocale locale);
// Builds the tray icon (start-up). Throws on any failure but an unusable decoded image.
std::shared_ptr<framework::TrayIcon> create_tray(framework::App& app);
// Puts the program's entries into the application menu, when the application has one.
void edit_app_menu(framework::App& app);
// Stores `locale`, rebuilds the tray menu and retitles the application menu's entries. Throws
// framework::MenuError when the tray menu cannot be rebuilt.
void set_locale(framework::App& app, SupportedLocale locale);

void forward_menu_event(framework::App& app, const std::string& id);
void handle_menu_event(framework::App& app, const std::string& id);

// The maker's website in a language ("" for en, "/zh", "/tw", "/ja" appended).
std::string website_url(SupportedLocale locale);

// The tray image: a 256 x 256 single-colour RGBA PNG.
const std::vector<std::uint8_t>& tray_icon_png();

// The typed description of the commands and types, from which the interface's bindings are made.
framework::OJson make_bindings_builder();

}  // namespace dk::trayv2
