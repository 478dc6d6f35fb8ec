#include <gtest/gtest.h>

#include "libs/audio/testing/private_pulse.hpp"
#include "plugins/permissions/permission_helpers.hpp"

namespace dk::permissions {
namespace {

namespace pulse = dk::audio::testing;

TEST(PulsePermissions, GrantedWhenTheServerHasTheDevices) {
  std::string why;
  auto server = pulse::PrivatePulse::start({}, &why);
  if (!server) GTEST_SKIP() << why;
  EXPECT_TRUE(microphone_permission_granted());
  EXPECT_TRUE(audio_capture_permission_granted());
}

TEST(PulsePermissions, AnOutputMonitorIsNoMicrophone) {
  std::string why;
  auto server = pulse::PrivatePulse::start({.microphone = false}, &why);
  if (!server) GTEST_SKIP() << why;
  EXPECT_FALSE(microphone_permission_granted());
  EXPECT_TRUE(audio_capture_permission_granted());
}

}  // namespace
}  // namespace dk::permissions
