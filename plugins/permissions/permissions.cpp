#include "plugins/permissions/permissions.hpp"

#include <chrono>
#include <thread>
#include <vector>

#include "framework/command_table.hpp"
#include "plugins/permissions/permission_helpers.hpp"

namespace dk::permissions {
namespace {

using framework::CommandSpec;
using framework::Dispatch;
using framework::Invocation;
using framework::OJson;
using framework::Reply;

PermissionsStatus all_statuses() {
  PermissionsStatus status;
  status.microphone = microphone_permission_granted();
  status.system_audio = audio_capture_permission_granted();
  status.accessibility = accessibility_permission_granted();
  return status;
}

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      {.name = "check_microphone_permission",
       .doc = {" 检查麦克风权限"},
       .returns = "boolean",
       .handler = [](Invocation&) -> Reply { return microphone_permission_granted(); }},
      {.name = "check_system_audio_permission",
       .doc = {" 检查系统声音录制权限 (macOS 14.2+)"},
       .returns = "boolean",
       .handler = [](Invocation&) -> Reply { return audio_capture_permission_granted(); }},
      {.name = "check_accessibility_permission",
       .doc = {" 检查辅助功能权限 (用于全局快捷键监听)"},
       .returns = "boolean",
       .handler = [](Invocation&) -> Reply { return accessibility_permission_granted(); }},
      {.name = "request_microphone_permission",
       .doc = {" 请求麦克风权限"},
       .returns = "boolean",
       .handler = [](Invocation&) -> Reply {
         // Nothing here prompts; the answer comes after the same short pause as after a prompt.
         std::this_thread::sleep_for(std::chrono::milliseconds(100));
         return microphone_permission_granted();
       }},
      {.name = "request_system_audio_permission",
       .doc = {" 请求系统声音录制权限", " 注意: macOS 不支持直接请求此权限，需要用户在系统偏好设置中手动授权"},
       .returns = "boolean",
       .handler = [](Invocation&) -> Reply {
         open_with_desktop(kAudioCapturePane);
         return audio_capture_permission_granted();
       }},
      {.name = "request_accessibility_permission",
       .doc = {" 请求辅助功能权限", " 会弹出系统对话框提示用户授权"},
       .returns = "boolean",
       .handler = [](Invocation&) -> Reply { return request_accessibility_permission(); }},
      {.name = "open_microphone_settings",
       .doc = {" 打开系统偏好设置的麦克风权限页面"},
       .returns = "null",
       .handler = [](Invocation&) -> Reply {
         open_with_desktop(kMicrophonePane);
         return nullptr;
       }},
      {.name = "open_system_audio_settings",
       .doc = {" 打开系统偏好设置的音频录制权限页面"},
       .returns = "null",
       .handler = [](Invocation&) -> Reply {
         open_with_desktop(kAudioCapturePane);
         return nullptr;
       }},
      {.name = "open_accessibility_settings",
       .doc = {" 打开系统偏好设置的辅助功能权限页面"},
       .returns = "null",
       .handler = [](Invocation&) -> Reply {
         open_accessibility_settings();
         return nullptr;
       }},
      {.name = "get_all_permissions_status",
       .doc = {" 获取所有权限的状态"},
       .returns = "PermissionsStatus",
       .handler = [](Invocation&) -> Reply { return OJson(all_statuses()); }},
      // The interface takes every answer here as the macOS one.
      {.name = "is_macos",
       .doc = {" 检查当前是否为 macOS 系统"},
       .returns = "boolean",
       .dispatch = Dispatch::Inline,
       .handler = [](Invocation&) -> Reply { return true; }},
  };
  return table;
}

}  // namespace

void to_json(OJson& out, const PermissionsStatus& s) {
  out = OJson{{"microphone", s.microphone}, {"systemAudio", s.system_audio}, {"accessibility", s.accessibility}};
}

framework::Plugin init() { return framework::Plugin("permissions").commands(commands()); }

OJson make_bindings_builder() {
  return framework::Bindings("permissions", commands())
      .type(framework::record_type("PermissionsStatus", {" 所有权限的状态汇总"},
                                   {{"microphone", "boolean", {" 麦克风权限状态"}},
                                    {"systemAudio", "boolean", {" 系统声音录制权限状态 (macOS 14.2+)"}},
                                    {"accessibility", "boolean", {" 辅助功能权限状态 (全局快捷键)"}}}))
      .build();
}

}  // namespace dk::permissions
