#include <gtest/gtest.h>

#include "framework/app.hpp"
#include "framework/headless.hpp"
#include "plugins/helloworld/helloworld.hpp"

using namespace dk::framework;

TEST(Ipc, SamplePluginAnswersAndUngrantedIsRefused) {
  auto app = AppBuilder().plugin(dk::helloworld::init()).build();
  auto pong = app->invoke_sync(InvokeRequest::of("plugin:helloworld|ping", Json{{"extra", 1}}));
  ASSERT_TRUE(pong.is_ok());
  EXPECT_EQ(pong.json(), "pong");
  auto refused = app->invoke_sync(InvokeRequest::of("plugin:helloworld|other"));
  ASSERT_FALSE(refused.is_ok());
  EXPECT_EQ(refused.error_text(), "Command plugin:helloworld|other not allowed by ACL");
}
