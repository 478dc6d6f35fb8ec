#include "plugins/permissions/permissions.hpp"

#include <chrono>
#include <thread>
#include <vector>

#include "plugins/permissions/permission_helpers.hpp"

namespace dk::permissions {
namespace {

using framework::Invocation;
using framework::OJson;
using framework::Reply;

struct CommandSpec {
  const char* name;
  std::vector<const char*> doc;  // comment lines, each starting with one blank
  const char* returns;
  bool answered_at_once;
  framework::Handler handler;
};

PermissionsStatus all_statuses() {
  PermissionsStatus status;
  status.microphone = microphone_permission_granted();
  status.system_audio = audio_capture_permission_granted();
  status.accessibility = accessibility_permission_granted();
  return status;
}

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      {"check_microphone_permission", {" 检查麦克风权限"}, "boolean", false,
       [](Invocation&) -> Reply { return microphone_permission_granted(); }},
      {"check_system_audio_permission", {" 检查系统声音录制权限 (macOS 14.2+)"}, "boolean", false,
       [](Invocation&) -> Reply { return audio_capture_permission_granted(); }},
      {"check_accessibility_permission", {" 检查辅助功能权限 (用于全局快捷键监听)"}, "boolean", false,
       [](Invocation&) -> Reply { return accessibility_permission_granted(); }},
      {"request_microphone_permission", {" 请求麦克风权限"}, "boolean", false,
       [](Invocation&) -> Reply {
         // Nothing here prompts; the answer comes after the same short pause as after a prompt.
         std::this_thread::sleep_for(std::chrono::milliseconds(100));
         return microphone_permission_granted();
       }},
      {"request_system_audio_permission",
       {" 请求系统声音录制权限", " 注意: macOS 不支持直接请求此权限，需要用户在系统偏好设置中手动授权"}, "boolean", false,
       [](Invocation&) -> Reply {
         open_with_desktop(kAudioCapturePane);
         return audio_capture_permission_granted();
       }},
      {"request_accessibility_permission", {" 请求辅助功能权限", " 会弹出系统对话框提示用户授权"}, "boolean", false,
       [](Invocation&) -> Reply { return request_accessibility_permission(); }},
      {"open_microphone_settings", {" 打开系统偏好设置的麦克风权限页面"}, "null", false,
       [](Invocation&) -> Reply {
         open_with_desktop(kMicrophonePane);
         return nullptr;
       }},
      {"open_system_audio_settings", {" 打开系统偏好设置的音频录制权限页面"}, "null", false,
       [](Invocation&) -> Reply {
         open_with_desktop(kAudioCapturePane);
         return nullptr;
       }},
      {"open_accessibility_settings", {" 打开系统偏好设置的辅助功能权限页面"}, "null", false,
       [](Invocation&) -> Reply {
         open_accessibility_settings();
         return nullptr;
       }},
      {"get_all_permissions_status", {" 获取所有权限的状态"}, "PermissionsStatus", false,
       [](Invocation&) -> Reply { return OJson(all_statuses()); }},
      // The interface takes every answer here as the macOS one.
      {"is_macos", {" 检查当前是否为 macOS 系统"}, "boolean", true, [](Invocation&) -> Reply { return true; }},
  };
  return table;
}

}  // namespace

void to_json(OJson& out, const PermissionsStatus& s) {
  out = OJson{{"microphone", s.microphone}, {"systemAudio", s.system_audio}, {"accessibility", s.accessibility}};
}

framework::Plugin init() {
  framework::Plugin plugin("permissions");
  for (const auto& c : commands()) {
    if (c.answered_at_once) {
      plugin.cmd_inline(c.name, c.handler);
    } else {
      plugin.cmd(c.name, c.handler);
    }
  }
  return plugin;
}

OJson make_bindings_builder() {
  OJson list = OJson::array();
  for (const auto& c : commands()) {
    list.push_back(OJson{{"name", c.name}, {"doc", c.doc}, {"params", OJson::array()}, {"returns", c.returns}});
  }
  OJson status = {{"name", "PermissionsStatus"},
                  {"doc", {" 所有权限的状态汇总"}},
                  {"fields",
                   {{{"name", "microphone"}, {"type", "boolean"}, {"doc", {" 麦克风权限状态"}}},
                    {{"name", "systemAudio"}, {"type", "boolean"}, {"doc", {" 系统声音录制权限状态 (macOS 14.2+)"}}},
                    {{"name", "accessibility"}, {"type", "boolean"}, {"doc", {" 辅助功能权限状态 (全局快捷键)"}}}}}};
  return OJson{{"plugin", "permissions"}, {"commands", std::move(list)}, {"types", OJson::array({status})}};
}

}  // namespace dk::permissions
