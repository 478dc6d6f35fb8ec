// The operating system's credential store, one entry per proofreading provider type. Every failure
// (no store on this machine, access refused) rejects with a text.
import { invoke } from '@tauri-apps/api/core';

/** The stored secret, or null when there is no entry. */
export function getCredential(provider: string): Promise<string | null> {
  return invoke<string | null>('plugin:credentials|get', { provider });
}

/** True when the key outlives the program (a keyring took it); false when it is held in memory only. */
export function setCredential(provider: string, secret: string): Promise<boolean> {
  return invoke<boolean>('plugin:credentials|set', { provider, secret });
}

export function deleteCredential(provider: string): Promise<void> {
  return invoke('plugin:credentials|delete', { provider });
}
