#include <gtest/gtest.h>

#include <mutex>

#include "framework/app.hpp"
#include "framework/context.hpp"
#include "framework/menu.hpp"
#include "plugins/trayv2/trayv2.hpp"

using namespace dk;
using framework::App;
using framework::Json;
using framework::MenuEntry;
using trayv2::SupportedLocale;

namespace {

// Draws nothing; remembers every menu the tray was given.
class RecordingTray : public framework::TrayBackend {
 public:
  struct Handle : framework::TrayHandle {
    explicit Handle(RecordingTray& o) : owner(o) {}
    void set_menu(const framework::Menu& menu) override { owner.installed.push_back(menu.items()); }
    RecordingTray& owner;
  };
  std::unique_ptr<framework::TrayHandle> create(const framework::TrayConfig& c,
                                                std::function<void(const std::string&)> ch) override {
    config = c;
    choose = std::move(ch);
    return std::make_unique<Handle>(*this);
  }
  framework::TrayConfig config;
  std::function<void(const std::string&)> choose;
  std::vector<std::vector<MenuEntry>> installed;
};

class Trayv2 : public ::testing::Test {
 protected:
  void SetUp() override {
    trayv2::Hooks hooks;
    hooks.show_main = [this](App&) {
      std::lock_guard lock(mutex_);
      actions_.push_back("show");
      if (show_fails_) throw std::runtime_error("no window");
    };
    hooks.open_url = [this](const std::string& url) {
      std::lock_guard lock(mutex_);
      actions_.push_back("open " + url);
    };
    app_ = framework::AppBuilder().plugin(trayv2::init(hooks)).build();
    for (const char* name : {"menu:open-settings", "menu:check-update", "menu:show-about"}) {
      app_->listen(name, [this](const framework::Event& e) {
        std::lock_guard lock(mutex_);
        actions_.push_back("emit " + e.name + " " + e.payload);
      });
    }
    framework::menus(*app_).set_tray_backend(backend_);
  }

  framework::Reply call(const std::string& cmd, Json args = Json::object()) {
    return app_->invoke_sync(framework::InvokeRequest::of("plugin:trayv2|" + cmd, std::move(args)));
  }
  std::vector<std::string> actions() {
    std::lock_guard lock(mutex_);
    return std::exchange(actions_, {});
  }
  static std::vector<std::string> texts(const std::vector<MenuEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.kind == MenuEntry::Kind::Separator ? "---" : e.text);
    return out;
  }

  std::shared_ptr<RecordingTray> backend_ = std::make_shared<RecordingTray>();
  std::shared_ptr<App> app_;
  std::mutex mutex_;
  std::vector<std::string> actions_;
  bool show_fails_ = false;
};

TEST_F(Trayv2, TrayMenuInEveryLanguage) {
  const std::pair<SupportedLocale, std::vector<std::string>> expected[] = {
      {SupportedLocale::En, {"Open Dorrinkale", "---", "Settings...", "Check for Updates...", "---", "About Dorrinkale", "Quit"}},
      {SupportedLocale::Zh, {"打开岚桐(Dorrinkale)", "---", "设置...", "检查更新...", "---", "关于岚桐(Dorrinkale)", "退出"}},
      {SupportedLocale::Tw, {"開啟 Dorrinkale", "---", "設定...", "檢查更新...", "---", "關於 Dorrinkale", "結束"}},
      {SupportedLocale::Ja, {"Dorrinkale を開く", "---", "設定...", "アップデートを確認...", "---", "Dorrinkale について", "終了"}},
  };
  for (const auto& [locale, labels] : expected) {
    auto items = trayv2::build_tray_menu(*app_, locale)->items();
    EXPECT_EQ(texts(items), labels);
  }
  auto items = trayv2::build_tray_menu(*app_, SupportedLocale::En)->items();
  std::vector<std::string> ids;
  for (const auto& e : items) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"tolmara_tray_open", "", "tolmara_menu_settings", "tolmara_tray_check_update",
                                           "", "tolmara_tray_about", "tolmara_tray_quit"}));
  EXPECT_EQ(items[2].accelerator, (framework::Accelerator{false, true, false, false, ","}));
  EXPECT_EQ(items[6].accelerator, (framework::Accelerator{true, false, false, false, "Q"}));
  for (const auto& e : items) EXPECT_TRUE(e.enabled);
  EXPECT_EQ(trayv2::label(trayv2::Label::Website, SupportedLocale::Ja), "公式サイト");
}

