// The `permissions` plugin's commands. None of them fails on the native side; the answers are
// passed on unchanged.
import { invoke } from '@tauri-apps/api/core';

/** What `get_all_permissions_status` reports. */
export interface PermissionsStatus {
  microphone: boolean;
  systemAudio: boolean;
  accessibility: boolean;
}

const call = <T>(command: string) => () => invoke<T>(`plugin:permissions|${command}`);

export const checkMicrophonePermission = call<boolean>('check_microphone_permission');
export const checkSystemAudioPermission = call<boolean>('check_system_audio_permission');
export const checkAccessibilityPermission = call<boolean>('check_accessibility_permission');
export const requestMicrophonePermission = call<boolean>('request_microphone_permission');
export const requestSystemAudioPermission = call<boolean>('request_system_audio_permission');
export const requestAccessibilityPermission = call<boolean>('request_accessibility_permission');
export const openMicrophoneSettings = call<null>('open_microphone_settings');
export const openSystemAudioSettings = call<null>('open_system_audio_settings');
export const openAccessibilitySettings = call<null>('open_accessibility_settings');
export const getAllPermissionsStatus = call<PermissionsStatus>('get_all_permissions_status');
export const isMacos = call<boolean>('is_macos');
