// The `trayv2` plugin: the tray and application menu follow the interface's language.
import { invoke } from '@tauri-apps/api/core';

export type SupportedLocale = 'en' | 'zh' | 'tw' | 'ja';

export type SetLocaleAnswer = { status: 'ok' } | { status: 'error'; error: string };

export function setTrayLocale(locale: SupportedLocale): Promise<SetLocaleAnswer> {
  return invoke<SetLocaleAnswer>('plugin:trayv2|set_locale', { locale });
}