TEST_F(Trayv2, TrayIsCreatedInTheCurrentLanguage) {
  auto tray = trayv2::create_tray(*app_);
  EXPECT_EQ(tray->id(), "zoverurevar-tray");
  EXPECT_EQ(backend_->config.tooltip, "Dorrinkale");
  EXPECT_TRUE(backend_->config.icon_is_template);
  ASSERT_TRUE(backend_->config.icon);
  EXPECT_EQ(backend_->config.icon->width, 256u);
  EXPECT_EQ(backend_->config.icon->height, 256u);
  EXPECT_EQ(texts(tray->menu()->items())[0], "Open Dorrinkale");
}

TEST_F(Trayv2, SetLocaleRebuildsTrayAndRetitlesAppMenu) {
  framework::menus(*app_).set_app_menu(framework::default_app_menu("Dorrinkale"));
  trayv2::create_tray(*app_);
  trayv2::edit_app_menu(*app_);

  ::testing::internal::CaptureStdout();
  framework::Reply r = call("set_locale", {{"locale", "ja"}});
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.is_ok()) << r.error_text();
  EXPECT_TRUE(r.json().is_null());
  EXPECT_EQ(printed, "[trayv2] set_locale called with locale: Ja\n");
  ASSERT_FALSE(backend_->installed.empty());
  EXPECT_EQ(texts(backend_->installed.back()),
            (std::vector<std::string>{"Dorrinkale を開く", "---", "設定...", "アップデートを確認...", "---",
                                      "Dorrinkale について", "終了"}));
  auto top = framework::menus(*app_).app_menu()->items();
  EXPECT_EQ(texts(top.front().submenu->items())[0], "Dorrinkale について");
  EXPECT_EQ(texts(top.front().submenu->items())[1], "アップデートを確認...");
  EXPECT_EQ(texts(top.front().submenu->items())[3], "設定...");
  EXPECT_EQ(texts(top.back().submenu->items()).back(), "公式サイト");
  EXPECT_EQ(call("get_locale").json(), "ja");

  // The object form of a locale is read too.
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(call("set_locale", {{"locale", {{"tw", nullptr}}}}).is_ok());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[trayv2] set_locale called with locale: Tw\n");
  EXPECT_EQ(call("get_locale").json(), "tw");
}

TEST_F(Trayv2, RefusedLocaleChangesNothing) {
  ::testing::internal::CaptureStdout();
  framework::Reply fr = call("set_locale", {{"locale", "fr"}});
  framework::Reply missing = call("set_locale");
  framework::Reply number = call("set_locale", {{"locale", 1}});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(fr.error_text(),
            "invalid args `locale` for command `set_locale`: unknown variant `fr`, expected one of `en`, `zh`, `tw`, `ja`");
  EXPECT_EQ(missing.error_text(), "invalid args `locale` for command `set_locale`: command set_locale missing required key locale");
  EXPECT_EQ(number.error_text(),
            "invalid args `locale` for command `set_locale`: invalid type: integer `1`, expected string or map");
  EXPECT_EQ(call("get_locale").json(), "en");
  EXPECT_EQ(call("ping").json(), "trayv2 pong");
}

TEST_F(Trayv2, SetLocaleWithoutTrayStillRetitlesAppMenu) {
  framework::menus(*app_).set_app_menu(framework::default_app_menu("Dorrinkale"));
  trayv2::edit_app_menu(*app_);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(call("set_locale", {{"locale", "zh"}}).json().is_null());
  ::testing::internal::GetCapturedStdout();
  auto top = framework::menus(*app_).app_menu()->items();
  EXPECT_EQ(texts(top.front().submenu->items())[0], "关于岚桐(Dorrinkale)");
}

