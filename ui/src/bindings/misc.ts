// The `misc` plugin's commands as the interface calls them.
import { Channel, invoke } from '@tauri-apps/api/core';

/** What `get_app_info` reports about the application and the machine. */
export interface AppInfo {
  name: string;
  version: string;
  build_timestamp: string;
  description: string;
  authors: string;
  crate_name: string;
  target_arch: string;
  platform: string;
  os_version: string;
  cpu_arch: string;
  fingerprint: string;
  host_name: string;
  os_locale: string;
  os_timezone: string;
  env: string;
}

/** One progress message of `download_file` (bytes; `total` 0 when the server sends no length). */
export interface DownloadProgress {
  downloaded: number;
  total: number;
  progress: number;
}

export type SoundEffectType = 'DictationStart' | 'DictationStop';

export function getAppInfo(): Promise<AppInfo> {
  return invoke<AppInfo>('plugin:misc|get_app_info');
}

/** Downloads `url` to `filePath`; answers the saved path. */
export function downloadFile(
  url: string,
  filePath: string,
  headers: Record<string, string>,
  onProgress: (progress: DownloadProgress) => void,
): Promise<string> {
  const channel = new Channel<DownloadProgress>();
  channel.onmessage = onProgress;
  return invoke<string>('plugin:misc|download_file', { url, filePath, headers, onProgress: channel });
}

export function playSoundEffect(soundType: SoundEffectType): Promise<void> {
  return invoke('plugin:misc|play_sound_effect', { soundType });
}

/** Encrypts `text` in the string-encryption format; `secret` null uses the built-in pass phrase. */
export function encryptString(plaintext: string, secret: string | null = null): Promise<string> {
  return invoke<string>('plugin:misc|encrypt_string', { plaintext, secret });
}
