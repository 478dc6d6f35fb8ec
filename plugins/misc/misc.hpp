// The misc plugin: application and system information, the device fingerprint, string encryption,
// file downloads with progress, sound effects, WAV durations, an online probe and a location lookup.
// It keeps no state, has no setup step, listens to nothing and emits no events.
#pragma once

#include <string>

#include "framework/context.hpp"
#include "framework/json.hpp"
#include "framework/plugin.hpp"
#include "libs/utils/system_info.hpp"
#include "plugins/misc/download.hpp"
#include "plugins/misc/location.hpp"
#include "plugins/misc/sounds.hpp"

namespace dk::misc {

// Application and system information as the interface reads it; fifteen texts.
struct AppInfo {
  std::string name;
  std::string version;
  std::string build_timestamp;
  std::string description;
  std::string authors;
  std::string crate_name;
  std::string target_arch;
  std::string platform;
  std::string os_version;
  std::string cpu_arch;
  std::string fingerprint;
  std::string host_name;
  std::string os_locale;
  std::string os_timezone;
  std::string env;
};

AppInfo make_app_info(const framework::PackageInfo& package, const utils::SystemInfo& system,
                      const std::string& fingerprint);

void to_json(framework::OJson& out, const AppInfo& info);
void to_json(framework::OJson& out, const DownloadProgress& progress);
void to_json(framework::OJson& out, const LocationInfo& info);
SoundEffectType read_json(const framework::Json& value, framework::Tag<SoundEffectType>);

// The plugin "misc" with its eleven commands.
framework::Plugin init();

// The typed description of the commands and records, from which the interface's bindings are made
// (the form of framework/command_table.hpp).
framework::OJson make_bindings_builder();

}  // namespace dk::misc