TEST_F(Trayv2, EditsTheDefaultApplicationMenu) {
  framework::menus(*app_).set_app_menu(framework::default_app_menu("Dorrinkale"));
  trayv2::edit_app_menu(*app_);
  auto top = framework::menus(*app_).app_menu()->items();
  std::vector<std::string> names = texts(top);
  EXPECT_EQ(names, (std::vector<std::string>{"Dorrinkale", "Edit", "View", "Window", "Help"}));
  auto first = top.front().submenu->items();
  EXPECT_EQ(texts(first), (std::vector<std::string>{"About Dorrinkale", "Check for Updates...", "---", "Settings...",
                                                    "---", "Services", "---", "Hide Dorrinkale", "Hide Others",
                                                    "Show All", "---", "Quit Dorrinkale"}));
  EXPECT_EQ(first[0].id, "tolmara_menu_about");
  EXPECT_EQ(first[1].id, "tolmara_menu_check_update");
  EXPECT_EQ(first[3].id, "tolmara_menu_settings");
  EXPECT_EQ(first[3].accelerator, (framework::Accelerator{false, true, false, false, ","}));
  auto help = top.back().submenu->items();
  ASSERT_EQ(help.size(), 2u);
  EXPECT_EQ(help[0].kind, MenuEntry::Kind::Separator);
  EXPECT_EQ(help[1].id, "tolmara_menu_website");
  EXPECT_EQ(help[1].text, "Official Website");

  // Without an application menu (Linux) there is nothing to edit.
  framework::menus(*app_).set_app_menu(nullptr);
  EXPECT_NO_THROW(trayv2::edit_app_menu(*app_));
}

TEST_F(Trayv2, MenuActions) {
  const std::string host = framework::update_host();
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"tolmara_tray_open", {"show"}},
      {"tolmara_tray_check_update", {"show", "emit menu:check-update null"}},
      {"tolmara_menu_check_update", {"show", "emit menu:check-update null"}},
      {"tolmara_menu_settings", {"show", "emit menu:open-settings null"}},
      {"tolmara_tray_about", {"show", "emit menu:show-about null"}},
      {"tolmara_menu_about", {"show", "emit menu:show-about null"}},
      {"tolmara_menu_website", {"open " + host}},
      {"something_else", {}},
  };
  trayv2::create_tray(*app_);
  for (const auto& [id, expected] : cases) {
    backend_->choose(id);  // as the tray menu reports a choice
    EXPECT_EQ(actions(), expected) << id;
  }
  show_fails_ = true;
  for (const char* id : {"tolmara_menu_settings", "tolmara_tray_about", "tolmara_tray_check_update"}) {
    trayv2::handle_menu_event(*app_, id);
    EXPECT_EQ(actions(), std::vector<std::string>{"show"}) << id;
  }
}

TEST_F(Trayv2, WebsiteFollowsTheLanguage) {
  const std::string host = framework::update_host();
  ::testing::internal::CaptureStdout();
  for (const auto& [locale, suffix] : {std::pair{"tw", "/tw"}, {"zh", "/zh"}, {"ja", "/ja"}, {"en", ""}}) {
    call("set_locale", {{"locale", locale}});
    trayv2::handle_menu_event(*app_, "tolmara_menu_website");
    EXPECT_EQ(actions(), std::vector<std::string>{"open " + host + suffix});
  }
  ::testing::internal::GetCapturedStdout();
}

TEST_F(Trayv2, QuitRunsTheExitHooksAndEndsWithCodeZero) {
  app_->on_exit([] { std::fputs("exit hook ran\n", stderr); });
  trayv2::create_tray(*app_);
  EXPECT_EXIT(backend_->choose("tolmara_tray_quit"), ::testing::ExitedWithCode(0), "exit hook ran");
}

TEST(Trayv2State, LanguageIsEnglishWithoutState) {
  auto app = framework::AppBuilder().build();
  EXPECT_EQ(trayv2::current_locale_index(*app), 0u);
}

}  // namespace
