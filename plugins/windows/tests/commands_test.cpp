#include "plugins/windows/tests/fixture.hpp"

namespace dk::windows {
namespace {

namespace fs = std::filesystem;
using framework::Json;
using testing::WindowsApp;

std::string answer(const framework::Reply& reply) {
  if (!reply.is_ok()) return "error: " + reply.error_text();
  return reply.json().dump();
}

TEST_F(WindowsApp, RefusedArgumentsNameTheFirstBadKey) {
  const std::tuple<const char*, Json, const char*> cases[] = {
      {"window_show", Json::object(),
       "invalid args `window` for command `window_show`: command window_show missing required key window"},
      {"window_show", {{"window", "main"}},
       "invalid args `window` for command `window_show`: invalid type: string \"main\", expected adjacently "
       "tagged enum TolmaraWindow"},
      {"window_show", {{"window", {{"type", "main"}}}, {"query", 5}},
       "invalid args `query` for command `window_show`: invalid type: integer `5`, expected a string"},
      {"window_set_dock_visibility", {{"window", {{"type", "dock"}}}, {"visible", true}},
       "invalid args `window` for command `window_set_dock_visibility`: unknown variant `dock`, expected `main` or "
       "`indicator`"},
      {"window_set_floating", {{"window", {{"type", "main"}}}, {"v", "true"}},
       "invalid args `v` for command `window_set_floating`: invalid type: string \"true\", expected a boolean"},
      {"window_position", {{"window", {{"type", "main"}}}},
       "invalid args `pos` for command `window_position`: command window_position missing required key pos"},
      {"window_position", {{"window", 1}, {"pos", 2}},
       "invalid args `window` for command `window_position`: invalid type: integer `1`, expected adjacently "
       "tagged enum TolmaraWindow"},
      {"window_navigate", {{"window", {{"type", "main"}}}, {"path", nullptr}},
       "invalid args `path` for command `window_navigate`: invalid type: null, expected a string"},
  };
  for (const auto& [cmd, args, expected] : cases) EXPECT_EQ(answer(call(cmd, args)), std::string("error: ") + expected) << cmd;
  EXPECT_FALSE(window("main"));  // nothing was shown

  framework::InvokeRequest bytes = framework::InvokeRequest::of("plugin:windows|window_hide");
  bytes.bytes = std::vector<std::uint8_t>{1, 2};
  EXPECT_EQ(answer(app_->invoke_sync(bytes)),
            "error: invalid args `window` for command `window_hide`: command window_hide expected a value for key "
            "window but the IPC call used a bytes payload");
}

TEST_F(WindowsApp, EveryCommandAnswersForAnAbsentWindow) {
  const std::tuple<const char*, Json, const char*> cases[] = {
      {"window_hide", {}, "null"},
      {"window_destroy", {}, "null"},
      {"window_position", {{"pos", "left-half"}}, "null"},
      {"window_resize_default", {}, "null"},
      {"window_get_floating", {}, "false"},
      {"window_set_floating", {{"v", true}}, "null"},
      {"window_navigate", {{"path", "/app/new"}}, "null"},
      {"window_emit_navigate", {{"path", "/app/new"}}, "null"},
      {"window_is_visible", {}, "false"},
      {"window_minimize", {}, "null"},
      {"window_maximize", {}, "null"},
      {"window_unmaximize", {}, "null"},
      {"window_close", {}, "null"},
      {"window_is_maximized", {}, "false"},
      {"window_restore_state", {}, "null"},
      {"window_save_state", {}, "null"},
      {"window_set_dock_visibility", {{"visible", false}}, "null"},
  };
  for (const auto& [cmd, extra, expected] : cases) {
    Json args = extra.is_null() ? Json::object() : extra;
    args["window"] = win("indicator");
    EXPECT_EQ(answer(call(cmd, args)), expected) << cmd;
  }
  EXPECT_FALSE(window("indicator"));
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(platform_->activation_policy(), framework::ActivationPolicy::Accessory);
  EXPECT_EQ(answer(call("window_set_dock_visibility", {{"window", win("main")}, {"visible", true}})), "null");
  settle();
  EXPECT_EQ(platform_->activation_policy(), framework::ActivationPolicy::Regular);
}

TEST_F(WindowsApp, CommandsActOnExistingWindows) {
  EXPECT_EQ(answer(call("window_show", {{"window", win("main")}, {"query", nullptr}})), "null");
  EXPECT_EQ(snapshot("main").url, "dorrinkale://localhost/app/new");
  EXPECT_EQ(answer(call("window_is_visible", {{"window", win("main")}})), "true");
  EXPECT_EQ(answer(call("window_maximize", {{"window", {{"type", {{"main", nullptr}}}}}})), "null");
  EXPECT_EQ(answer(call("window_is_maximized", {{"window", Json::array({"main", nullptr})}})), "true");
  EXPECT_EQ(answer(call("window_unmaximize", {{"window", win("main")}})), "null");
  EXPECT_EQ(answer(call("window_position", {{"window", win("main")}, {"pos", {{"left-half", nullptr}}}})), "null");
  EXPECT_EQ(snapshot("main").position, (framework::PhysicalPosition{0, 200}));
  window("main")->set_size({1300, 800});
  EXPECT_EQ(answer(call("window_resize_default", {{"window", win("main")}})), "null");
  EXPECT_EQ(snapshot("main").size, (framework::PhysicalSize{2200, 1400}));
  EXPECT_EQ(answer(call("window_minimize", {{"window", win("main")}})), "null");
  EXPECT_TRUE(snapshot("main").minimized);
  EXPECT_EQ(answer(call("window_close", {{"window", win("main")}})), "null");
  settle();
  EXPECT_TRUE(window("main"));  // hidden, not closed
  EXPECT_EQ(answer(call("window_is_visible", {{"window", win("main")}})), "false");
  EXPECT_EQ(answer(call("window_hide", {{"window", win("main")}})), "null");
  EXPECT_EQ(answer(call("window_destroy", {{"window", win("main")}})), "null");
  settle();
  EXPECT_FALSE(window("main"));
}

// Without the window layer every command that needs a window answers the layer's own text.
TEST(WindowsPlugin, WithoutAWindowLayerCommandsAnswerItsText) {
  const fs::path root = fs::temp_directory_path() / ("dk-windows-headless-" + std::to_string(::getpid()));
  auto app = framework::AppBuilder()
                 .plugin(init())
                 .paths(framework::BaseDirs::under(root, "zid.avedozidiri"))
                 .build();
  const std::tuple<const char*, Json, const char*> cases[] = {
      {"window_show", {}, "error: no window layer in this application"},
      {"window_hide", {}, "error: no window layer in this application"},
      {"window_position", {{"pos", "center"}}, "error: no window layer in this application"},
      {"window_set_floating", {{"v", true}}, "error: no window layer in this application"},
      {"window_is_visible", {}, "error: no window layer in this application"},
      {"window_maximize", {}, "error: no window layer in this application"},
      {"window_is_maximized", {}, "error: no window layer in this application"},
      {"window_set_dock_visibility", {{"visible", true}}, "error: no window layer in this application"},
      {"window_get_floating", {}, "false"},
      {"window_save_state", {}, "null"},  // a save only warns
  };
  for (const auto& [cmd, extra, expected] : cases) {
    Json args = extra.is_null() ? Json::object() : extra;
    args["window"] = {{"type", "main"}};
    EXPECT_EQ(answer(app->invoke_sync(framework::InvokeRequest::of(std::string("plugin:windows|") + cmd, args))),
              expected)
        << cmd;
  }
  fs::remove_all(root);
}

TEST(WindowsPlugin, RegistersEighteenCommandsAndFourEvents) {
  const framework::Plugin plugin = init();
  EXPECT_EQ(plugin.name(), "windows");
  const framework::OJson description = make_bindings_builder();
  const auto& list = description["commands"];
  ASSERT_EQ(list.size(), 18u);
  ASSERT_EQ(plugin.commands().size(), 18u);
  const char* order[] = {"window_show", "window_hide", "window_destroy", "window_position",
                         "window_resize_default", "window_get_floating", "window_set_floating",
                         "window_navigate", "window_emit_navigate", "window_is_visible", "window_minimize",
                         "window_maximize", "window_unmaximize", "window_close", "window_is_maximized",
                         "window_restore_state", "window_save_state", "window_set_dock_visibility"};
  for (std::size_t i = 0; i < 18; ++i) {
    EXPECT_EQ(list[i]["name"], order[i]);
    EXPECT_TRUE(plugin.commands().count(order[i])) << order[i];
    EXPECT_EQ(list[i]["params"][0]["name"], "window");
  }
  EXPECT_EQ(list[0]["params"][1], (framework::OJson{{"name", "query"}, {"type", "string | null"}}));
  EXPECT_EQ(list[14]["returns"], "boolean");
  EXPECT_FALSE(plugin.commands().count("window_toggle"));
  EXPECT_EQ(plugin.events(),
            (std::vector<std::string>{"navigate", "window-destroyed", "main-window-state", "window-state-changed"}));
  EXPECT_EQ(description["events"].dump(),
            R"([{"name":"navigate","key":"navigate","payload":"Navigate"},)"
            R"({"name":"window-destroyed","key":"windowDestroyed","payload":"WindowDestroyed"},)"
            R"({"name":"main-window-state","key":"mainWindowState","payload":"MainWindowState"},)"
            R"({"name":"window-state-changed","key":"windowStateChanged","payload":"WindowStateChanged"}])");
  EXPECT_EQ(description["types"].size(), 6u);
  EXPECT_EQ(description["types"][0].dump(),
            R"({"name":"TolmaraWindow","variants":[{"name":"main","type":""},{"name":"indicator","type":""}]})");
}

}  // namespace
}  // namespace dk::windows
