#include "plugins/trayv2/trayv2.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "framework/command_table.hpp"
#include "framework/context.hpp"
#include "libs/tracing-config/log.hpp"

extern char** environ;

DK_LOG_TARGET("dorrinkale::trayv2");

namespace dk::trayv2 {

using framework::App;
using framework::Menu;
using framework::MenuEntry;
using framework::OJson;

namespace {

constexpr std::array<std::string_view, 4> kJsonNames = {"en", "zh", "tw", "ja"};
constexpr std::array<std::string_view, 4> kDebugNames = {"En", "Zh", "Tw", "Ja"};

constexpr std::array<std::string_view, 8> kMenuIds = {
    "tolmara_tray_about",   "tolmara_tray_open", "tolmara_tray_check_update", "tolmara_tray_quit",
    "tolmara_menu_settings", "tolmara_menu_about", "tolmara_menu_check_update", "tolmara_menu_website",
};

// One row per label, one column per language.
const std::array<std::array<std::string, 4>, 6>& menu_texts() {
  static const std::array<std::array<std::string, 4>, 6> kTexts = {{
      {"Open Dorrinkale", "打开岚桐(Dorrinkale)", "開啟 Dorrinkale", "Dorrinkale を開く"},
      {"Settings...", "设置...", "設定...", "設定..."},
      {"Check for Updates...", "检查更新...", "檢查更新...", "アップデートを確認..."},
      {"About Dorrinkale", "关于岚桐(Dorrinkale)", "關於 Dorrinkale", "Dorrinkale について"},
      {"Quit", "退出", "結束", "終了"},
      {"Official Website", "官方网站", "官方網站", "公式サイト"},
  }};
  return kTexts;
}

constexpr std::array<std::string_view, 4> kWebsiteSuffix = {"", "/zh", "/tw", "/ja"};

std::size_t index_of(SupportedLocale locale) { return static_cast<std::size_t>(locale); }

std::string id_of(TolmaraMenuItem item) { return std::string(menu_id(item)); }

MenuEntry entry(TolmaraMenuItem item, Label which, SupportedLocale locale, std::string_view accelerator = {}) {
  return MenuEntry::item(id_of(item), label(which, locale), true, accelerator);
}

// Shows the main window; false when that failed (the failure itself is not reported).
bool show_main(App& app) {
  auto* hooks = app.try_state<Hooks>();
  if (!hooks || !hooks->show_main) return false;
  try {
    hooks->show_main(app);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void show_then_emit(App& app, std::string_view event) {
  if (!show_main(app)) return;
  try {
    app.emit(event, nullptr);
  } catch (const std::exception&) {
    // Emitting is best effort.
  }
}

}  // namespace

std::string_view json_name(SupportedLocale locale) { return kJsonNames[index_of(locale)]; }
std::string debug_repr(SupportedLocale locale) { return std::string(kDebugNames[index_of(locale)]); }

SupportedLocale read_json(const framework::Json& value, framework::Tag<SupportedLocale>) {
  return static_cast<SupportedLocale>(
      framework::read_unit_variant(value, {kJsonNames.begin(), kJsonNames.end()}));
}

void to_json(OJson& out, SupportedLocale locale) { out = json_name(locale); }

std::string_view menu_id(TolmaraMenuItem item) { return kMenuIds[static_cast<std::size_t>(item)]; }

std::optional<TolmaraMenuItem> menu_item_from_id(std::string_view id) {
  for (std::size_t i = 0; i < kMenuIds.size(); ++i)
    if (kMenuIds[i] == id) return static_cast<TolmaraMenuItem>(i);
  return std::nullopt;
}

const std::string& label(Label which, SupportedLocale locale) {
  return menu_texts()[static_cast<std::size_t>(which)][index_of(locale)];
}

std::string website_url(SupportedLocale locale) {
  return framework::update_host() + std::string(kWebsiteSuffix[index_of(locale)]);
}

void open_with_system(const std::string& url) {
  const char* program = "xdg-open";
  std::vector<char*> argv = {const_cast<char*>(program), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  if (int rc = posix_spawnp(&pid, program, nullptr, nullptr, argv.data(), environ); rc != 0)
    throw std::runtime_error(std::strerror(rc));
  // Not waited for by the caller; reaped here so it leaves no zombie behind.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

void setup(App& app, Hooks hooks) {
  app.manage<State>();
  app.manage<Hooks>(std::move(hooks));
}

std::size_t current_locale_index(App& app) {
  const State* state = app.try_state<State>();
  if (!state) return 0;
  std::shared_lock lock(state->mutex);
  return index_of(state->locale);
}

SupportedLocale current_locale(App& app) { return static_cast<SupportedLocale>(current_locale_index(app)); }

std::shared_ptr<Menu> build_tray_menu(App&, SupportedLocale locale) {
  using I = TolmaraMenuItem;
  return std::make_shared<Menu>(std::vector<MenuEntry>{
      entry(I::TrayOpen, Label::Open, locale),
      MenuEntry::separator(),
      entry(I::MenuSettings, Label::Settings, locale, "CmdOrCtrl+,"),
      entry(I::TrayCheckUpdate, Label::Check, locale),
      MenuEntry::separator(),
      entry(I::TrayAbout, Label::About, locale),
      entry(I::TrayQuit, Label::Quit, locale, "cmd+q"),
  });
}

std::shared_ptr<framework::TrayIcon> create_tray(App& app) {
  const SupportedLocale locale = current_locale(app);
  framework::TrayConfig config;
  config.id = std::string(kTrayId);
  config.menu = build_tray_menu(app, locale);
  framework::Image image = framework::decode_png(tray_icon_png());
  if (image.width > 0 && image.rgba.size() == static_cast<std::size_t>(image.width) * image.height * 4)
    config.icon = std::move(image);
  config.icon_is_template = true;
  config.tooltip = "Dorrinkale";
  config.menu_on_left_click = true;
  auto tray = framework::menus(app).create_tray(std::move(config));
  framework::menus(app).on_menu_event(forward_menu_event);
  return tray;
}

void edit_app_menu(App& app) {
  const SupportedLocale locale = current_locale(app);
  auto menu = framework::menus(app).app_menu();
  if (!menu) return;
  using I = TolmaraMenuItem;
  auto top = menu->items();
  if (!top.empty() && top.front().kind == MenuEntry::Kind::Submenu && top.front().submenu) {
    Menu& first = *top.front().submenu;
    first.remove_at(0);
    first.insert(entry(I::MenuAbout, Label::About, locale), 0);
    first.insert(entry(I::MenuCheckUpdate, Label::Check, locale), 1);
    first.insert(MenuEntry::separator(), 2);
    first.insert(entry(I::MenuSettings, Label::Settings, locale, "CmdOrCtrl+,"), 3);
  }
  if (top.size() >= 2) menu->remove_at(1);
  top = menu->items();
  if (!top.empty() && top.back().kind == MenuEntry::Kind::Submenu && top.back().submenu) {
    top.back().submenu->append(MenuEntry::separator());
    top.back().submenu->append(entry(I::MenuWebsite, Label::Website, locale));
  }
}

void set_locale(App& app, SupportedLocale locale) {
  std::printf("[trayv2] set_locale called with locale: %s\n", debug_repr(locale).c_str());
  std::fflush(stdout);
  {
    State& state = app.state<State>();
    std::unique_lock lock(state.mutex);
    state.locale = locale;
  }
  if (auto tray = framework::menus(app).tray_by_id(kTrayId)) tray->set_menu(build_tray_menu(app, locale));

  auto menu = framework::menus(app).app_menu();
  if (!menu) return;
  using I = TolmaraMenuItem;
  const std::pair<I, Label> retitled[] = {{I::MenuSettings, Label::Settings},
                                          {I::MenuAbout, Label::About},
                                          {I::MenuCheckUpdate, Label::Check},
                                          {I::MenuWebsite, Label::Website}};
  for (const MenuEntry& top : menu->items()) {
    if (top.kind != MenuEntry::Kind::Submenu || !top.submenu) continue;
    for (const auto& [item, which] : retitled) top.submenu->set_item_text(menu_id(item), label(which, locale));
  }
}

void forward_menu_event(App& app, const std::string& id) { handle_menu_event(app, id); }

void handle_menu_event(App& app, const std::string& id) {
  auto item = menu_item_from_id(id);
  if (!item) return;  // not one of ours
  using I = TolmaraMenuItem;
  switch (*item) {
    case I::TrayOpen:
      show_main(app);
      break;
    case I::TrayCheckUpdate:
    case I::MenuCheckUpdate:
      show_then_emit(app, "menu:check-update");
      break;
    case I::TrayQuit:
      app.exit(0);
    case I::MenuSettings:
      show_then_emit(app, "menu:open-settings");
      break;
    case I::TrayAbout:
    case I::MenuAbout:
      show_then_emit(app, "menu:show-about");
      break;
    case I::MenuWebsite: {
      const std::string url = website_url(current_locale(app));
      auto* hooks = app.try_state<Hooks>();
      try {
        if (hooks && hooks->open_url) hooks->open_url(url);
      } catch (const std::exception&) {
        // Opening the website is best effort.
      }
      break;
    }
  }
}

namespace {

using framework::CommandSpec;
using framework::Dispatch;
using framework::Invocation;
using framework::Reply;

// Every command changes or reads menu state only and answers at once.
const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      {.name = "ping",
       .doc = " 测试命令",
       .returns = "string",
       .dispatch = Dispatch::Inline,
       .handler = [](Invocation&) -> Reply { return "trayv2 pong"; }},
      {.name = "set_locale",
       .params = {{"locale", "SupportedLocale"}},
       .doc = " 设置语言并更新菜单",
       .dispatch = Dispatch::Inline,
       .handler = [](Invocation& inv) -> Reply {
         const auto locale = inv.args().get<SupportedLocale>("locale");
         try {
           set_locale(inv.app(), locale);
         } catch (const framework::MenuError& e) {
           return Reply::error(e.what());
         }
         return nullptr;
       }},
      {.name = "get_locale",
       .doc = " 获取当前语言",
       .returns = "SupportedLocale",
       .dispatch = Dispatch::Inline,
       .handler = [](Invocation& inv) -> Reply { return OJson(current_locale(inv.app())); }},
  };
  return table;
}

}  // namespace

framework::Plugin init(Hooks hooks) {
  return framework::Plugin("trayv2")
      .setup([hooks = std::move(hooks)](App& app) { setup(app, hooks); })
      .commands(commands());
}

OJson make_bindings_builder() {
  std::vector<framework::Member> variants;
  for (auto name : kJsonNames) variants.push_back({name.data(), "", ""});
  return framework::Bindings("trayv2", commands())
      .type(framework::variant_type("SupportedLocale", " 支持的语言类型", variants))
      .build();
}

}  // namespace dk::trayv2
