// The `keyhook` plugin: global key events while it listens.
import { invoke } from '@tauri-apps/api/core';

/** One key event; `rawCode` is a macOS virtual key code, `keycode` a name such as "Fn" or "Other". */
export interface KeyEventPayload {
  keycode: string;
  rawCode: number;
  eventType: 'down' | 'up' | 'flags_changed' | 'unknown' | string;
}

export const KEY_EVENT = 'plugin:keyhook:key-event-payload';

export const startListen = () => invoke<null>('plugin:keyhook|start_listen');
export const stopListen = () => invoke<null>('plugin:keyhook|stop_listen');
