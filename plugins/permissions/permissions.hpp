// The permissions plugin: status, request and settings page of the microphone, system-audio and
// accessibility permissions, plus all three at once. No state, no setup step, no events; no command
// fails.
#pragma once

#include "framework/json.hpp"
#include "framework/plugin.hpp"

namespace dk::permissions {

struct PermissionsStatus {
  bool microphone = false;
  bool system_audio = false;
  bool accessibility = false;
};

// {"microphone":..,"systemAudio":..,"accessibility":..} in that order.
void to_json(framework::OJson& out, const PermissionsStatus& status);

// The plugin "permissions" with its eleven commands.
framework::Plugin init();

// The typed description the interface's bindings are made from, built from the same command table
// as the dispatcher (the form of framework/command_table.hpp; docs are comment lines).
framework::OJson make_bindings_builder();

}  // namespace dk::permissions
