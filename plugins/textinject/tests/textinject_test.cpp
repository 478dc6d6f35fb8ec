#include "plugins/textinject/textinject.hpp"

#include "framework/app.hpp"
#include "libs/tracing-config/log.hpp"
#include "platform/linux/x11/testing/x11_testing.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

namespace dk::textinject {
namespace {

using namespace std::chrono_literals;
using framework::InvokeRequest;
using framework::Json;

TEST(LineBreaks, EachBecomesOneSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"one\ntwo", "one two"},
      {"one\r\ntwo", "one  two"},
      {"\n\r\n", "   "},
      {" kept \t as is \n", " kept \t as is  "},
      {"line\u2028sep", "line\u2028sep"},  // only the two ASCII breaks are replaced
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(replace_line_breaks(in), out);
}

TEST(TextInjectPlugin, ErrorTextsAndDescription) {
  EXPECT_EQ(Error(Error::Kind::EventSource).to_string(), "Failed to create event source");
  EXPECT_EQ(Error(Error::Kind::KeyboardEvent).to_string(), "Failed to create keyboard event");
  const framework::OJson description = make_bindings_builder();
  EXPECT_EQ(description["commands"].size(), 1u);
  EXPECT_EQ(description["commands"][0]["name"], "type_text");
  EXPECT_EQ(description["commands"][0]["params"][0]["name"], "text");
}

class TypeText : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xvfb_) GTEST_SKIP() << "Xvfb could not be started";
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
    window_ = std::make_unique<x11::testing::TextWindow>(xvfb_.display());
    ASSERT_TRUE(window_->ready());
    app_ = framework::AppBuilder().plugin(init()).build();
  }
  framework::Reply type(Json args) {
    return app_->invoke_sync(InvokeRequest::of("plugin:textinject|type_text", std::move(args)));
  }
  x11::testing::Xvfb xvfb_;
  std::unique_ptr<x11::testing::TextWindow> window_;
  std::shared_ptr<framework::App> app_;
};

TEST_F(TypeText, TypesTheTextWithLineBreaksAsSpaces) {
  auto reply = type(Json{{"text", "héllo ✓ 😀 世界\r\nnext"}});
  ASSERT_TRUE(reply.is_ok()) << reply.error_text();
  EXPECT_TRUE(reply.json().is_null());
  EXPECT_EQ(window_->wait_for(18, 10s), "héllo ✓ 😀 世界  next");
}

TEST_F(TypeText, ArgumentIsRequired) {
  auto reply = type(Json::object());
  ASSERT_FALSE(reply.is_ok());
  EXPECT_EQ(reply.error_text(),
            "invalid args `text` for command `type_text`: command type_text missing required key text");
}

TEST_F(TypeText, TypedTextIsLoggedAtTraceOnly) {
  std::mutex mu;
  std::string all;
  log::Filter filter;
  ASSERT_TRUE(log::Filter::parse("debug", filter));
  log::install_for_testing(filter, false, [&](std::string_view line) {
    std::lock_guard lock(mu);
    all += line;
  });
  ASSERT_TRUE(type(Json{{"text", "secret words"}}).is_ok());
  EXPECT_EQ(window_->wait_for(12, 10s), "secret words");
  log::uninstall_for_testing();
  EXPECT_EQ(all.find("secret"), std::string::npos) << all;
}

TEST(TypeTextWithoutServer, AnswersTheEventSourceError) {
  unsetenv("DISPLAY");
  auto app = framework::AppBuilder().plugin(init()).build();
  for (const char* text : {"abc", ""}) {
    auto reply = app->invoke_sync(InvokeRequest::of("plugin:textinject|type_text", Json{{"text", text}}));
    ASSERT_FALSE(reply.is_ok());
    EXPECT_EQ(reply.error_text(), "Failed to create event source");
  }
}

}  // namespace
}  // namespace dk::textinject
