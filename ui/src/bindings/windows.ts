// The `windows` plugin's commands. Every one names its window as {type: "main"} or {type: "indicator"}.
import { invoke } from '@tauri-apps/api/core';

export type WindowKind = 'main' | 'indicator';

export interface TolmaraWindow {
  type: WindowKind;
}

/** Payload of "plugin:windows:window-state-changed". */
export interface WindowStateChanged {
  window: TolmaraWindow;
  is_maximized: boolean;
  is_fullscreen: boolean;
  is_minimized: boolean;
}

export const WINDOW_STATE_CHANGED = 'plugin:windows:window-state-changed';

const win = (type: WindowKind): TolmaraWindow => ({ type });

export const windowShow = (type: WindowKind, query: string | null = null) =>
  invoke<null>('plugin:windows|window_show', { window: win(type), query });
export const windowHide = (type: WindowKind) => invoke<null>('plugin:windows|window_hide', { window: win(type) });
export const windowIsMaximized = (type: WindowKind) =>
  invoke<boolean>('plugin:windows|window_is_maximized', { window: win(type) });
export const windowMaximize = (type: WindowKind) => invoke<null>('plugin:windows|window_maximize', { window: win(type) });
export const windowUnmaximize = (type: WindowKind) =>
  invoke<null>('plugin:windows|window_unmaximize', { window: win(type) });
export const windowMinimize = (type: WindowKind) => invoke<null>('plugin:windows|window_minimize', { window: win(type) });
export const windowClose = (type: WindowKind) => invoke<null>('plugin:windows|window_close', { window: win(type) });
export const windowSetDockVisibility = (type: WindowKind, visible: boolean) =>
  invoke<null>('plugin:windows|window_set_dock_visibility', { window: win(type), visible });
