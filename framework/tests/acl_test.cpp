#include <gtest/gtest.h>

#include <atomic>

#include "framework/acl.hpp"
#include "framework/app.hpp"
#include "framework/context.hpp"
#include "framework/testing/sample_plugin.hpp"

using namespace dk::framework;

TEST(CommandAuthority, ResolvedCounts) {
  const auto& a = CommandAuthority::builtin();
  // The lists of the permission declaration plus the program's credential store (three commands).
  EXPECT_EQ(a.manifests.size(), 34u);
  EXPECT_EQ(a.allowed_commands.size(), 228u);
  EXPECT_EQ(a.grant_count(), 269u);
  EXPECT_EQ(a.command_scopes.size(), 13u);
  EXPECT_TRUE(a.denied_commands.empty());
  for (const auto& [name, grants] : a.allowed_commands) {
    ASSERT_FALSE(grants.empty()) << name;
    for (const auto& g : grants) {
      EXPECT_EQ(g.windows, std::vector<std::string>{"*"}) << name;
      EXPECT_TRUE(g.webviews.empty() && g.remote.empty()) << name;
    }
  }
  // Scope 9 is shared by the three writing commands of the file plugin; scope 7 holds the 50
  // asset-protocol patterns in order.
  for (const char* c : {"plugin:fs|open", "plugin:fs|write", "plugin:fs|write_file"}) {
    ASSERT_EQ(a.allowed_commands.at(c).size(), 1u) << c;
    EXPECT_EQ(a.allowed_commands.at(c)[0].scope_id, 9u);
  }
  ASSERT_EQ(a.command_scopes.at(7).allow.size(), 50u);
  EXPECT_EQ(a.command_scopes.at(7).allow.front(), Json({{"path", "$AUDIO/*"}}));
  EXPECT_EQ(a.command_scopes.at(7).allow.back(), Json({{"path", "$APPLOG/**"}}));
  EXPECT_EQ(a.command_scopes.at(1).allow, std::vector<Json>{Json({{"url", "https://**"}})});
  ASSERT_EQ(a.global_scopes.at("fs").allow.size(), 15u);
  EXPECT_EQ(a.global_scopes.at("fs").allow[4], Json({{"path", "$APPLOG"}}));
  EXPECT_EQ(a.global_scopes.at("fs").allow[5], Json({{"path", "$APPCONFIG"}}));
  EXPECT_EQ(a.global_scopes.at("fs").allow[6], Json({{"path", "$APPCONFIG/**"}}));
  EXPECT_EQ(a.global_scopes.at("opener").allow.size(), 4u);
  // Default set plus a scoped grant: two grants; scoped only: one.
  EXPECT_EQ(a.allowed_commands.at("plugin:opener|open_url").size(), 2u);
  EXPECT_EQ(a.allowed_commands.at("plugin:opener|open_path").size(), 1u);
  // Items to reveal are held to the asset-protocol patterns (scope 13), not to "**": a page may
  // not learn whether any path on the machine exists.
  const auto& reveal = a.allowed_commands.at("plugin:opener|reveal_item_in_dir");
  ASSERT_EQ(reveal.size(), 2u);
  EXPECT_EQ(reveal[1].scope_id, 13u);
  EXPECT_EQ(a.command_scopes.at(13).allow, a.command_scopes.at(7).allow);
  EXPECT_EQ(builtin_context().asset_protocol_scope.size(), 50u);
}

TEST(CommandAuthority, OwnPluginsGrantTheirDefaultSetsOnly) {
  const auto& a = CommandAuthority::builtin();
  for (const char* granted : {"plugin:keyhook|stop_listen", "plugin:helloworld|ping", "plugin:listener|load_model",
                              "plugin:permissions|is_macos", "plugin:windows|window_set_dock_visibility",
                              "plugin:event|emit_to", "plugin:app|tauri_version", "plugin:shell|open",
                              "plugin:credentials|get", "plugin:credentials|set", "plugin:credentials|delete"})
    EXPECT_TRUE(a.allowed_commands.count(granted)) << granted;
  for (const char* refused : {"plugin:keyhook|is_listening", "plugin:misc|is_online", "plugin:misc|get_user_location",
                              "plugin:misc|get_wav_duration", "plugin:misc|get_long_os_version",
                              "plugin:misc|get_cpu_arch", "plugin:shell|execute", "plugin:window|create",
                              "plugin:os|hostname"})
    EXPECT_FALSE(a.allowed_commands.count(refused)) << refused;
  EXPECT_EQ(a.manifests.at("helloworld").default_set.permissions, std::vector<std::string>{"allow-ping"});
  EXPECT_EQ(a.manifests.at("listener").permissions.at("deny-start-session").commands_deny,
            std::vector<std::string>{"start_session"});
}

namespace {

// A plugin that counts every call that reaches it.
Plugin counting(const std::string& name, std::vector<std::string> commands, std::atomic<int>& calls) {
  Plugin p(name);
  for (auto& c : commands) p.cmd_inline(c, [&calls](Invocation&) -> Reply {
    ++calls;
    return "ran";
  });
  return p;
}

}  // namespace

