#include "plugins/windows/types.hpp"

#include <gtest/gtest.h>

namespace dk::windows {
namespace {

using framework::Json;

std::string read_window(const char* json) {
  try {
    return std::string(label_of(framework::from_json<TolmaraWindow>(Json::parse(json))));
  } catch (const framework::JsonError& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(TolmaraWindowJson, AcceptedFormsAndRefusals) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"main"})", "main"},
      {R"({"type":"main","value":null})", "main"},
      {R"({"a":[1],"type":"indicator","zzz":{"x":1},"Type":5})", "indicator"},
      {R"({"type":{"indicator":null}})", "indicator"},
      {R"(["indicator",null])", "indicator"},
      {R"({"value":null})", "error: missing field `type`"},
      {R"({})", "error: missing field `type`"},
      {R"({"Type":"main"})", "error: missing field `type`"},
      {R"({"type":"Main"})", "error: unknown variant `Main`, expected `main` or `indicator`"},
      {R"({"type":"MAIN"})", "error: unknown variant `MAIN`, expected `main` or `indicator`"},
      {R"({"type":7})", "error: invalid type: integer `7`, expected string or map"},
      {R"({"type":{"main":null,"indicator":null}})",
       "error: invalid value: map, expected map with a single key"},
      {R"({"type":{"side":null}})", "error: unknown variant `side`, expected `main` or `indicator`"},
      {R"({"type":{"main":1}})", "error: invalid type: integer `1`, expected unit"},
      {R"({"type":"main","value":0})", "error: invalid type: integer `0`, expected unit variant TolmaraWindow::Main"},
      {R"({"type":"indicator","value":"x"})",
       "error: invalid type: string \"x\", expected unit variant TolmaraWindow::Indicator"},
      {R"("main")", "error: invalid type: string \"main\", expected adjacently tagged enum TolmaraWindow"},
      {R"(true)", "error: invalid type: boolean `true`, expected adjacently tagged enum TolmaraWindow"},
      {R"(null)", "error: invalid type: null, expected adjacently tagged enum TolmaraWindow"},
      {R"(1.5)", "error: invalid type: floating point `1.5`, expected adjacently tagged enum TolmaraWindow"},
      {R"([])", "error: invalid length 0, expected adjacently tagged enum TolmaraWindow"},
      {R"(["indicator"])", "error: invalid length 1, expected adjacently tagged enum TolmaraWindow"},
      {R"(["indicator",null,3])", "error: invalid length 3, expected fewer elements in array"},
      {R"(["indicator",1,3])", "error: invalid type: integer `1`, expected unit variant TolmaraWindow::Indicator"},
      {R"([1,null])", "error: invalid type: integer `1`, expected variant identifier"},
      {R"([{"main":null},null])", "error: invalid type: map, expected variant identifier"},
      {R"(["side",null])", "error: unknown variant `side`, expected `main` or `indicator`"},
  };
  for (const auto& [json, expected] : cases) EXPECT_EQ(read_window(json), expected) << json;
}

TEST(KnownPositionJson, AcceptedFormsAndRefusals) {
  const auto read = [](const char* json) -> std::string {
    try {
      return std::to_string(static_cast<int>(framework::from_json<KnownPosition>(Json::parse(json))));
    } catch (const framework::JsonError& e) {
      return e.what();
    }
  };
  EXPECT_EQ(read(R"("left-half")"), "0");
  EXPECT_EQ(read(R"("right-half")"), "1");
  EXPECT_EQ(read(R"({"center":null})"), "2");
  EXPECT_EQ(read(R"("Center")"), "unknown variant `Center`, expected one of `left-half`, `right-half`, `center`");
  EXPECT_EQ(read("3"), "invalid type: integer `3`, expected string or map");
  EXPECT_EQ(read(R"({"center":true})"), "invalid type: boolean `true`, expected unit");
  EXPECT_EQ(read(R"({"center":null,"left-half":null})"), "invalid value: map, expected map with a single key");
}

TEST(WindowsPayloads, WrittenInDeclaredOrder) {
  EXPECT_EQ(framework::OJson(WindowStateChanged{TolmaraWindow::Main, false, false, true}).dump(),
            R"({"window":{"type":"main"},"is_maximized":false,"is_fullscreen":false,"is_minimized":true})");
  EXPECT_EQ(framework::OJson(WindowDestroyed{TolmaraWindow::Indicator}).dump(), R"({"window":{"type":"indicator"}})");
  EXPECT_EQ(framework::OJson(Navigate{"/app/x"}).dump(), R"({"path":"/app/x"})");
  EXPECT_EQ(framework::OJson(MainWindowState{true, false}).dump(),
            R"({"left_sidebar_expanded":true,"right_panel_expanded":false})");
}

}  // namespace
}  // namespace dk::windows
