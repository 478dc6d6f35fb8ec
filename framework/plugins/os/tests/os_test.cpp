// The os commands through the application with the program's own permission lists, and the locale
// as the environment names it.
#include <gtest/gtest.h>

#include <map>

#include "framework/acl.hpp"
#include "framework/app.hpp"
#include "framework/plugins/os/os.hpp"
#include "framework/webview.hpp"
#include "libs/utils/system_info.hpp"

namespace dk::framework::os {
namespace {

std::string text_of(const Reply& r) { return r.is_ok() ? r.json().dump() : "<" + r.error_text() + ">"; }

TEST(OsCommands, AnswerWhatThePageReadsSynchronously) {
  auto app = AppBuilder().plugin(init()).build();
  const auto globals = webview::default_os_info();
  for (const char* key : {"platform", "version", "os_type", "family", "arch", "exe_extension"})
    EXPECT_EQ(text_of(app->invoke_sync(InvokeRequest::of(std::string("plugin:os|") + key))), globals.at(key).dump())
        << key;
  EXPECT_EQ(globals.at("platform"), "macos");
  EXPECT_EQ(globals.at("os_type"), "macos");
  const Reply locale = app->invoke_sync(InvokeRequest::of("plugin:os|locale"));
  ASSERT_TRUE(locale.is_ok()) << locale.error_text();
  EXPECT_TRUE(locale.json().is_string() || locale.json().is_null());
  // The pages are not granted the host name.
  EXPECT_EQ(text_of(app->invoke_sync(InvokeRequest::of("plugin:os|hostname"))),
            "<Command plugin:os|hostname not allowed by ACL>");
}

TEST(OsCommands, HostNameWhereGranted) {
  CommandAuthority authority = CommandAuthority::builtin();
  authority.allowed_commands["plugin:os|hostname"] = {CommandGrant{std::nullopt, {"*"}, {}, ""}};
  auto app = AppBuilder().authority(authority).plugin(init()).build();
  const Reply answer = app->invoke_sync(InvokeRequest::of("plugin:os|hostname"));
  ASSERT_TRUE(answer.is_ok()) << answer.error_text();
  EXPECT_EQ(answer.json(), utils::host_name());
  EXPECT_NE(answer.json(), "");
}

TEST(OsLocale, FromTheEnvironment) {
  using Env = std::map<std::string, std::string>;
  const struct {
    Env env;
    std::optional<std::string> tag;
  } cases[] = {
      {{{"LANG", "zh_CN.UTF-8"}}, "zh-CN"},
      {{{"LANGUAGE", "ja_JP:en"}, {"LANG", "de_DE.UTF-8"}}, "ja-JP"},
      {{{"LC_ALL", "fr_FR@euro"}, {"LANG", "de_DE"}}, "fr-FR"},
      {{{"LANG", "C.UTF-8"}}, std::nullopt},
      {{{"LC_ALL", "POSIX"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = locale([&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(got, c.tag) << (c.env.empty() ? "" : c.env.begin()->second);
  }
}

}  // namespace
}  // namespace dk::framework::os