TEST(Admission, RefusalTable) {
  std::atomic<int> calls = 0;
  // keyhook registers only start_listen and the never-granted is_listening; stop_listen is granted
  // but not handled.
  auto app = AppBuilder()
                 .plugin(dk::framework::testing::sample_plugin())
                 .plugin(counting("keyhook", {"start_listen", "is_listening"}, calls))
                 .plugin(counting("misc", {"is_online"}, calls))
                 .build();
  struct Case {
    std::string cmd, window, origin, expected_error;  // empty error: admitted, answers "pong"/"ran"
  } cases[] = {
      {"plugin:helloworld|ping", "main", "", ""},
      {"plugin:helloworld|ping", "indicator", "", ""},
      {"plugin:helloworld|ping", "main", "dorrinkale://localhost", ""},
      {"plugin:keyhook|start_listen", "indicator", "", ""},
      {"plugin:keyhook|is_listening", "main", "", "Command plugin:keyhook|is_listening not allowed by ACL"},
      {"plugin:misc|is_online", "main", "", "Command plugin:misc|is_online not allowed by ACL"},
      {"plugin:helloworld|other", "main", "", "Command plugin:helloworld|other not allowed by ACL"},
      {"plugin:helloworld", "main", "", "Command plugin:helloworld not allowed by ACL"},
      {"plugin:keyhook|stop_listen", "main", "", "Command stop_listen not found"},
      // A plugin that is not registered answers as a command its plugin does not handle.
      {"plugin:os|arch", "main", "", "Command arch not found"},
      {"helloworld|ping", "main", "", "Command helloworld|ping not found"},
      {"get_state", "main", "", "Command get_state not found"},
      // Only the application's own scheme is local.
      {"plugin:helloworld|ping", "main", "https://evil.example", "Command plugin:helloworld|ping not allowed by ACL"},
      {"plugin:helloworld|ping", "main", "http://localhost:1420", "Command plugin:helloworld|ping not allowed by ACL"},
      {"plugin:helloworld|ping", "main", "dorrinkale://localhost.evil.example",
       "Command plugin:helloworld|ping not allowed by ACL"},
      {"plugin:keyhook|start_listen", "main", "https://evil.example",
       "Command plugin:keyhook|start_listen not allowed by ACL"},
  };
  for (const auto& c : cases) {
    auto req = InvokeRequest::of(c.cmd, Json::object(), c.window);
    req.origin = c.origin;
    int before = calls;
    Reply r = app->invoke_sync(req);
    if (c.expected_error.empty()) {
      EXPECT_TRUE(r.is_ok()) << c.cmd << " " << (r.is_ok() ? "" : r.error_text());
    } else {
      ASSERT_FALSE(r.is_ok()) << c.cmd << " from " << c.origin;
      EXPECT_EQ(r.error_text(), c.expected_error);
      EXPECT_EQ(calls, before) << "plugin code ran for a refused " << c.cmd;
    }
  }
}

TEST(Admission, LocalOriginAndLabelPatterns) {
  EXPECT_TRUE(is_local_origin("dorrinkale://localhost"));
  EXPECT_TRUE(is_local_origin("dorrinkale://localhost/app/new?record=true"));
  for (const char* remote : {"https://localhost", "dorrinkale://evil", "dorrinkale://localhost:8080",
                             "dorrinkale://user@localhost", "about:blank", "", "dorrinkale:localhost"})
    EXPECT_FALSE(is_local_origin(remote)) << remote;
  EXPECT_TRUE(label_matches("*", "indicator"));
  EXPECT_TRUE(label_matches("ma?n", "main"));
  EXPECT_TRUE(label_matches("m*n*", "main"));
  EXPECT_FALSE(label_matches("main", "main2"));
  EXPECT_FALSE(label_matches("", "main"));
}

TEST(Admission, BrokenDeclarationsAreRejected) {
  auto decl = Json::parse(CommandAuthority::builtin_declaration());
  decl["capability"]["permissions"].push_back("helloworld:allow-nothing");
  EXPECT_THROW(CommandAuthority::from_json(decl), JsonError);
  decl = Json::parse(CommandAuthority::builtin_declaration());
  decl["capability"]["permissions"].push_back("nosuchplugin:default");
  EXPECT_THROW(CommandAuthority::from_json(decl), JsonError);
}

TEST(Context, BuiltInValues) {
  const auto& c = builtin_context();
  EXPECT_EQ(c.product_name, "Dorrinkale");
  EXPECT_EQ(c.version, "1.4.4");
  EXPECT_EQ(c.identifier, "zid.avedozidiri");
  EXPECT_EQ(c.package.description.size(), 215u);
  EXPECT_EQ(c.plugin_settings["deep-link"], Json::parse(R"({"desktop": {"schemes": ["zoverurevar"]}})"));
  const auto& endpoint = c.plugin_settings["updater"]["endpoints"][0].get_ref<const std::string&>();
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with(
      "/api/updates/latest?target={{target}}&arch={{arch}}&current_version={{current_version}}"));
  EXPECT_EQ(c.default_window_icon.size(), 4096u);
}
