// The `textinject` plugin: types a text into the application that has the keyboard focus.
import { invoke } from '@tauri-apps/api/core';

export const typeText = (text: string) => invoke<null>('plugin:textinject|type_text', { text });
